// Files of the device's RAM disk over the file-transfer sub-link, byte for byte against
// the fake device.
#include "link_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivfiles.h"
#include "qempcfile.h"

namespace linktest {
namespace files_test {

// Handle the fake device returns from each scripted open; every write, info and read request
// starts with it, while open and directory requests start with u32(0) because no file is open yet.
const std::string kHandle = u32(0x10);

// Open request: zero handle, letter O, the NUL-terminated path, then a mode word; the scripts use
// 6 when sending to the device, 0 when receiving, and 2 in the extra session that follows a
// cancelled or failed send.
std::string ftpOpen(const std::string &path, uint32_t mode) { return u32(0) + "O" + cstr(path) + u32(mode); }
// The byte count comes before the data, so the second block of a 5000-byte file is ftpWrite(4096,
// …) carrying a count of 904 and then those 904 bytes.
std::string ftpWrite(uint32_t pos, const std::string &data) {
    return kHandle + "W" + u32(pos) + u32(static_cast<uint32_t>(data.size())) + data;
}
std::string ftpInfo() { return kHandle + "I"; }
// Info reply: the size word, then six 16-bit fields that are the same in every script; only the
// size varies, and the memory-buffer case uses it to report a size beyond KIV_MEMBUF_MAX.
std::string infoReply(uint32_t size) { return u32(size) + u16(2026) + u16(1) + u16(2) + u16(3) + u16(4) + u16(5); }
std::string ftpRead(uint32_t pos, uint32_t count) { return kHandle + "R" + u32(pos) + u32(count); }
// Appends the trailing backslash, so ftpDir("\\setup") expects the request for "\\setup\\".
std::string ftpDir(const std::string &dir) { return u32(0) + "D" + cstr(dir + "\\"); }

// Each test gets its own temporary folder for PC-side files, made before attach() and removed
// before the base fixture's teardown.
class Files : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; if it
        // fails, the ASSERT ends SetUp before dir is set or attach() is called.
        char tmpl[] = "/tmp/kivfilesXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        attach();
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing, so LinkTest::TearDown is
        // still reached.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        LinkTest::TearDown();
    }
    // Each device.add(ft()…) scripts one session on the FileTransfer sub-link, and wait_sessions
    // counts these sessions.
    static FakeDevice::Script ft() { return FakeDevice::Script().open("FileTransfer"); }
    // Written in binary so the bytes reach the disk unchanged; returns the full path for use as a
    // transfer source.
    std::string pcFile(const std::string &name, const std::string &content) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The returned struct keeps c_str() pointers into the src and dst members, so it stays valid
    // only until the next parms call; result points at the member so each transfer's outcome can
    // be checked, and the log starts null.
    KIVFileXferParms parms(const std::string &source, const std::string &destination, int progress = 0) {
        src = source;
        dst = destination;
        return {src.c_str(), dst.c_str(), 1, progress, "Sending", &result, nullptr};
    }
    std::string dir, src, dst;
    // Starts at -1 so a check against 0 shows the transfer really wrote it.
    int result = -1;
};

// Only the open is scripted: a zero-byte source must create the device file without any write
// request.
TEST_F(Files, EmptyFileIsAnEmptyDeviceFile) {
    device.add(ft().expect(ftpOpen("\\setup\\a.qem", 6)).send(kHandle + u32(0)));
    KIVFileXferParms p = parms(pcFile("a.qem", ""), "\\setup\\a.qem");
    EXPECT_EQ(FileXferToKIV(shared.get(), &p), 1);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(device.wait_sessions(1));
}

TEST_F(Files, ToTheDeviceInWriteBlocks) {
    // 5000 bytes go as a 4096-byte block at offset 0 and a 904-byte block at 4096, each
    // acknowledged with u8(1).
    const std::string content(5000, 'x');
    device.add(ft()
                   .expect(ftpOpen("\\batch\\b.bat", 6))
                   .send(kHandle + u32(0))
                   .expect(ftpWrite(0, content.substr(0, 4096)))
                   .send(u8(1))
                   .expect(ftpWrite(4096, content.substr(4096)))
                   .send(u8(1)));
    KIVFileXferParms p = parms(pcFile("b.bat", content), "\\batch\\b.bat", 1);
    EXPECT_EQ(FileXferToKIV(shared.get(), &p), 1);
    EXPECT_EQ(result, 0);
    // With progress on, the hook reports 0 before the first block, 4096 * 100 / 5000 = 81 after it
    // (81.92 truncated), and 100 at the end.
    std::vector<long> values;
    for (const auto &c : host.hookCalls())
        if (c.hook == "UpdateFTPProgress") values.push_back(c.value);
    EXPECT_EQ(values, (std::vector<long>{0, 81, 100}));
}

