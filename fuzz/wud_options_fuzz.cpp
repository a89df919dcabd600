// fuzz-libs: qemmsmain
// Bytes as a data set through the data-set file options' reading: every global keyword of
// the chain with its text copied whole and as a log, its first 1023 bytes and the shunt
// block behind it, then the message channels, and the messages of the sound ones saved as
// text. Each must end without reading outside the file or looping.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "qemwudopts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    FILE *set = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    FILE *out = fopen("/dev/null", "wb");
    if (set == nullptr || out == nullptr)
        abort();
    size_t visits = 0;
    WUD_WalkKeywords(set, size, [&](const char *, const TWudKeywordPlace &p) {
        if (p.data + p.length > size)
            abort();
        WUD_CopyKeywordText(set, p, out, visits & 1);
        std::string text;
        WUD_KeywordText(set, p, 1023, &text);
        std::vector<uint8_t> block;
        WUD_RefShuntBlock(set, size, p, &block);
        // A chain that leads forward visits each area once.
        return ++visits <= size;
    });
    if (visits > size)
        abort();
    WUD_CountMessageChannels(set, size);
    int32_t links = 0;
    std::vector<TWudMsgChannel> chans = WUD_MessageChannels(set, size, "ASCII", &links);
    std::vector<TWudMsgChannel> sound;
    for (const TWudMsgChannel &c : chans)
        if (c.valid)
            sound.push_back(c);
    WUD_SaveMessageChannels(set, size, sound.data(), sound.size(), out);
    fclose(out);
    fclose(set);
    return 0;
}
