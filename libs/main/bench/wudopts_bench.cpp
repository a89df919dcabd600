// The data-set file options on large data sets: a 16 MB message channel saved as text
// (messages of 64 bytes, each in one block) and a 10 MB keyword text extracted.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "../tests/wudsets.h"
#include "benchtoken.h"
#include "qemwudopts.h"

namespace {

FILE *setFile(const std::string &bytes) {
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    return f;
}

constexpr uint32_t kBlock = 74;

// The channel's records: messages of 64 bytes, each in one block of its own.
std::string messageStream() {
    const uint32_t blocks = vesk_bench::sized(16u << 20, 64u << 10) / kBlock;
    std::string stream;
    stream.reserve(static_cast<size_t>(kBlock) * blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
        std::string b(kBlock, static_cast<char>('A' + i % 26));
        b[0] = static_cast<char>(kBlock);
        b[1] = 0;
        for (int k = 2; k < 10; ++k)
            b[k] = static_cast<char>(k == 6 ? i & 0xff : 0);
        stream += b;
    }
    return stream;
}

void BM_SaveMessageChannel16MB(benchmark::State &state) {
    const std::string stream = messageStream();
    wudsets::Builder w;
    const uint32_t ca = w.channel("Bus", 150);
    const uint32_t d = w.desc(ca, 0x108, {static_cast<uint32_t>(stream.size())});
    const float period = 0.001f;
    uint32_t bits;
    memcpy(&bits, &period, 4);
    w.put32(d + 112, bits);
    const uint32_t r = w.record(ca, 0, 0, static_cast<uint32_t>(stream.size()));
    const uint32_t at = w.size();
    w.putText(at, stream);
    w.rda(r, 150, at, 0);
    FILE *set = setFile(w.bytes());
    const uint64_t size = w.size();
    const std::vector<TWudMsgChannel> chans = WUD_MessageChannels(set, size, "ASCII", nullptr);
    if (chans.size() != 1 || !chans[0].valid) {
        state.SkipWithError("the channel is not sound");
        fclose(set);
        return;
    }
    FILE *out = fopen("/dev/null", "w");
    for (auto _ : state) {
        rewind(out);
        if (WUD_SaveMessageChannels(set, size, chans.data(), 1, out) != WUD_SAVE_OK)
            state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    fclose(out);
    fclose(set);
}
BENCHMARK(BM_SaveMessageChannel16MB)->Unit(benchmark::kMillisecond);

// The yardstick: the same records, already in memory, written as the same text with one
// formatted print of the time and one of each byte, in one buffered stream.
void BM_PlainFormattedWrite16MB(benchmark::State &state) {
    const std::string stream = messageStream();
    FILE *out = fopen("/dev/null", "w");
    for (auto _ : state) {
        rewind(out);
        fprintf(out, "# %.31s (%.31s)", "Bus", "ASCII");
        for (size_t at = 0; at + kBlock <= stream.size(); at += kBlock) {
            const auto *b = reinterpret_cast<const uint8_t *>(stream.data() + at);
            const uint32_t low = static_cast<uint32_t>(b[6]) | static_cast<uint32_t>(b[7]) << 8 |
                                 static_cast<uint32_t>(b[8]) << 16 | static_cast<uint32_t>(b[9]) << 24;
            fprintf(out, "\nRX %.7f:", low * 0.001);
            for (uint32_t i = 10; i < kBlock; ++i)
                fprintf(out, " %02X", b[i]);
        }
        fputc('\n', out);
        fflush(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    fclose(out);
}
BENCHMARK(BM_PlainFormattedWrite16MB)->Unit(benchmark::kMillisecond);

void BM_ExtractKeyword10MB(benchmark::State &state) {
    std::string text(vesk_bench::sized(10u << 20, 64u << 10), 'k');
    for (size_t i = 80; i < text.size(); i += 81)
        text[i] = '\n';
    text += '\0';
    wudsets::Builder w;
    w.keyword("DF_KIV_LogFile", text);
    FILE *set = setFile(w.bytes());
    const uint64_t size = w.size();
    FILE *out = fopen("/dev/null", "wb");
    for (auto _ : state) {
        TWudKeywordPlace place{};
        if (WUD_FindKeyword(set, size, "DF_KIV_LogFile", &place) != WUD_WALK_FOUND ||
            WUD_CopyKeywordText(set, place, out, state.range(0)) != WUD_TEXT_OK)
            state.SkipWithError("the extraction failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    fclose(out);
    fclose(set);
}
// 0: as stored; 1: as the device log, every line end written as CR LF.
BENCHMARK(BM_ExtractKeyword10MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
