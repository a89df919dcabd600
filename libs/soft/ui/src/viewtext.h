// The text a calibration file viewer shows: the file read as text (a carriage return
// before a line feed taken as part of the line end) in pieces of at most 99 characters
// that stop after a line feed; each piece loses its line feed and ends with CR LF. A
// line of exactly 99 characters is followed by an empty one, as a reader with a
// 100-character buffer finds its line end. A NUL shows as a blank, so the edit shows
// every byte that follows it.
#pragma once

#include <stddef.h>

#include <string>

namespace sftui {

constexpr size_t kViewPiece = 99;

inline std::string viewerText(const char *data, size_t size) {
    std::string out;
    out.reserve(size + size / 8 + 2);
    std::string piece;
    for (size_t i = 0; i < size;) {
        piece.clear();
        while (i < size && piece.size() < kViewPiece) {
            char c = data[i++];
            if (c == '\r' && i < size && data[i] == '\n')
                c = data[i++];
            if (c == '\n')
                break;
            piece += c == '\0' ? ' ' : c;
        }
        out += piece;
        out += "\r\n";
    }
    return out;
}

} // namespace sftui
