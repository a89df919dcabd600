// Fonts: the one way from a LOGFONT to a toolkit font, for device contexts and for
// the fonts of windows. Every face becomes DejaVu Sans, or DejaVu Sans Mono for the
// fixed faces, so text measures the same on every machine the layer runs on.
#include <QFontMetricsF>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <tuple>

#include "internal.h"

namespace {

bool sameFace(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool isFixed(const LOGFONT &lf) {
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH) return true;
    static const char *const fixedFaces[] = {"Courier New", "Courier", "Fixedsys", "Terminal", "DejaVu Sans Mono"};
    for (const char *face : fixedFaces)
        if (sameFace(lf.lfFaceName, face)) return true;
    return lf.lfFaceName[0] == '\0' && (lf.lfPitchAndFamily & 0xF0) == FF_MODERN;
}

int weightOf(const LOGFONT &lf) {
    if (lf.lfWeight <= 0) return FW_NORMAL;
    return lf.lfWeight > 1000 ? 1000 : static_cast<int>(lf.lfWeight);
}

QFont baseFont(bool fixed, int weight, bool italic) {
    QFont f(QStringLiteral("DejaVu Sans"));
    if (fixed) {
        f.setFamily(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
    } else
        f.setStyleHint(QFont::SansSerif);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(italic);
    // Text runs glyph after glyph, as the desktop's text output does.
    f.setKerning(false);
    return f;
}

// The em size per pixel of cell height (ascent + descent) of a face.
double emPerCell(bool fixed, int weight, bool italic) {
    static std::map<std::tuple<bool, int, bool>, double> known;
    const auto key = std::make_tuple(fixed, weight, italic);
    if (auto it = known.find(key); it != known.end()) return it->second;
    QFont f = baseFont(fixed, weight, italic);
    f.setPixelSize(1000);
    const QFontMetricsF fm(f);
    const double cell = fm.ascent() + fm.descent();
    const double ratio = cell > 0 ? 1000.0 / cell : 1.0;
    known.emplace(key, ratio);
    return ratio;
}

} // namespace

namespace afx {

QFont fontOf(const LOGFONT &lf, double scale) {
    const bool fixed = isFixed(lf);
    const int weight = weightOf(lf);
    QFont f = baseFont(fixed, weight, lf.lfItalic != 0);
    const double height = std::abs(static_cast<double>(lf.lfHeight)) * std::abs(scale);
    double em;
    if (lf.lfHeight < 0) em = height;
    else if (lf.lfHeight > 0) em = height * emPerCell(fixed, weight, lf.lfItalic != 0);
    else em = kDefaultFontPixels;
    f.setPixelSize(std::clamp(static_cast<int>(std::lround(em)), 1, 4096));
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    return f;
}

} // namespace afx
