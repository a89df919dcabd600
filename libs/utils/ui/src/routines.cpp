// The routines every dialog companion shares: the message table's texts without their
// keys, numbers read from entries at their field's width, the help call, numbered message
// texts, input list entries and the gallery's renders. Each lives here once.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "format.h"
#include "mfc/afxext.h"
#include "msgtable.h"
#include "qemids.h"
#include "qemutlui.h"

namespace {

// Texts of a window library reach a person, in boxes, captions, status panes and the files
// written for one: while the windowed companion is in the process, the message table gives
// each text as the Windows build holds it, without the key a headless host shows before it.
struct PlainTexts {
    PlainTexts() : before(TAPI_Unix_ShowMessageKeys(0)) {}
    ~PlainTexts() { TAPI_Unix_ShowMessageKeys(before); }
    int before;
};
const PlainTexts g_plainTexts;

enum class Conv { Signed, Unsigned, Hex, Float, Bad };

// The conversion letter of a format such as "%hd", "%ld", "%lx" or "%g".
Conv conversionOf(const char *format) {
    if (format == nullptr || format[0] != '%') return Conv::Bad;
    const char *p = format + 1;
    while (*p == 'h' || *p == 'l')
        ++p;
    if (p[0] == '\0' || p[1] != '\0') return Conv::Bad;
    switch (*p) {
    case 'd':
    case 'i': return Conv::Signed;
    case 'u': return Conv::Unsigned;
    case 'x':
    case 'X': return Conv::Hex;
    case 'f':
    case 'g':
    case 'e': return Conv::Float;
    default: return Conv::Bad;
    }
}

const char *skipBlanks(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}

// The number at the start of the text, read wide, as the conversion reads it (what
// follows it is not looked at, as scanf leaves it); false when none is there, it does
// not fit 64 bits, or it has a minus and the conversion is unsigned.
bool readWide(const char *text, Conv conv, long long *value) {
    if (text == nullptr) return false;
    const char *p = skipBlanks(text);
    if (conv == Conv::Signed) {
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) return false;
        *value = v;
        return true;
    }
    // No minus in an unsigned field: scanf would turn "-1" into the largest value.
    if (*p == '-') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, conv == Conv::Hex ? 16 : 10);
    if (end == p || errno == ERANGE || v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return false;
    *value = static_cast<long long>(v);
    return true;
}

template <class T> bool readInteger(const char *text, const char *format, T *out) {
    const Conv conv = conversionOf(format);
    if (out == nullptr || conv == Conv::Bad || conv == Conv::Float) return false;
    if (std::numeric_limits<T>::is_signed != (conv == Conv::Signed)) return false;
    long long v = 0;
    if (!readWide(text, conv, &v)) return false;
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        return false;
    *out = static_cast<T>(v);
    return true;
}

template <class T> bool readFloat(const char *text, const char *format, T *out) {
    if (out == nullptr || text == nullptr || conversionOf(format) != Conv::Float) return false;
    const char *p = skipBlanks(text);
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    // NaN and infinity read as numbers but no field can hold them; neither can a value
    // beyond the field's range.
    if (end == p || !std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max()))
        return false;
    *out = static_cast<T>(v);
    return true;
}

// The field's text at its width when it is one number of the format's kind (blanks
// around it allowed), as data exchange reads a field; else the refusal that kind gets.
bool fieldHoldsOneNumber(HWND control, int width, Conv conv, std::string *text, AfxNumberKind *kind) {
    CString whole;
    CWnd::FromHandle(control)->GetWindowText(whole);
    *text = whole.str();
    if (width > 0 && text->size() > static_cast<size_t>(width)) text->resize(static_cast<size_t>(width));
    switch (conv) {
    case Conv::Signed: {
        long long v = 0;
        *kind = AfxNumberKind::Integer;
        return AfxReadInteger(text->c_str(), &v) != FALSE;
    }
    case Conv::Unsigned: {
        unsigned long long v = 0;
        *kind = AfxNumberKind::Unsigned;
        return AfxReadUnsigned(text->c_str(), &v) != FALSE;
    }
    case Conv::Hex: {
        // A mask in hexadecimal digits, with or without its "0x".
        *kind = AfxNumberKind::Integer;
        const char *p = skipBlanks(text->c_str());
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        char *end = nullptr;
        std::strtoull(p, &end, 16);
        return end != p && *skipBlanks(end) == '\0' && *p != '-' && *p != '+';
    }
    case Conv::Float: {
        double v = 0;
        *kind = AfxNumberKind::Real;
        return AfxReadReal(text->c_str(), &v) != FALSE;
    }
    case Conv::Bad: break;
    }
    return false;
}

