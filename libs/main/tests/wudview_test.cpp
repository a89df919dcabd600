// The quick view's log and the demultiplexing translation on hand-made data sets: the
// golden listing, its edge cases and damage; the translation against an independent
// de-interleave, its questions, and every refusal leaving the file byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "qemfixture.h"
#include "qempcfile.h"
#include "qemwud.h"
#include "wudsets.h"

using qemfixture::Instance;
using wudsets::Builder;
using wudsets::CardSet;

namespace wudview_test {

// Substring test used for every log and notice check below.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test gets its own Instance; SetUp switches the host to strict, and TearDown turns every
// question the host recorded as unscripted into a failure, so each question a test causes must be
// answered by scriptAnswers.
class WudView : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp ends the test before any body runs when the instance failed to load.
        ASSERT_TRUE(in.loaded()) << in.error();
        in.host().setStrict(true);
    }
    void TearDown() override {
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // Joins each notice with a newline; an empty result means no notice at all, which the silent
    // refusal cases rely on.
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }
    // The quick view of the bytes (the warning answered Yes, the viewer question No).
    std::string quickView(const std::string &bytes) {
        qemfixture::writeAll(in.path("qv.wud"), bytes);
        FILE *f = fopen(in.path("qv.wud").c_str(), "rb");
        // Answer 0 takes the warning and answer 3 declines the viewer question, as the comment
        // above states.
        in.host().scriptAnswers({0, 3});
        PQemMain->WUDQuickView(nullptr, f, "Title line");
        fclose(f);
        // The log is read from the folder in SharedGlobal.Paths[0], not from the test directory.
        return qemfixture::readAll(std::string(SharedGlobal.Paths[0]) + "/wud_qchk.log");
    }
    // Translates the bytes quietly; the file afterwards.
    std::string translate(const std::string &bytes, int32_t quiet = 1, std::deque<int> answers = {}) {
        qemfixture::writeAll(in.path("x.wud"), bytes);
        // Clearing first makes notices() report only this translation.
        in.host().clearRecords();
        in.host().scriptAnswers(answers);
        // With the default quiet of 1 and no answers, any question asked would be flagged as
        // unscripted in TearDown.
        PQemMain->WUDXlatMuxFrames(in.path("x.wud").c_str(), quiet);
        // Returning the file's bytes lets refusals be checked as exact equality with the input.
        return qemfixture::readAll(in.path("x.wud"));
    }
    Instance in;
};

