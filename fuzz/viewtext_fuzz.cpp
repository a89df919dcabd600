// fuzz-libs: qemmsutl
// The calibration file viewer's text on arbitrary bytes: every line ends with CR LF, the
// text is at most twice the input plus CR LF per piece, and the file's bytes come out
// in order (line ends aside, a NUL as a blank).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "../libs/soft/ui/src/viewtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const std::string shown = sftui::viewerText(text, size);
    if (size == 0) {
        if (!shown.empty())
            abort();
        return 0;
    }
    if (shown.size() < 2 || shown.compare(shown.size() - 2, 2, "\r\n") != 0)
        abort();
    // Each piece holds at least one byte of the input, so there are no more pieces than
    // bytes.
    size_t pieces = 0;
    for (size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at + 2))
        ++pieces;
    if (shown.size() > 2 * size + 2 * pieces || pieces > size)
        abort();
    // The input without its line ends is the text without its added CR LFs.
    std::string in, out;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n'))
            continue;
        in += text[i] == '\0' ? ' ' : text[i];
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += shown[i];
    }
    // A piece never holds a line feed, so the only CR LFs of the text are the added ones.
    if (in != out)
        abort();
    return 0;
}
