// The data-set commands and the device file stream on the control sub-link.
#include "link_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivfiles.h"
#include "qempcfile.h"

namespace linktest {
namespace {

using DataSets = LinkTest;

// The reply's six words are traced in order: corrupt gets 0, first gets 100, the two sizes get 10
// and 20, and the two words get 7 and 8. The count argument 2 sets how many of the sizes and words
// the reply carries.
TEST_F(DataSets, ConsolidateAfterItsLongWait) {
    control(cp().expect("u" + u8(1)).send(u32(0) + u32(100) + u32(10) + u32(20) + u32(7) + u32(8)));
    uint32_t sizes[2], words[2], first = 0, corrupt = 9;
    EXPECT_EQ(WudConsolidate(comm(), 2, sizes, words, &first, &corrupt), 1);
    EXPECT_EQ(corrupt, 0u);
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(sizes[1], 20u);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// A stalled device makes the call wait out the test clock by exactly 60000 before it returns 0.
// After that, closing the control sub-link reports status 4.
TEST_F(DataSets, ConsolidateThatNeverAnswersIsStatus4) {
    control(cp().expect("u" + u8(1)).stall());
    uint32_t first = 0, corrupt = 0;
    const uint32_t start = clock.now();
    EXPECT_EQ(WudConsolidate(comm(), 0, nullptr, nullptr, &first, &corrupt), 0);
    EXPECT_EQ(clock.now() - start, 60000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

// Asking for 250 sizes is split into requests of at most 100: first 1, 101 and 201, with counts
// 100, 100 and 50. Each reply repeats its first index before its words.
TEST_F(DataSets, FileStatInRequestsOfAHundred) {
    auto script = cp();
    std::vector<uint32_t> want(250);
    for (uint32_t i = 0; i < 250; ++i)
        want[i] = i * 3;
    for (uint32_t first : {1u, 101u, 201u}) {
        const uint32_t count = first == 201 ? 50 : 100;
        std::string block;
        for (uint32_t i = 0; i < count; ++i)
            block += u32(want[first - 1 + i]);
        script.expect("u" + u8(2) + u32(first) + u32(count)).send(u32(first) + block);
    }
    control(script);
    // The all-ones fill shows any size that no reply wrote.
    std::vector<uint32_t> sizes(250, 0xFFFFFFFFu);
    uint32_t total = 5;
    EXPECT_EQ(WudPCMFileStat(comm(), 250, sizes.data(), &total), 1);
    // The total checked is the sum of the first indexes the three replies repeated (1 + 101 + 201
    // = 303), not the number of sizes.
    EXPECT_EQ(total, 1u + 101u + 201u);
    EXPECT_EQ(sizes, want);
    // A count of 0 sends no request and sets total to 0.
    EXPECT_EQ(WudPCMFileStat(comm(), 0, nullptr, &total), 1);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The first reply is a word (11, into w1), a short count (0) and a word (22, into w2). The second
// has count 2, so two shorts (5, 6) follow, then pairs of words into a (1, 2), b (3, 4) and c (5,
// 6).
TEST_F(DataSets, RunInfo) {
    control(cp()
                .expect("u" + u8(4))
                .send(u32(11) + u16(0) + u32(22))
                .expect("u" + u8(4))
                .send(u32(1) + u16(2) + u32(2) + u16(5) + u16(6) + u32(1) + u32(2) + u32(3) + u32(4) + u32(5) + u32(6)));
    uint16_t count = 9;
    uint32_t w1 = 0, w2 = 0;
    // The non-null start value shows the call writes null itself when the count is 0.
    uint16_t *shorts = reinterpret_cast<uint16_t *>(0x1);
    uint32_t *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(WudRunInfo(comm(), &count, &w2, &shorts, &a, &b, &c, &w1), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(w1, 11u);
    EXPECT_EQ(w2, 22u);
    EXPECT_EQ(shorts, nullptr); // nothing allocated
    EXPECT_EQ(WudRunInfo(comm(), &count, &w2, &shorts, &a, &b, &c, &w1), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(shorts[1], 6);
    EXPECT_EQ(a[1], 2u);
    EXPECT_EQ(c[0], 5u);
    // The arrays from a non-empty reply belong to the caller and are released with free.
    free(shorts);
    free(a);
    free(b);
    free(c);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// A non-zero first reply word (7) is passed back as the error, and path and value keep what the
// caller put in them. A zero word is followed by the value (99) and the device's path.
TEST_F(DataSets, TempFileMadeRefusedAndDestroyed) {
    control(cp()
                .expect("u" + u8(5) + u32(3) + u16(2) + u16(1))
                .send(u32(7))
                .expect("u" + u8(5) + u32(3) + u16(0) + u16(0))
                .send(u32(0) + u32(99) + cstr("\\tmp\\t.wud"))
                .expect("u" + u8(6) + cstr("\\tmp\\t.wud"))
                .send(u8(0)));
    char path[256] = "keep";
    uint32_t value = 5, error = 0;
    EXPECT_EQ(CreateTempRamWUDFile(comm(), 3, 2, 1, path, &value, &error), 1);
    EXPECT_EQ(error, 7u);
    EXPECT_STREQ(path, "keep");
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(CreateTempRamWUDFile(comm(), 3, 0, 0, path, &value, &error), 1);
    EXPECT_EQ(error, 0u);
    EXPECT_STREQ(path, "\\tmp\\t.wud");
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(DestroyTempRamWUDFile(comm(), path), 1);
    // Over the device's limits: refused unsent.
    const std::string longPath(256, 'p');
    EXPECT_EQ(DestroyTempRamWUDFile(comm(), longPath.c_str()), 0);
    EXPECT_EQ(OpenKIVFile(comm(), 0, 4096, std::string(128, 'p').c_str()), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "u" + u8(5) + u32(3) + u16(2) + u16(1) + "u" + u8(5) + u32(3) + u16(0) + u16(0) + "u" +
                              u8(6) + cstr("\\tmp\\t.wud"));
}

// Each test gets its own temporary folder for the PC side of an upload, and TearDown removes it,
// with anything left in it, before the base teardown.
class Upload : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        char tmpl[] = "/tmp/kivuploadXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        LinkTest::TearDown();
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Each piece of the stream is asked for with its byte count written three times; a count of 0
    // ends the stream.
    static std::string prep(uint32_t n) { return u32(n) + u32(n) + u32(n); }
    std::string dir;
};

// 20000 bytes arrive as a 16384-byte piece and then 3616 bytes (20000 - 16384), followed by the
// closing request. The i % 251 fill catches pieces written out of order.
TEST_F(Upload, StreamInChunksAndPieces) {
    std::string content(20000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    control(cp()
                .expect("U" + u32(0) + u32(4096) + cstr("\\data\\d.wud"))
                .send(u8(0))
                .expect(prep(16384))
                .send(content.substr(0, 16384))
                .expect(prep(3616))
                .send(content.substr(16384))
                .expect(prep(0))
                .send(u8(0)));
    const std::string out = dir + "/d.wud";
    EXPECT_EQ(KIVFileUpload(shared.get(), out.c_str(), "\\data\\d.wud", 20000), 1);
    EXPECT_EQ(read(out), content);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// An empty file still opens the stream and closes it with a count of 0, and the PC file is created
// empty.
TEST_F(Upload, LengthZeroOpensAndClosesTheStream) {
    control(cp().expect("U" + u32(0) + u32(4096) + cstr("\\e")).send(u8(0)).expect(prep(0)).send(u8(0)));
    const std::string out = dir + "/e";
    EXPECT_EQ(KIVFileUpload(shared.get(), out.c_str(), "\\e", 0), 1);
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(read(out), "");
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// When the link is cut right after the open request, the call returns 0, no PC file is left, the
// host gets one TEXT_FTPOPENERR notice, and closing reports status 1.
TEST_F(Upload, DeviceThatCannotOpenTheFileLeavesNoPcFile) {
    control(cp().expect("U" + u32(0) + u32(4096) + cstr("\\none")).cut());
    const std::string out = dir + "/n";
    EXPECT_EQ(KIVFileUpload(shared.get(), out.c_str(), "\\none", 10), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_FTPOPENERR"), std::string::npos) << host.notices()[0].text;
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

// A PC without room for the file is refused before the device is asked for it; a Linux
// path has no drive letter, so the whole refusal names its folder.
TEST_F(Upload, TooLittleFreeSpaceIsRefusedNamingTheFolder) {
    control(cp());
    const std::string out = dir + "/d.wud";
    {
        // The free-space shortfall lasts only for this block.
        OneByteShort space;
        EXPECT_EQ(KIVFileUpload(shared.get(), out.c_str(), "\\data\\d.wud", 20000), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    expectRefusedForSpaceIn(dir);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "");
}

// Three bytes against the ten asked for, then a cut, make the upload fail with one TEXT_FTPREADERR
// notice, and the part-written PC file is removed.
TEST_F(Upload, ShortStreamIsAReadError) {
    control(cp().expect("U" + u32(0) + u32(4096) + cstr("\\s")).send(u8(0)).expect(prep(10)).send("abc").cut());
    const std::string out = dir + "/s";
    EXPECT_EQ(KIVFileUpload(shared.get(), out.c_str(), "\\s", 10), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_FTPREADERR"), std::string::npos) << host.notices()[0].text;
    EXPECT_NE(ControlLinkClose(shared.get()), 0u);
}

} // namespace
} // namespace linktest
