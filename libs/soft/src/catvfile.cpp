// The flowmeter files, read line by line as the device reads them.
#include "catvfile.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>

namespace soft {

namespace {

// The device reads at most 255 characters a line.
constexpr size_t kLineMax = 255;

// kText means the line has a non-space character. kEmpty means it is blank or whitespace only.
// kEnd means the text is used up. kTooLong means more than 255 characters remain after the CR is
// stripped. Length is tested first, so a long blank line counts as kTooLong.
enum LineKind { kText, kEmpty, kEnd, kTooLong };

// Splits on LF and keeps a 1-based count, so number() names the line just returned. kEnd counts
// too, so a fault found at the end points one past the last line. It holds a reference, so the
// text must outlive it.
class Lines {
public:
    explicit Lines(const std::string &text) : text_(text) {}
    LineKind next(std::string *line) {
        if (pos_ >= text_.size()) {
            ++number_;
            return kEnd;
        }
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos)
            end = text_.size();
        *line = text_.substr(pos_, end - pos_);
        // After a last line with no LF, pos_ passes the size, so the next call gives kEnd. A text
        // ending in LF gives kEnd next rather than an extra empty line.
        pos_ = end + 1;
        ++number_;
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        if (line->size() > kLineMax)
            return kTooLong;
        for (char c : *line)
            if (!isspace(static_cast<unsigned char>(c)))
                return kText;
        return kEmpty;
    }
    int number() const { return number_; }

private:
    const std::string &text_;
    size_t pos_ = 0;
    int number_ = 0;
};

bool twoNumbers(const std::string &line, double *a, double *b) {
    // A line holding a NUL would read differently on the device: refuse it.
    if (line.find('\0') != std::string::npos)
        return false;
    // Needs two finite numbers at the start of the line; any later text on the line is ignored.
    return sscanf(line.c_str(), "%lf %lf", a, b) == 2 && isfinite(*a) && isfinite(*b);
}

CatvFileFault fault(const Lines &l, const char *reason) { return {l.number(), reason}; }

} // namespace

CatvFileFault checkFluidFile(const std::string &text) {
    Lines l(text);
    std::string line;
    double t[2] = {0, 0}, nu[2] = {0, 0};
    for (int k = 0; k < 4; ++k) {
        const LineKind kind = l.next(&line);
        if (kind == kTooLong)
            return fault(l, "the line is too long");
        if (k < 2)
            continue;
        if (kind != kText || !twoNumbers(line, &t[k - 2], &nu[k - 2]))
            return fault(l, "a fluid point is not two numbers");
    }
    if (t[0] == t[1])
        return fault(l, "the fluid's two temperatures are equal");
    if (!(nu[0] > 0) || !(nu[1] > 0))
        return fault(l, "a fluid viscosity is not above 0");
    return {};
}

CatvFileFault checkCalibrationFile(const std::string &text) {
    Lines l(text);
    std::string line;
    for (int k = 0; k < 4; ++k)
        if (l.next(&line) == kTooLong)
            return fault(l, "the line is too long");
    int curves = 0;
    double lastViscosity = 0;
    for (;;) {
        LineKind kind = l.next(&line);
        if (kind == kTooLong)
            return fault(l, "the line is too long");
        // A blank line where a header should be ends the curves. Two blank lines in a row stop the
        // reading, and anything after them is ignored.
        if (kind != kText)
            break;
        if (curves == 10)
            return fault(l, "more than 10 curves");
        double header = 0, viscosity = 0;
        if (!twoNumbers(line, &header, &viscosity))
            return fault(l, "a curve header is not two numbers");
        if (!(viscosity > 0))
            return fault(l, "a curve viscosity is not above 0");
        // Viscosities must fall strictly from curve to curve, such as 100, 50, 20. An equal pair
        // is refused.
        if (curves > 0 && !(viscosity < lastViscosity))
            return fault(l, "the curve viscosities do not fall");
        lastViscosity = viscosity;
        int points = 0;
        double lastRatio = 0;
        for (;;) {
            kind = l.next(&line);
            if (kind == kTooLong)
                return fault(l, "the line is too long");
            if (kind != kText)
                break;
            if (points == 30)
                return fault(l, "more than 30 points in a curve");
            double x = 0, y = 0;
            if (!twoNumbers(line, &x, &y))
                return fault(l, "a curve point is not two numbers");
            if (!(x > 0))
                return fault(l, "a ratio is not above 0");
            // Ratios must rise strictly within a curve, for example 0.5, 1, 2.
            if (points > 0 && !(x > lastRatio))
                return fault(l, "the ratios of a curve do not rise");
            lastRatio = x;
            ++points;
        }
        if (points < 2)
            return fault(l, "a curve of fewer than 2 points");
        ++curves;
        // The end of the text closes the last curve. A blank line instead goes on to the next
        // header.
        if (kind == kEnd)
            break;
    }
    if (curves < 3)
        return fault(l, "fewer than 3 curves");
    return {};
}

} // namespace soft
