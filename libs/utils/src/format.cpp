// Filling message texts. Texts come from the message file, so the conversion text is
// checked before it reaches the platform formatter: only a well-formed printf
// conversion is handed on, and "%n" never writes anywhere.
#include "format.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <charconv>
#include <string>

namespace {

// FormatString takes the first of these letters after a '%' as the end of a conversion, so
// everything between is read as flags, width, precision and length.
constexpr const char kConversionLetters[] = "cCdiouxXeEfgGnpsS";

enum class Length { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

// The parts of one conversion, kept as text so that formatNumber can put them back together.
struct Conversion {
    bool wellFormed = false;
    std::string flags;
    bool widthStar = false;
    std::string width;
    bool hasPrecision = false;
    bool precisionStar = false;
    std::string precision;
    Length length = Length::None;
    std::string lengthText;
    char letter = 0;
};

// text runs from the '%' up to and including the conversion letter.
Conversion parse(const std::string &text) {
    // Flags come first, then a width or '*', then '.' with a precision or '*'. Whatever remains
    // before the letter must be a known length, or wellFormed stays false. For example, "%-08.3lf"
    // gives flags "-0", width "8", precision "3" and length Long.
    Conversion c;
    c.letter = text.back();
    const size_t end = text.size() - 1;
    size_t i = 1;
    while (i < end && strchr("-+ #0'", text[i]) != nullptr)
        c.flags += text[i++];
    if (i < end && text[i] == '*') {
        c.widthStar = true;
        ++i;
    } else {
        while (i < end && text[i] >= '0' && text[i] <= '9')
            c.width += text[i++];
    }
    if (i < end && text[i] == '.') {
        c.hasPrecision = true;
        ++i;
        if (i < end && text[i] == '*') {
            c.precisionStar = true;
            ++i;
        } else {
            while (i < end && text[i] >= '0' && text[i] <= '9')
                c.precision += text[i++];
        }
    }
    const std::string rest = text.substr(i, end - i);
    if (rest.empty()) c.length = Length::None;
    else if (rest == "hh") c.length = Length::Char;
    else if (rest == "h") c.length = Length::Short;
    else if (rest == "l") c.length = Length::Long;
    else if (rest == "ll" || rest == "q") c.length = Length::LongLong;
    else if (rest == "j") c.length = Length::IntMax;
    else if (rest == "z") c.length = Length::Size;
    else if (rest == "t") c.length = Length::PtrDiff;
    else if (rest == "L") c.length = Length::LongDouble;
    else return c;
    // The length "q" is handed on as "ll".
    if (rest == "q") c.lengthText = "ll";
    else c.lengthText = rest;
    // Width and precision are each limited so that a message file cannot ask the
    // formatter for an absurd amount of fill.
    if (c.width.size() > 4 || c.precision.size() > 4) return c;
    c.wellFormed = true;
    return c;
}

bool isFloating(char letter) { return strchr("eEfgG", letter) != nullptr; }
bool isSigned(char letter) { return letter == 'd' || letter == 'i'; }

// Takes the argument a conversion stands for off the list without using it, so that
// the conversions after a malformed one still meet their own arguments.
void skipArgument(const Conversion &c, va_list *ap) {
    // Each of these conversions takes a pointer-sized argument.
    if (c.letter == 'n' || c.letter == 'p' || c.letter == 's' || c.letter == 'S') {
        (void)va_arg(*ap, void *);
    } else if (isFloating(c.letter)) {
        if (c.length == Length::LongDouble) (void)va_arg(*ap, long double);
        else (void)va_arg(*ap, double);
    } else {
        switch (c.length) {
        case Length::Long: (void)va_arg(*ap, long); break;
        case Length::LongLong: (void)va_arg(*ap, long long); break;
        case Length::IntMax: (void)va_arg(*ap, intmax_t); break;
        case Length::Size: (void)va_arg(*ap, size_t); break;
        case Length::PtrDiff: (void)va_arg(*ap, ptrdiff_t); break;
        // Char and short lengths arrive as int after promotion.
        default: (void)va_arg(*ap, int); break;
        }
    }
}

// The value is formatted into the stack buffer first. Only an output of 256 bytes or more is
// formatted a second time, into a string of the exact size. A negative snprintf result gives an
// empty text.
template <typename T> std::string formatOne(const std::string &spec, T value) {
    char small[256];
    const int n = snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string formatNumber(const Conversion &c, va_list *ap) {
    std::string spec = "%" + c.flags;
    // A negative '*' width goes in as "-N", which printf reads as left-justify with width N.
    if (c.widthStar) spec += std::to_string(va_arg(*ap, int));
    else spec += c.width;
    if (c.hasPrecision) {
        if (c.precisionStar) {
            const int p = va_arg(*ap, int);
            // A negative '*' precision is dropped, as printf would treat it as absent.
            if (p >= 0) spec.append(".").append(std::to_string(p));
        } else {
            spec += "." + c.precision;
        }
    }
    spec += c.lengthText;
    spec += c.letter;

    if (c.letter == 'p') return formatOne(spec, va_arg(*ap, void *));
    if (isFloating(c.letter)) {
        if (c.length == Length::LongDouble) return formatOne(spec, va_arg(*ap, long double));
        return formatOne(spec, va_arg(*ap, double));
    }
    const bool sgn = isSigned(c.letter);
    switch (c.length) {
    case Length::Long:
        return sgn ? formatOne(spec, va_arg(*ap, long)) : formatOne(spec, va_arg(*ap, unsigned long));
    case Length::LongLong:
        return sgn ? formatOne(spec, va_arg(*ap, long long)) : formatOne(spec, va_arg(*ap, unsigned long long));
    case Length::IntMax:
        return sgn ? formatOne(spec, va_arg(*ap, intmax_t)) : formatOne(spec, va_arg(*ap, uintmax_t));
    case Length::Size:
        return sgn ? formatOne(spec, va_arg(*ap, ssize_t)) : formatOne(spec, va_arg(*ap, size_t));
    // Ptrdiff lengths are formatted signed, whatever the letter.
    case Length::PtrDiff: return formatOne(spec, va_arg(*ap, ptrdiff_t));
    default:
        return sgn ? formatOne(spec, va_arg(*ap, int)) : formatOne(spec, va_arg(*ap, unsigned int));
    }
}

std::string convert(const std::string &text, va_list *ap) {
    const Conversion c = parse(text);
    // A '*' always takes its argument, whatever the conversion does with the value.
    if (c.letter == 'c' || c.letter == 'C' || c.letter == 's' || c.letter == 'S' || c.letter == 'n' ||
        !c.wellFormed) {
        if (c.widthStar) (void)va_arg(*ap, int);
        if (c.precisionStar) (void)va_arg(*ap, int);
    }
    switch (c.letter) {
    case 'c':
    // Only the low byte of the argument is kept, and no width is applied.
    case 'C': return std::string(1, static_cast<char>(va_arg(*ap, int) & 0xff));
    case 's':
    case 'S': {
        const char *s = va_arg(*ap, const char *);
        return s != nullptr ? std::string(s) : std::string("(null)");
    }
    // The argument is consumed and nothing is inserted.
    case 'n': (void)va_arg(*ap, void *); return std::string();
    default: break;
    }
    if (!c.wellFormed) {
        skipArgument(c, ap);
        // The malformed conversion stays in the result exactly as written.
        return text;
    }
    return formatNumber(c, ap);
}

} // namespace

std::string FormatString(const char *format, ...) {
    if (format == nullptr) return std::string();
    // Each conversion is replaced in place, and pos moves past the inserted text so that nothing
    // inserted is read again. For example, "%5.1f%%" with 3.14159 becomes "  3.1" at position 0,
    // then the "%%" collapses, giving "  3.1%".
    std::string result(format);
    va_list ap;
    va_start(ap, format);
    size_t pos = 0;
    for (;;) {
        const size_t pct = result.find('%', pos);
        if (pct == std::string::npos) break;
        if (pct + 1 < result.size() && result[pct + 1] == '%') {
            result.erase(pct, 1);
            pos = pct + 1;
            continue;
        }
        const size_t letter = result.find_first_of(kConversionLetters, pct + 1);
        // A '%' with no conversion letter after it ends the work, and the rest stays as it is.
        if (letter == std::string::npos) break;
        const std::string inserted = convert(result.substr(pct, letter - pct + 1), &ap);
        result.replace(pct, letter - pct + 1, inserted);
        pos = pct + inserted.size();
    }
    va_end(ap);
    return result;
}

std::string FloatText(float value) {
    char buf[48];
    // Without a precision, general form gives the shortest text that reads back as the same float.
    // 48 bytes hold any float, so r.ptr marks the end.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
    return std::string(buf, r.ptr);
}