// Little-endian 32-bit read; the top byte is widened to uint32_t before the shift so that a byte
// such as 0x80 gives 0x80000000 and not a shift into an int's sign bit.
uint32_t at32(const std::string &b, uint32_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
           (static_cast<uint8_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t at16(const std::string &b, uint32_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

TEST_F(WudView, QuickViewOfACardSetMatchesTheGoldenLog) {
    const CardSet s = wudsets::makeCardSet();
    const std::string log = quickView(s.joined());
    // Setting VESK_UPDATE_GOLDEN rewrites the golden file from this run, so the comparison after
    // it passes by construction.
    const std::string goldenPath = std::string(QEMMAIN_TESTS_DIR) + "/golden/wud_qchk_cardset.log";
    if (getenv("VESK_UPDATE_GOLDEN") != nullptr)
        qemfixture::writeAll(goldenPath, log);
    const std::string golden = qemfixture::readAll(goldenPath);
    EXPECT_EQ(log, golden) << log;
    EXPECT_TRUE(contains(notices(), "Quick View option")) << notices();
}

TEST_F(WudView, QuickViewDeclinedWritesNothing) {
    const CardSet s = wudsets::makeCardSet();
    qemfixture::writeAll(in.path("qv.wud"), s.root);
    FILE *f = fopen(in.path("qv.wud").c_str(), "rb");
    // Only one answer: declining the first question must return 3 and create no log.
    in.host().scriptAnswers({3});
    EXPECT_EQ(PQemMain->WUDQuickView(nullptr, f, "t"), 3);
    fclose(f);
    EXPECT_FALSE(std::filesystem::exists(std::string(SharedGlobal.Paths[0]) + "/wud_qchk.log"));
}

TEST_F(WudView, QuickViewOfMessageLogsAndBins) {
    Builder w;
    std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> big(200);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    // The first ten bytes act as a frame header: the size byte, a flags byte with 0x80 for end of
    // message, then two little-endian 32-bit ticks, bytes 2 to 5 giving 0x05040302 = 84148994 and
    // bytes 6 to 9 giving 0x09080706 = 151521030.
    big[0] = 0x05;
    big[1] = 0x80;  // frame size 5, end of message
    const uint32_t m9 = w.channel("M9.RN_1", 150);
    w.desc(m9, 264, {9});
    const uint32_t m200 = w.channel("M200.RN_1", 150);
    w.desc(m200, 264, {200});
    const uint32_t bins = w.channel("H.RN_1", 6);
    w.desc(bins, 288, {10});
    // The last bin, 4000000000, is above the signed 32-bit range, so the expected listing shows it
    // as unsigned.
    w.record(bins, 0, 0, 10, wudsets::le32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 4000000000u}), 76);
    const uint32_t empty = w.channel("E.RN_1", 101);
    w.desc(empty, 784, {0});
    // A record with zero points whose remote data, linked below, has offset 0; its listing must
    // read No Data.
    const uint32_t er = w.record(empty, 0, 0, 0);
    const uint32_t r9 = w.record(m9, 0, 0, 9);
    const uint32_t r200 = w.record(m200, 0, 0, 200);
    // w.size() is read before putText appends, so each record points at the bytes written right
    // after it.
    w.rda(r9, 150, w.size(), 1);
    w.putText(w.size(), std::string(nine.begin(), nine.end()));
    w.rda(r200, 150, w.size(), 2);
    w.putText(w.size(), std::string(big.begin(), big.end()));
    w.rda(er, 101, 0, 3);
    const std::string log = quickView(w.bytes());
    // 9 bytes: no frame line, the dump starts at byte 0.
    EXPECT_TRUE(contains(log, "NumPointsInRec = 9\nRemoteDataOffset = ")) << log;
    EXPECT_TRUE(contains(log, "\n 01 02 03 04 05 06 07 08 09\n")) << log;
    // 200 bytes: the frame line and bytes 10 to 137 only.
    EXPECT_TRUE(contains(log, "FrameSize = 5 : Tick count = 84148994 : 151521030 : EOM = 1\n")) << log;
    // The dump after the 10-byte header starts at 0x0a and breaks its lines where the byte value
    // is a multiple of 16, so the first line holds only 0a to 0f.
    EXPECT_TRUE(contains(log, "\n 0a 0b 0c 0d 0e 0f\n 10 11")) << log;
    EXPECT_TRUE(contains(log, " 88 89\n")) << log;
    // Bytes 10 to 137 are 128 bytes; 0x8a, byte 138, must not appear.
    EXPECT_FALSE(contains(log, " 8a")) << log;
    EXPECT_TRUE(contains(log, "Dim #0 -> Frames = 0\nDim #0 -> Messages = 0\n")) << log;
    // Bins: eight per line, ten digits with leading zeros.
    EXPECT_TRUE(contains(log, "\n 0000000001 0000000002 0000000003 0000000004 0000000005 0000000006 0000000007 "
                              "0000000008\n 0000000009 4000000000\n"))
        << log;
    EXPECT_TRUE(contains(log, "*** No Data ***\n")) << log;
}

TEST_F(WudView, QuickViewReportsDamageAndStops) {
    struct Case {
        const char *what;
        std::function<void(Builder &, const CardSet &)> damage;
        const char *expect;
    } cases[] = {
        {"backward channel link", [](Builder &w, const CardSet &s) { w.next(s.cArea, s.aArea); },
         "*** Damaged Wud area"},
        {"backward record link",
         [](Builder &w, const CardSet &s) {
             // A record's link lives at +8, so the record after the first one is pointed back at
             // it.
             const uint32_t r = w.get32(s.aArea + 108);
             w.next(w.get32(r + 8), r);
         },
         "*** Damaged Wud area"},
        {"samples beyond the file", [](Builder &w, const CardSet &s) { w.put32(w.get32(s.bArea + 108) + 76, 1u << 30); },
         "*** Read past EOF (offset 1073741824)!"},
        {"channel beyond the file", [](Builder &w, const CardSet &s) { w.next(s.bArea, 1u << 30); },
         "*** Read past EOF (offset 1073741824)!"},
        {"type 202", [](Builder &w, const CardSet &s) { w.put16(s.dArea + 54, 202); }, "*** Damaged Wud area"},
    };
    // Each case starts from a fresh card set, so damage from one case never reaches the next.
    for (const Case &c : cases) {
        const CardSet s = wudsets::makeCardSet();
        Builder w;
        const std::string joined = s.joined();
        w.b.assign(joined.begin(), joined.end());
        c.damage(w, s);
        const std::string log = quickView(w.bytes());
        EXPECT_TRUE(contains(log, c.expect)) << c.what << "\n" << log;
        // Every damage must also end the listing, and E.RN_1, which lies beyond the damage, must
        // never be listed.
        EXPECT_TRUE(contains(log, "listing ends here")) << c.what << "\n" << log;
        EXPECT_FALSE(contains(log, "Name = E.RN_1")) << c.what;
    }
}

// The group's channels, de-interleaved independently of the library: each channel's
// FrameSize bytes of every frame, one after the other.
std::string deinterleave(const std::string &data, uint32_t frames, uint32_t muxBytes,
                         const std::vector<std::pair<uint32_t, uint32_t>> &channels) {
    // For each channel in turn, takes its size bytes from every frame; with 3 frames of 8 bytes
    // and channels {0,4},{4,4} the result is bytes 0-3, 8-11, 16-19, then 4-7, 12-15, 20-23.
    std::string out;
    for (const auto &[offset, size] : channels)
        for (uint32_t k = 0; k < frames; ++k)
            out += data.substr(k * muxBytes + offset, size);
    return out;
}

TEST_F(WudView, TranslationDeinterleavesEveryGroup) {
    const CardSet s = wudsets::makeCardSet();
    const std::string before = s.joined();
    const std::string after = translate(before);
    ASSERT_EQ(after.size(), before.size());
    // The 26 bytes at offset 56 now hold the translated identifier and its terminating NUL.
    EXPECT_EQ(after.substr(56, 26), std::string(wudsets::kXlat) + '\0');
    const uint32_t start = s.rootLength + 20 + 36 + 20 + 16 + 12;  // file 5 starts here
    // The data of the last file is exactly 3 frames of 8 bytes, 24 bytes to the end of the file.
    EXPECT_EQ(start + 24, before.size());
    EXPECT_EQ(after.substr(start), deinterleave(before.substr(start), 3, 8, {{0, 4}, {4, 4}}));
    // The values themselves: D then E, each padded to whole frames.
    std::vector<int16_t> values;
    // 12 bytes per channel are six 16-bit values: five written samples and one zero of padding to
    // fill the third frame.
    for (uint32_t i = 0; i < 12; ++i)
        values.push_back(static_cast<int16_t>(at16(after, start + 2 * i)));
    EXPECT_EQ(values, (std::vector<int16_t>{100, 101, 102, 103, 104, 0, -100, -101, -102, -103, -104, 0}));
    // Both channels are single channels now, each with its own offset; the rest is as it was.
    for (auto [area, offset] : {std::pair{s.dArea, start}, std::pair{s.eArea, start + 12}}) {
        // The channel type at +54, its descriptor at +104 and its first record at +108 must all
        // read 101, and the three 32-bit offsets from +76 must all point to the channel's new
        // data, E's 12 bytes after D's.
        EXPECT_EQ(at16(after, area + 54), 101);
        const uint32_t desc = at32(after, area + 104), first = at32(after, area + 108);
        EXPECT_EQ(at16(after, desc + 54), 101);
        EXPECT_EQ(at16(after, first + 54), 101);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(at32(after, first + 76 + 4 * c), offset);
    }
    // The header before the identifier and the areas from A up to D must be unchanged byte for
    // byte.
    EXPECT_EQ(after.substr(0, 56), before.substr(0, 56));
    EXPECT_EQ(after.substr(s.aArea, s.dArea - s.aArea), before.substr(s.aArea, s.dArea - s.aArea));
    EXPECT_TRUE(contains(notices(), "demultiplex translation completed in")) << notices();
    // Nothing left beside the file.
    int entries = 0;
    // Counts names starting with x.wud, so any temporary or backup copy left next to the file
    // would raise the count above one.
    for (auto &e : std::filesystem::directory_iterator(in.dir()))
        entries += e.path().filename().string().find("x.wud") == 0;
    EXPECT_EQ(entries, 1);
}

TEST_F(WudView, TranslationAsksUnlessQuietAndNoLeavesTheFile) {
    const CardSet s = wudsets::makeCardSet();
    const std::string before = s.joined();
    // Answers are given in order: declining the conversion, then accepting it but declining the
    // backup warning, both leave the file as it was; only two Yes answers change it.
    EXPECT_EQ(translate(before, 0, {3}), before);  // no conversion
    EXPECT_EQ(translate(before, 0, {0, 3}), before);  // no to the backup warning
    EXPECT_NE(translate(before, 0, {0, 0}), before);
    EXPECT_TRUE(contains(notices(), "frame multiplexed data records")) << notices();
}

// A translation the PC has no room for leaves the file as it was; the file lies in a Linux
// folder, so the whole refusal names it, with its counts and its closing line.
TEST_F(WudView, TranslationWithoutFreeSpaceIsRefusedNamingTheFolder) {
    const std::string before = wudsets::makeCardSet().joined();
    // The replacement reports a single free byte; the real query is kept and put back afterwards,
    // which still happens when an EXPECT fails, since EXPECT does not return.
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery([](const char *, uint64_t *bytes) {
        *bytes = 1;
        return 1;
    });
    EXPECT_EQ(translate(before), before);
    SetPCFreeSpaceQuery(real);
    EXPECT_TRUE(contains(notices(), "Insufficient free disk space in the folder <" + in.dir() +
                                        ">.\n\n  Bytes Avail = 1\n  Bytes Req'd = "))
        << notices();
    EXPECT_TRUE(contains(notices(), "\n\nThe file transfer has been aborted!")) << notices();
}

TEST_F(WudView, TranslationRefusalsLeaveTheFileUnchanged) {
    const CardSet s = wudsets::makeCardSet();
    // Reads a channel's first-record pointer at +108 from the root bytes so that the cases can
    // damage that record.
    auto first = [&](uint32_t ca) {
        Builder w;
        w.b.assign(s.root.begin(), s.root.end());
        return w.get32(ca + 108);
    };
    struct Case {
        const char *what;
        std::function<void(Builder &)> change;
        const char *message;  // null: silent
    } cases[] = {
        {"later channel one frame more", [&](Builder &w) { w.put32(first(s.eArea) + 60, 7); }, "consistency check"},
        {"no frame bytes", [&](Builder &w) { w.put3(first(s.dArea) + 124, 0); }, "consistency check"},
        {"slot beyond the frame", [&](Builder &w) { w.put3(first(s.eArea) + 112, 6); }, "consistency check"},
        {"frame below one sample", [&](Builder &w) { w.put3(first(s.dArea) + 100, 1); }, "consistency check"},
        {"data beyond the file", [&](Builder &w) { w.put3(first(s.dArea) + 76, 1u << 30); }, "consistency check"},
        {"frame count overflowing", [&](Builder &w) {
             // Both frame counts near 2^32 together with a huge frame size make the size
             // arithmetic overflow 32 bits; it must be refused, not wrap.
             w.put32(first(s.dArea) + 60, 0xFFFFFFFFu);
             w.put32(first(s.eArea) + 60, 0xFFFFFFFFu);
             w.put3(first(s.dArea) + 124, 0xFFFFFFF0u);
         }, "consistency check"},
        {"type 202", [&](Builder &w) { w.put16(s.eArea + 54, 202); }, "consistency check"},
        {"backward link", [&](Builder &w) { w.next(s.dArea, s.aArea); }, "consistency check"},
        {"kind 1", [&](Builder &w) { w.putText(56, std::string(wudsets::kRam) + '\0'); }, nullptr},
        {"kind 2", [&](Builder &w) { w.putText(56, std::string(wudsets::kXlat) + '\0'); }, nullptr},
        {"foreign identifier", [&](Builder &w) { w.putText(56, "Other"); }, "not a valid V1.1 Wud data file"},
        {"no groups", [&](Builder &w) { w.put16(s.dArea + 54, 101), w.put16(s.eArea + 54, 101); }, nullptr},
    };
    for (const Case &c : cases) {
        Builder w;
        const std::string joined = s.joined();
        w.b.assign(joined.begin(), joined.end());
        c.change(w);
        const std::string before = w.bytes();
        // Every refusal must leave the file exactly as before; a null message means notices must
        // stay empty.
        EXPECT_EQ(translate(before), before) << c.what;
        if (c.message) {
            EXPECT_TRUE(contains(notices(), c.message)) << c.what << notices();
        } else {
            EXPECT_EQ(notices(), "") << c.what;
        }
    }
}

}  // namespace wudview_test