// The framework's reading of a field: a text that is not one number of the format's
// kind is refused with its message (the handling under way ends) or, for a quiet read,
// with false alone; a number is then read into the field as the library reader reads it.
template <class T> bool readDialogNumber(CWnd *dialog, int id, int width, const char *format, T *out, bool quiet) {
    const HWND control = dialog != nullptr ? GetDlgItem(dialog->m_hWnd, id) : nullptr;
    const Conv conv = conversionOf(format);
    if (control == nullptr || conv == Conv::Bad) return false;
    std::string text;
    AfxNumberKind kind = AfxNumberKind::Real;
    if (!fieldHoldsOneNumber(control, width, conv, &text, &kind)) {
        if (quiet) return false;
        AfxRefuseNumber(control, kind);
    }
    return QemReadNumber(text.c_str(), format, out);
}

template <class T>
bool readField(CWnd *dialog, int id, const char *format, T *out, const char *message, UINT type) {
    const HWND control = dialog != nullptr ? GetDlgItem(dialog->m_hWnd, id) : nullptr;
    if (control != nullptr && readDialogNumber(dialog, id, 0, format, out, false)) return true;
    MessageBox(dialog != nullptr ? dialog->m_hWnd : nullptr, message != nullptr ? message : "", "Qem Message", type);
    if (control != nullptr) SetFocus(control);
    return false;
}

} // namespace

bool QemReadNumber(const char *text, const char *format, int16_t *out) { return readInteger(text, format, out); }
bool QemReadNumber(const char *text, const char *format, uint16_t *out) { return readInteger(text, format, out); }
bool QemReadNumber(const char *text, const char *format, int32_t *out) { return readInteger(text, format, out); }
bool QemReadNumber(const char *text, const char *format, uint32_t *out) { return readInteger(text, format, out); }
bool QemReadNumber(const char *text, const char *format, float *out) { return readFloat(text, format, out); }
bool QemReadNumber(const char *text, const char *format, double *out) { return readFloat(text, format, out); }

#define QEM_READ_FIELD(T)                                                                                      \
    bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, T *out) {                         \
        return readDialogNumber<T>(dialog, id, width, format, out, false);                                     \
    }                                                                                                          \
    bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, T *out) {                         \
        return readDialogNumber<T>(dialog, id, width, format, out, true);                                      \
    }                                                                                                          \
    bool QemReadField(CWnd *dialog, int id, const char *format, T *out, const char *message, UINT type) {     \
        return readField<T>(dialog, id, format, out, message, type);                                           \
    }
QEM_READ_FIELD(int16_t)
QEM_READ_FIELD(uint16_t)
QEM_READ_FIELD(int32_t)
QEM_READ_FIELD(uint32_t)
QEM_READ_FIELD(float)
QEM_READ_FIELD(double)
#undef QEM_READ_FIELD

int QemHelp(HWND owner, DWORD context, const char *message) {
    CWinApp *app = AfxGetApp();
    const char *file = app != nullptr ? app->m_pszHelpFilePath : nullptr;
    if (file != nullptr && WinHelp(owner, file, HELP_CONTEXT, context)) return 1;
    MessageBox(owner, message != nullptr ? message : "", "Qem Message", MB_OK | MB_ICONWARNING);
    return 0;
}