TEST_F(Files, SetupAndBatchAreRewrittenWithCrLf) {
    // Expected rewriting: each LF becomes CRLF, two-digit exponents gain a leading zero, and the
    // space after "Gain=" goes, while "key= x" under [A] keeps its space.
    const std::string plain = "Gain= 5\nX=1.5e+05,\nY=2.0e-07\n[A]\nkey= x\n";
    const std::string sent = "Gain=5\r\nX=1.5e+005,\r\nY=2.0e-007\r\n[A]\r\nkey= x\r\n";
    device.add(ft().expect(ftpOpen("\\setup\\test.qem", 6)).send(kHandle + u32(0)).expect(ftpWrite(0, sent)).send(u8(1)));
    const std::string path = pcFile("s.qem", plain);
    KIVFileXferParms p = parms(path, "\\setup\\test.qem");
    EXPECT_EQ(FileXferToKIV(shared.get(), &p), 1);
    EXPECT_EQ(read(path), plain); // the caller's file stays as it was
}

// Only one write is scripted before the second session, so the transfer must stop after the first
// block once the progress hook answers 0.
TEST_F(Files, CancelWhileSendingRemovesTheDeviceFile) {
    const std::string content(5000, 'x');
    device.add(ft().expect(ftpOpen("\\setup\\c.qem", 6)).send(kHandle + u32(0)).expect(ftpWrite(0, content.substr(0, 4096))).send(u8(1)));
    // The second session opens the same path with mode 2 and gets a zero handle and a zero word
    // back.
    device.add(ft().expect(ftpOpen("\\setup\\c.qem", 2)).send(u32(0) + u32(0)));
    host.setProgressAnswer(0);
    KIVFileXferParms p = parms(pcFile("c.qem", content), "\\setup\\c.qem", 1);
    // A cancel gives 0 from the call but leaves the result at 0, unlike the failed write below.
    EXPECT_EQ(FileXferToKIV(shared.get(), &p), 0);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(device.wait_sessions(2));
}

// The second block is answered with u8(0), so the write fails after 4096 bytes were already
// stored.
TEST_F(Files, FailedWriteRemovesThePartialDeviceFile) {
    const std::string content(5000, 'x');
    device.add(ft()
                   .expect(ftpOpen("\\setup\\d.qem", 6))
                   .send(kHandle + u32(0))
                   .expect(ftpWrite(0, content.substr(0, 4096)))
                   .send(u8(1))
                   .expect(ftpWrite(4096, content.substr(4096)))
                   .send(u8(0)));
    device.add(ft().expect(ftpOpen("\\setup\\d.qem", 2)).send(u32(0) + u32(0)));
    // A temporary stream receives the transfer's log line, which is read back from its start after
    // rewind.
    FILE *log = tmpfile();
    KIVFileXferParms p = parms(pcFile("d.qem", content), "\\setup\\d.qem");
    p.log = log;
    EXPECT_EQ(FileXferToKIV(shared.get(), &p), 0);
    // Result 2 marks the write failure, as result 3 marks a missing source further on.
    EXPECT_EQ(result, 2);
    rewind(log);
    char word[32] = {};
    EXPECT_NE(fgets(word, sizeof word, log), nullptr);
    EXPECT_STREQ(word, " IoWriteError! ");
    fclose(log);
    // Two notices are raised; only the second, the abort message, is checked.
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[1].text, "<[[TEXT_FTPABORTED]]>FTP has been aborted due to a communications error.");
    EXPECT_EQ(host.notices()[1].type, 0x201u);
    EXPECT_TRUE(device.wait_sessions(2));
}

