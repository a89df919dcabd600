// fuzz-libs:
// The coefficient file reader and the setup rewrite of the file transfer on arbitrary
// text: the rewrite changes each line by at most one character and keeps the lines; a
// coefficient block that is accepted holds its count, taps within range and their sum.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

// The pure text functions, compiled into the target itself: the library exports only
// its commands.
#include "../libs/link/src/filetext.cpp"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "filterfile_fuzz: %s\n", what);
        abort();
    }
}

std::vector<std::string_view> lines(std::string_view t) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        end = end == std::string_view::npos ? t.size() : end + 1;
        out.push_back(t.substr(start, end - start));
        start = end;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 4;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    const std::string rewritten = kivlink::rewriteSetupText(text);
    const auto before = lines(text), after = lines(rewritten);
    check(before.size() == after.size(), "the rewrite changed the line count");
    for (size_t i = 0; i < before.size(); ++i) {
        const long d = static_cast<long>(after[i].size()) - static_cast<long>(before[i].size());
        check(d >= -1 && d <= 1, "a line changed by more than one character");
    }

    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size() > 0 ? text.size() : 1, "r");
    if (f == nullptr) return 0;
    std::vector<uint8_t> block;
    const kivlink::FilterFileResult r = kivlink::buildFilterBlock(f, mode, &block);
    fclose(f);
    if (r != kivlink::FilterFileResult::Ok) return 0;
    check(block.size() >= 8, "a block without its head");
    const size_t n = block[0] | (block[1] << 8);
    check(block.size() == 8 + 2 * n, "the block size does not follow its count");
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int16_t tap = static_cast<int16_t>(block[8 + 2 * i] | (block[9 + 2 * i] << 8));
        check(tap != INT16_MIN, "a tap outside the range");
        sum += tap;
    }
    float stored;
    memcpy(&stored, block.data() + 4, 4);
    check(stored == static_cast<float>(static_cast<double>(sum) / 32768.0), "the stored sum");
    return 0;
}