int QemLoadNumberedTexts(char **slots, int count, const QemNumberedText *table, size_t entries) {
    if (slots == nullptr || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        free(slots[i]);
        slots[i] = nullptr;
    }
    std::set<int> seen;
    int filled = 0;
    for (size_t e = 0; e < entries && table != nullptr; ++e) {
        const QemNumberedText &t = table[e];
        if (t.id < 0 || t.id >= count || t.key == nullptr || !seen.insert(t.id).second) {
            // A table that names a number twice or outside its slots is the library's
            // mistake: said loudly, never guessed at.
            std::fprintf(stderr, "numbered texts: entry %zu (number %d, %s) refused\n", e, t.id,
                         t.key != nullptr ? t.key : "no key");
            continue;
        }
        const char *text = _get_string_entry(t.key);
        if (text == t.key || std::strcmp(text, t.key) == 0) continue; // no text for the key
        slots[t.id] = strdup(text);
        ++filled;
    }
    for (int i = 0; i < count; ++i)
        if (slots[i] == nullptr) slots[i] = strdup("");
    return filled;
}

void QemFreeNumberedTexts(char **slots, int count) {
    if (slots == nullptr) return;
    for (int i = 0; i < count; ++i) {
        free(slots[i]);
        slots[i] = nullptr;
    }
}

CString QemInputEntryText(const char *id, int dataType, double rate) {
    char type[32];
    GetDataTypeString(type, dataType, 1);
    const std::string r = rate == 0 ? std::string("?") : FormatString("%g", rate);
    return CString(FormatString("%s  [%s] %s", id != nullptr ? id : "", type, r.c_str()));
}

std::string ShortenExponent(const std::string &text) {
    const size_t e = text.find_last_of("eE");
    if (e == std::string::npos || text.size() - e != 5)
        return text;
    const char sign = text[e + 1];
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if ((sign != '+' && sign != '-') || text[e + 2] != '0' || !digit(text[e + 3]) || !digit(text[e + 4]))
        return text;
    const int exponent = (text[e + 3] - '0') * 10 + (text[e + 4] - '0');
    return FormatString("%s%02d", text.substr(0, e + 2).c_str(), exponent);
}

std::string ScopeAxisLabel(float value, int decimals) {
    static const double kFits[] = {9999999.9, 99999.9, 9999.99, 999.999, 99.9999, 9.99999};
    static const char *const kFixed[] = {"%+8.0f", "%+8.1f", "%+8.2f", "%+8.3f", "%+8.4f", "%+8.5f"};
    const double v = value;
    if (decimals >= 0 && decimals <= 5 && std::fabs(v) < kFits[decimals])
        return FormatString(kFixed[decimals], v);
    return ShortenExponent(FormatString("%+9.2e", v));
}

void ReadableScopeRange(double *lo, double *hi, int decimals, const std::function<std::string(double)> &label) {
    if (!(*lo <= *hi) || label(*lo) != label(*hi))
        return;
    const double mid = *lo / 2.0 + *hi / 2.0;
    if (!std::isfinite(mid))
        return;
    // The smallest step the labels show, then twice as much until they tell the ends apart.
    double step = decimals >= 0 && decimals <= 5 ? std::pow(10.0, -decimals)
                : std::fabs(mid) > 1e-30     ? std::fabs(mid) / 100.0
                                             : 1.0;
    for (int i = 0; i < 256 && label(mid - step) == label(mid + step); ++i)
        step *= 2.0;
    *lo = mid - step;
    *hi = mid + step;
}

std::string QemGalleryRender(AfxDriver &driver, UINT templateId, const char *name, const std::function<void()> &open) {
    std::string path;
    driver.onDialog(templateId, [&](CDialog &dlg) {
        path = driver.render(dlg.m_hWnd, name != nullptr ? name : "");
        dlg.EndDialog(IDCANCEL);
    });
    if (open) open();
    if (path.empty() && driver.failures.empty()) driver.fail("gallery: dialog " + std::to_string(templateId) + " did not open");
    return path;
}