// The source is checked before any sub-link opens: result 3 and no session at all.
TEST_F(Files, MissingPcFileIsSourceOpenError) {
    KIVFileXferParms p = parms(dir + "/none.qem", "\\setup\\n.qem");
    EXPECT_EQ(FileXferToKIV(shared.get(), &p), 0);
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(Files, FromTheDeviceInStreamChunks) {
    // Bytes of i * 7 make the 4096-byte chunks differ from each other, so a chunk written at the
    // wrong offset is caught.
    std::string content(20000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    auto script = ft().expect(ftpOpen("\\data\\x.wud", 0)).send(kHandle + u32(20000)).expect(ftpInfo()).send(infoReply(20000));
    // Reads of 4096 at 0, 4096, 8192, 12288 and 16384, the last cut to 20000 - 16384 = 3616; each
    // reply is the count word followed by the bytes.
    for (uint32_t pos = 0; pos < 20000; pos += 4096) {
        const uint32_t n = 20000 - pos < 4096 ? 20000 - pos : 4096;
        script.expect(ftpRead(pos, n)).send(u32(n) + content.substr(pos, n));
    }
    device.add(script);
    const std::string out = dir + "/x.wud";
    KIVFileXferParms p = parms("\\data\\x.wud", out);
    EXPECT_EQ(FileXferFromKIV(shared.get(), &p), 1);
    EXPECT_EQ(read(out), content);
}

// A file the PC has no room for is refused before a byte of it is read; the destination is
// a Linux path, so the whole refusal names its folder.
TEST_F(Files, FromTheDeviceWithoutFreeSpaceIsRefusedNamingTheFolder) {
    device.add(ft().expect(ftpOpen("\\data\\z.wud", 0)).send(kHandle + u32(20000)).expect(ftpInfo()).send(infoReply(20000)));
    const std::string out = dir + "/z.wud";
    KIVFileXferParms p = parms("\\data\\z.wud", out);
    {
        // Kept in its own block so it lives only for the transfer call and is gone before the
        // checks.
        OneByteShort space;
        EXPECT_EQ(FileXferFromKIV(shared.get(), &p), 0);
    }
    EXPECT_EQ(result, KIVXFER_DISKSPACE);
    // The refusal comes after open and info, yet leaves no file at the destination.
    EXPECT_FALSE(std::filesystem::exists(out));
    expectRefusedForSpaceIn(dir);
}

TEST_F(Files, CancelWhileReceivingReadsTheChunkAndRemovesThePcFile) {
    const std::string content(20000, 'q');
    auto script = ft().expect(ftpOpen("\\data\\y.wud", 0)).send(kHandle + u32(20000)).expect(ftpInfo()).send(infoReply(20000));
    // The first chunk (32 stream units of 512 bytes) is read to its end.
    for (uint32_t pos = 0; pos < 16384; pos += 4096)
        script.expect(ftpRead(pos, 4096)).send(u32(4096) + content.substr(pos, 4096));
    device.add(script);
    // The progress hook answers 0, so the transfer stops after the first chunk; the last 3616
    // bytes are never requested and the partial PC file is deleted.
    host.setProgressAnswer(0);
    const std::string out = dir + "/y.wud";
    KIVFileXferParms p = parms("\\data\\y.wud", out, 1);
    EXPECT_EQ(FileXferFromKIV(shared.get(), &p), 0);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Files, MemoryBuffersSizesAndListings) {
    // Six sessions in the order the calls below use them: write, read, oversized read, size,
    // \setup listing, \data listing.
    device.add(ft().expect(ftpOpen("\\m", 6)).send(kHandle + u32(0)).expect(ftpWrite(0, "abc")).send(u8(1)));
    device.add(ft().expect(ftpOpen("\\m", 0)).send(kHandle + u32(3)).expect(ftpInfo()).send(infoReply(3)).expect(ftpRead(0, 3)).send(u32(3) + "abc"));
    // The open still says 3 bytes, but the info reply gives KIV_MEMBUF_MAX + 1, and the read is
    // refused on that size.
    device.add(ft().expect(ftpOpen("\\m", 0)).send(kHandle + u32(3)).expect(ftpInfo()).send(infoReply(KIV_MEMBUF_MAX + 1)));
    // GetKIVFileSize needs only open and info; it returns the info size, 3, with no read.
    device.add(ft().expect(ftpOpen("\\m", 0)).send(kHandle + u32(3)).expect(ftpInfo()).send(infoReply(3)));
    // An empty listing is just the terminating empty string.
    device.add(ft().expect(ftpDir("\\setup")).send(cstr("")));
    device.add(ft().expect(ftpDir("\\data")).send(cstr("a.wud") + cstr("b.wud") + cstr("")));
    EXPECT_EQ(MemBufToKIVFile(shared.get(), "abc", 3, "\\m"), 1);
    void *data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(MemBufFromKIVFile(shared.get(), &data, &size, "\\m"), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), "abc");
    free(data);
    // Larger than any device file the desktop reads into memory: refused unallocated.
    EXPECT_EQ(MemBufFromKIVFile(shared.get(), &data, &size, "\\m"), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GetKIVFileSize(shared.get(), "\\m"), 3u);
    // Prefilled with "junk" to show an empty listing still clears the name; the scripts pair kind
    // 2 with \setup and kind 1 with \data, whose first entry is returned.
    char name[256] = "junk";
    EXPECT_EQ(ChkKIVFileExists(shared.get(), 2, name), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(ChkKIVFileExists(shared.get(), 1, name), 1);
    EXPECT_STREQ(name, "a.wud");
    EXPECT_TRUE(device.wait_sessions(6));
}

// The device form of "3 0 1.0 / 0.25 0.5 0.25".
const std::string kQuarterBlock = std::string("\x03\x00\x00\x00\x00\x00\x80\x3F\x00\x20\x00\x40\x00\x20", 14);

// FTP16StageFilters takes bare names, which the scripts expect under \hsfilter, so Paths[4] points
// at the temporary folder where both family subfolders are made.
class Filters : public Files {
protected:
    void SetUp() override {
        Files::SetUp();
        snprintf(shared->Paths[4], QEM_PATH_LEN, "%s", dir.c_str());
        std::filesystem::create_directories(dir + "/hsfilter");
        std::filesystem::create_directories(dir + "/sfilter");
    }
    // Text mode, since filter files are plain text.
    void filterFile(const char *family, const std::string &name, const std::string &content) {
        std::ofstream(dir + "/" + family + "/" + name) << content;
    }
};

TEST_F(Filters, CoefficientsInTheDeviceForm) {
    // A count of 3 on the first line, then one coefficient per line; the device expects it as the
    // 14-byte kQuarterBlock.
    filterFile("hsfilter", "q.flt", "3 0 1.0\n0.25\n0.5\n0.25\n");
    device.add(ft().expect(ftpOpen("\\hsfilter\\q.flt", 6)).send(kHandle + u32(0)).expect(ftpWrite(0, kQuarterBlock)).send(u8(1)));
    EXPECT_EQ(FTPFilterFile(1, shared.get(), (dir + "/hsfilter/q.flt").c_str(), "\\hsfilter\\q.flt"), 1);
    EXPECT_TRUE(device.wait_sessions(1));
}

// Cases with a null key must be sent as their block; the others must be refused with a notice
// naming the key and without any session.
TEST_F(Filters, TapRangeAndGain) {
    struct Case {
        const char *text;
        int mode;
        const char *expectedKey; // null: sent
        std::string block;
    } cases[] = {
        {"1 0 1.0\n1.0\n", 1, nullptr, u16(1) + u16(0) + FakeDevice::f32(32767.0f / 32768.0f) + u16(32767)},
        {"1 0 1.00002\n1.00002\n", 2, "TEXT_BAD_TAP_FILTERFILE", ""},
        {"1 0 2.0\n1.0\n", 2, "TEXT_BAD_GAIN_FILTERFILE", ""},
        {"1 0 nan\n1.0\n", 2, "TEXT_BAD_GAIN_FILTERFILE", ""},
        {"2 0 1.0\n1.0\n", 2, "TEXT_PCREADERR", ""},
        {"70000 0 1.0\n", 2, "TEXT_PCREADERR", ""},
        // Gain 2.4: mode 1 scales by 2/2.4 (0.5 * 2/2.4 * 32767 = 13653), mode 2 keeps 0.5.
        {"2 0 2.4\n1.2\n1.2\n", 2, "TEXT_BAD_TAP_FILTERFILE", ""},
        {"2 0 2.4\n1.2\n1.2\n", 1, nullptr, ""},
    };
    // For each case the records are cleared so exactly one notice counts, and the session count is
    // taken first, so a refused case can show no session was opened.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        host.clearRecords();
        filterFile("hsfilter", "t.flt", c.text);
        const size_t before = device.sessions().size();
        if (c.expectedKey == nullptr) {
            std::string block = c.block;
            // An empty block marks the gain-2.4 case in mode 1, whose expected bytes are built
            // here.
            if (block.empty()) {
                // 1.2 * 2/2.4 = 1.0 -> 32767 each; the sum 65534 / 32768.
                block = std::string("\x02\x00\x00\x00", 4) + FakeDevice::f32(65534.0f / 32768.0f) + u16(32767) + u16(32767);
            }
            device.add(ft().expect(ftpOpen("\\hsfilter\\t.flt", 6)).send(kHandle + u32(0)).expect(ftpWrite(0, block)).send(u8(1)));
            EXPECT_EQ(FTPFilterFile(c.mode, shared.get(), (dir + "/hsfilter/t.flt").c_str(), "\\hsfilter\\t.flt"), 1);
            EXPECT_TRUE(device.wait_sessions(before + 1));
        } else {
            EXPECT_EQ(FTPFilterFile(c.mode, shared.get(), (dir + "/hsfilter/t.flt").c_str(), "\\hsfilter\\t.flt"), 0);
            ASSERT_EQ(host.notices().size(), 1u);
            EXPECT_NE(host.notices()[0].text.find(c.expectedKey), std::string::npos) << host.notices()[0].text;
            EXPECT_EQ(device.sessions().size(), before);
        }
    }
}

// The device already lists have.flt, and q.flt is named twice, yet only one write session is
// scripted.
TEST_F(Filters, SixteenStageSetSendsEachMissingNameOnce) {
    filterFile("hsfilter", "q.flt", "3 0 1.0\n0.25\n0.5\n0.25\n");
    device.add(ft().expect(ftpDir("\\hsfilter")).send(cstr("have.flt") + cstr("")));
    device.add(ft().expect(ftpOpen("\\hsfilter\\q.flt", 6)).send(kHandle + u32(0)).expect(ftpWrite(0, kQuarterBlock)).send(u8(1)));
    // The set is a count word followed by 16-byte names, each padded with NUL bytes.
    std::string set = u32(3);
    for (const char *n : {"q.flt", "have.flt", "q.flt"}) {
        std::string field(16, '\0');
        field.replace(0, strlen(n), n);
        set += field;
    }
    // Mode 1 sends q.flt once and skips have.flt.
    EXPECT_EQ(FTP16StageFilters(shared.get(), 1, set.data()), 1);
    // With no further session scripted, the mode-2 call and the four-stage call, given the names
    // without the count word, both return 0.
    EXPECT_EQ(FTP16StageFilters(shared.get(), 2, set.data()), 0);
    EXPECT_EQ(FTP4StageFilters(shared.get(), 1, set.data() + 4), 0);
    // Two sessions: the listing and the single write.
    EXPECT_TRUE(device.wait_sessions(2));
}

// The run parameters place the setup at offset 1000 with size 5000; it is read as a 4096-byte
// memory read at 1000 and a 904-byte read at 1000 + 4096 = 5096.
TEST_F(Files, SetupOfTheLastDataSet) {
    snprintf(shared->Paths[0], QEM_PATH_LEN, "%s", dir.c_str());
    std::string parms(KIV_RUNPARMS_SIZE, '\0');
    parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(1000));
    parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(5000));
    parms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, u32(10));
    const std::string setup(5000, 's');
    device.add(cp()
                   .expect("P" + u8(1))
                   .send(parms)
                   .expect("M" + u8(1) + u32(4096) + u32(1000))
                   .send(setup.substr(0, 4096))
                   .expect("M" + u8(1) + u32(904) + u32(5096))
                   .send(setup.substr(4096)));
    char path[QEM_PATH_LEN];
    EXPECT_EQ(ExtractQEMSetupToPC(shared.get(), path, 0), 1);
    // The extracted setup is written as FileVesk.tci in the folder of Paths[0], and its path is
    // returned.
    EXPECT_EQ(std::string(path), dir + "/FileVesk.tci");
    EXPECT_EQ(read(dir + "/FileVesk.tci"), setup);
}

}  // namespace files_test
} // namespace linktest
