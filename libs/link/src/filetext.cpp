// The setup rewrite and the coefficient file reader of the file transfer.
#include "filetext.h"

#include <math.h>
#include <string.h>

namespace kivlink {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isKeyChar(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// "^([A-Za-z0-9_]+)= (\d)" -> "$1=$2".
void joinKeyValue(std::string &line) {
    size_t i = 0;
    while (i < line.size() && isKeyChar(line[i]))
        ++i;
    if (i > 0 && i + 2 < line.size() && line[i] == '=' && line[i + 1] == ' ' && isDigit(line[i + 2]))
        line.erase(i + 1, 1);
}

// The match of "(\d*\.?\d+)e([\+-])(\d\d\D)" whose mantissa starts at p (the optional
// sign before it only moves the match's start, not its text): the position of the
// exponent's first digit, or npos.
size_t exponentAt(const std::string &s, size_t p) {
    // The mantissa backtracks as a regular expression would: digits, an optional point,
    // at least one digit; the longest form that is followed by "e" is taken first.
    size_t q = p;
    while (q < s.size() && isDigit(s[q]))
        ++q;
    const size_t intEnd = q;
    std::vector<size_t> ends;
    if (q < s.size() && s[q] == '.') {
        size_t r = q + 1;
        while (r < s.size() && isDigit(s[r]))
            ++r;
        for (size_t e = r; e > q + 1; --e)
            ends.push_back(e); // "\d*\.\d+" with fewer fraction digits
    }
    for (size_t e = intEnd; e > p; --e)
        ends.push_back(e); // "\d*\d+" without the point
    for (size_t e : ends) {
        // "e", a sign, two digits and a non-digit (a line end is one).
        if (e + 4 < s.size() && s[e] == 'e' && (s[e + 1] == '+' || s[e + 1] == '-') && isDigit(s[e + 2]) &&
            isDigit(s[e + 3]) && !isDigit(s[e + 4]))
            return e + 2;
    }
    return std::string::npos;
}

void widenExponent(std::string &line) {
    // The leftmost match: at a sign the mantissa follows it; elsewhere it starts there.
    // Every form of the mantissa that is followed by "e" ends at the same place, so the
    // inserted digit does not depend on which form the expression would take.
    for (size_t p = 0; p < line.size(); ++p) {
        const size_t mantissa = line[p] == '+' || line[p] == '-' ? p + 1 : p;
        if (mantissa >= line.size()) continue;
        const size_t digit = exponentAt(line, mantissa);
        if (digit != std::string::npos) {
            line.insert(digit, 1, '0');
            return;
        }
    }
}

} // namespace

std::string rewriteSetupText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string line(text.substr(start, end - start));
        joinKeyValue(line);
        widenExponent(line);
        out += line;
        start = end;
    }
    return out;
}

namespace {

bool readHeader(FILE *f, long *n, long *second, double *gain) {
    float a, b;
    if (fscanf(f, "%f %f %lf", &a, &b, gain) != 3) return false;
    const double na = floor(static_cast<double>(a) + 0.5), nb = floor(static_cast<double>(b) + 0.5);
    // The device keeps the count in 16 bits; the second number is a signed 16-bit word.
    if (!(na >= 0 && na <= 65535) || !(nb >= -32768 && nb <= 65535)) return false;
    *n = static_cast<long>(na);
    *second = static_cast<long>(nb);
    return true;
}

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

FilterFileResult buildFilterBlock(FILE *file, int mode, std::vector<uint8_t> *block) {
    long n = 0, second = 0;
    double gain = 0;
    if (file == nullptr || block == nullptr || !readHeader(file, &n, &second, &gain)) return FilterFileResult::ReadError;
    block->assign(8 + 2 * static_cast<size_t>(n), 0);
    put16(*block, 0, static_cast<uint16_t>(n));
    put16(*block, 2, static_cast<uint16_t>(second));
    double tapSum = 0;
    for (long i = 0; i < n; ++i) {
        double c;
        if (fscanf(file, "%lf", &c) != 1) return FilterFileResult::ReadError;
        tapSum += c;
    }
    if (mode == 1 || mode == 2) {
        const double t = tapSum * gain * 1e-6;
        // NaN fails both comparisons.
        if (!(gain <= tapSum + t && tapSum - t <= gain)) return FilterFileResult::BadGain;
    }
    rewind(file);
    long n2, second2;
    double gain2;
    if (!readHeader(file, &n2, &second2, &gain2) || n2 != n) return FilterFileResult::ReadError;
    const double factor = floor(gain + 0.5) / gain;
    int64_t sum = 0;
    for (long i = 0; i < n; ++i) {
        double c;
        if (fscanf(file, "%lf", &c) != 1) return FilterFileResult::ReadError;
        if (mode == 1) c *= factor;
        const double v = floor(c * 32767.0 + 0.5);
        if (!(v >= -32767.0 && v <= 32767.0)) return FilterFileResult::BadTap;
        const int16_t tap = static_cast<int16_t>(v);
        put16(*block, 8 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(tap));
        sum += tap;
    }
    const float scaled = static_cast<float>(static_cast<double>(sum) / 32768.0);
    uint32_t bits;
    memcpy(&bits, &scaled, 4);
    put16(*block, 4, static_cast<uint16_t>(bits));
    put16(*block, 6, static_cast<uint16_t>(bits >> 16));
    return FilterFileResult::Ok;
}

} // namespace kivlink
