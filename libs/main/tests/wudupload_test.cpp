// The upload of a card data set against the fake device: the clean upload, a cut link at
// many bytes resumed without a byte written twice, capped reconnects ending as a
// cancellation, incomplete card files padded and marked, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fakedevice.h"
#include "kivmstack.h"
#include "qemfixture.h"
#include "qempcfile.h"
#include "qemwudopts.h"
#include "recordingmain.h"
#include "qemwud.h"
#include "wudresponder.h"
#include "wudsets.h"

using qemfixture::Instance;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;
using vesk::testing::WudResponder;
using wudsets::CardSet;

namespace fs = std::filesystem;

namespace wudupload_test {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string u8(uint8_t v) { return FakeDevice::u8(v); }
std::string u32(uint32_t v) { return FakeDevice::u32(v); }
std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }

std::string nvBlock() {
    std::string b(KIV_NVRAM_SIZE, '\0');
    b[23] = static_cast<char>(992 & 0xff);
    b[24] = static_cast<char>(992 >> 8);
    b.replace(27, 4, u32(10000));
    b.replace(31, 4, u32(61440));
    return b;
}

struct Status {
    uint32_t resetLock = 0, initialised = 1, preview = 0, run = 0;
    uint16_t remote = 0, suspended = 0;
    uint32_t pcm = 1, files = 6, abnormal = 0, remoteStorage = 0, damaged = 0;
    // The card copy was written whole after the last run, as a normal stop leaves it.
    uint32_t copyCurrent = 1;
    uint32_t checkFailed = 0, cardFiles = 6, verified = 1;
    uint32_t flags = 0;
    std::string bytes() const {
        std::string b = u32(resetLock) + u32(initialised) + u32(preview) + u32(run) + u32(0) + u32(0) + u32(0);
        std::string parms(456, '\0');
        parms[4] = static_cast<char>(remote);
        parms[6] = static_cast<char>(suspended);
        std::string pcmBlock(76, '\0');
        pcmBlock.replace(0, 4, u32(pcm));
        pcmBlock.replace(28, 4, u32(files));
        pcmBlock.replace(52, 4, u32(copyCurrent));
        pcmBlock.replace(56, 4, u32(damaged));
        pcmBlock.replace(64, 4, u32(abnormal));
        pcmBlock.replace(72, 4, u32(remoteStorage));
        return b + parms + pcmBlock + u32(1000000) + u32(2000) + u32(flags) + u32(checkFailed) + u32(cardFiles) + u32(0) +
               u32(verified);
    }
};

// The device's run information of its RAM-disk image ('u' 4).
struct Runs {
    uint32_t bad = 0, head = 0;
    std::vector<uint16_t> numbers;
    std::vector<uint32_t> bytes, first, count;
};
// Two runs that make up the whole image: the first holds every card file, the second none.
Runs agreeingRuns(uint32_t image, uint32_t files) {
    return {0, image - 60, {1, 2}, {40, 20}, {files > 0 ? 1u : 0u, 0}, {files, 0}};
}

FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
FakeDevice::Script ft() { return FakeDevice::Script().open("FileTransfer"); }

class WudUpload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
    }
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }
    void expectOpen() { device.add(cp().expect("N" + u8(1)).send(nvBlock())); }
    // The status read, the data directory, the device's consolidation of the set and, with
    // a RAM-disk image, its run information.
    void expectPrelude(const CardSet &s, const Status &st, const std::vector<uint32_t> &card,
                       const Runs *runs = nullptr) {
        device.add(cp().expect("?").send(st.bytes()));
        device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
        FakeDevice::Script c = cp();
        WudResponder::consolidate(c, 0, s.rootLength, s.required, s.endWord);
        WudResponder::fileStat(c, card);
        device.add(c);
        if (!st.remoteStorage)
            expectRuns(runs != nullptr ? *runs : agreeingRuns(s.rootLength, static_cast<uint32_t>(s.files.size())));
    }
    void expectRuns(const Runs &r) {
        FakeDevice::Script c = cp();
        WudResponder::runInfo(c, r.bad, r.head, r.numbers, r.bytes, r.first, r.count);
        device.add(c);
    }
    // Uploads into "up.wud", or the path given; the result.
    int32_t upload(std::deque<int> answers = {3}, const std::string &to = "") {
        in.host().clearRecords();
        in.host().scriptAnswers(answers);
        if (!PQemMain->OpenNetwork())
            return -1;
        char path[1024];
        snprintf(path, sizeof path, "%s", to.empty() ? in.path("up.wud").c_str() : to.c_str());
        const int32_t r = PQemMain->DoUpload_Main(nullptr, nullptr, 0, 1, path);
        PQemMain->CloseNetwork();
        return r;
    }
    int leftovers() {
        int n = 0;
        for (auto &e : fs::directory_iterator(in.dir()))
            n += e.path().filename().string().find("up.wud.~") == 0;
        return n;
    }
    Instance in;
    FakeDevice device;
    SteppedClock clock{&device};
};

TEST_F(WudUpload, CleanCardSetArrivesAsItsConsolidation) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    expectOpen();
    expectPrelude(s, Status{}, s.required);
    FakeDevice::Script c = cp();
    r.stream(c, 0, 0, s.rootLength);
    for (uint32_t i = 1; i <= 5; ++i)
        r.stream(c, i, 0, s.required[i - 1]);
    device.add(c);
    EXPECT_EQ(upload(), 1) << notices();
    EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), s.joined());
    EXPECT_EQ(leftovers(), 0);
    EXPECT_FALSE(contains(notices(), "communication failures")) << notices();
}

// A link cut at every byte of the card files and around the root's pieces: the upload
// resumes where it stopped and the file is the same.
TEST_F(WudUpload, CutLinkResumesAndGivesTheSameBytes) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    std::vector<uint64_t> cuts = {0, 1, 4095, 4096, 4097, s.rootLength - 1, s.rootLength};
    const uint32_t files = s.required[0] + s.required[1] + s.required[2] + s.required[3] + s.required[4];
    for (uint32_t k = 1; k <= files; ++k)
        cuts.push_back(s.rootLength + k);
    for (uint64_t cut : cuts) {
        SCOPED_TRACE(cut);
        expectOpen();
        expectPrelude(s, Status{}, s.required);
        std::vector<uint32_t> device_bytes = {s.rootLength};
        device_bytes.insert(device_bytes.end(), s.required.begin(), s.required.end());
        FakeDevice::Script c = cp();
        uint64_t left = cut;
        uint32_t file = 0, resume = 0;
        bool cutDone = false;
        for (; file <= 5; ++file) {
            const uint64_t before = left;
            if (!r.stream(c, file, 0, device_bytes[file], &left)) {
                resume = r.resumeAt(0, device_bytes[file], before);
                cutDone = true;
                break;
            }
        }
        device.add(c);
        if (cutDone) {
            expectOpen();
            FakeDevice::Script again = cp();
            if (resume < device_bytes[file])
                r.stream(again, file, resume, device_bytes[file]);
            for (uint32_t i = file + 1; i <= 5; ++i)
                r.stream(again, i, 0, device_bytes[i]);
            device.add(again);
        }
        EXPECT_EQ(upload(), 1) << notices();
        EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), s.joined());
        if (cutDone) {
            EXPECT_TRUE(contains(notices(), "reconnected on 1 of the 1 communication failures")) << notices();
        }
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(leftovers(), 0);
    }
}

// A link cut at every byte of a small set's root and of its card file: the upload resumes
// where it stopped and the file is the same.
TEST_F(WudUpload, CutAtEveryByteOfTheRootResumesAndGivesTheSameBytes) {
    const CardSet s = wudsets::makeSmallCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    Status st;
    st.files = st.cardFiles = 2;
    const std::vector<uint32_t> device_bytes = {s.rootLength, s.required[0]};
    for (uint64_t cut = 0; cut <= s.rootLength + s.required[0]; ++cut) {
        SCOPED_TRACE(cut);
        expectOpen();
        expectPrelude(s, st, s.required);
        FakeDevice::Script c = cp();
        uint64_t left = cut;
        uint32_t file = 0, resume = 0;
        bool cutDone = false;
        for (; file <= 1; ++file) {
            const uint64_t before = left;
            if (!r.stream(c, file, 0, device_bytes[file], &left)) {
                resume = r.resumeAt(0, device_bytes[file], before);
                cutDone = true;
                break;
            }
        }
        device.add(c);
        if (cutDone) {
            expectOpen();
            FakeDevice::Script again = cp();
            if (resume < device_bytes[file])
                r.stream(again, file, resume, device_bytes[file]);
            for (uint32_t i = file + 1; i <= 1; ++i)
                r.stream(again, i, 0, device_bytes[i]);
            device.add(again);
        }
        ASSERT_EQ(upload(), 1) << notices();
        ASSERT_EQ(qemfixture::readAll(in.path("up.wud")), s.joined());
        if (cutDone) {
            EXPECT_TRUE(contains(notices(), "reconnected on 1 of the 1 communication failures")) << notices();
        }
        ASSERT_EQ(device.failures(), "");
        EXPECT_EQ(leftovers(), 0);
    }
}

TEST_F(WudUpload, CappedReconnectsEndAsACancellationAndKeepAnExistingFile) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    qemfixture::writeAll(in.path("up.wud"), "existing");
    expectOpen();
    expectPrelude(s, Status{}, s.required);
    FakeDevice::Script c = cp();
    r.stream(c, 0, 0, s.rootLength);
    WudResponder::silentOpen(c, 1, 0, 4096);
    device.add(c);
    for (int i = 0; i < WUD_UPLOAD_MAX_RECONNECTS; ++i) {
        expectOpen();
        FakeDevice::Script again = cp();
        WudResponder::silentOpen(again, 1, 0, 4096);
        device.add(again);
    }
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), "existing");
    EXPECT_EQ(leftovers(), 0);
    EXPECT_TRUE(contains(notices(), "the upload has been cancelled")) << notices();
}

TEST_F(WudUpload, ShortCardFileIsPaddedMarkedAndLogged) {
    CardSet s = wudsets::makeCardSet();
    const std::string clean = s.joined();
    s.files[1].resize(10);  // B's bins: short on the card, and its end word is lost
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    std::vector<uint32_t> card = s.required;
    card[1] = 10;
    expectOpen();
    // With remote RAM disk storage the root comes from the card too.
    Status st;
    st.remoteStorage = 1;
    expectPrelude(s, st, card);
    FakeDevice::Script c = cp();
    r.stream(c, 0, 0, s.rootLength);
    for (uint32_t i = 1; i <= 5; ++i)
        r.stream(c, i, 0, std::min(s.required[i - 1], card[i - 1]));
    device.add(c);
    EXPECT_EQ(upload(), 0) << notices();
    const std::string out = qemfixture::readAll(in.path("up.wud"));
    ASSERT_EQ(out.size(), clean.size());
    EXPECT_EQ(std::string(out.c_str() + s.bArea + 56), "#B.RN_1");
    EXPECT_EQ(std::string(out.c_str() + s.aArea + 56), "A.RN_1");
    const uint32_t at = s.rootLength + s.required[0];
    EXPECT_EQ(out.substr(at, 36), s.files[1] + std::string(26, '\0'));
    const std::string log = qemfixture::readAll(in.path("up.log"));
    EXPECT_TRUE(contains(log, " wud00002.wuc : Last 26 of 36 bytes zero padded\n")) << log;
    EXPECT_TRUE(contains(log, " wud00002.wuc : Invalid histogram file\n")) << log;
    EXPECT_TRUE(contains(notices(), "insufficient data content")) << notices();
}

// The end word is the first byte of the file's last word, whichever piece of the stream it
// came in; a file too short to hold a word fails the check.
TEST_F(WudUpload, EndWordCheckAcrossPieces) {
    struct Case {
        uint32_t length;
        uint8_t firstByteOfLastWord;
        uint32_t deviceBytes;  // 0: all of it
        int32_t badEnd;
    } cases[] = {
        {8, 1, 0, 0},    {8, 2, 0, 1},    {4096, 1, 0, 0}, {4097, 1, 0, 0}, {4098, 1, 0, 0},
        {4098, 0, 0, 1}, {4099, 1, 0, 0}, {8192, 3, 0, 1}, {3, 1, 0, 1},    {4098, 1, 4000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.firstByteOfLastWord));
        std::string bytes(c.length, '\x07');
        if (c.length >= 4)
            bytes[c.length - 4] = static_cast<char>(c.firstByteOfLastWord);
        fs::create_directories(in.path("one"));
        qemfixture::writeAll(in.path("one/wud00001.wuc"), bytes);
        WudResponder r(in.path("one"), 4096);
        const uint32_t fromDevice = c.deviceBytes ? c.deviceBytes : c.length;
        expectOpen();
        FakeDevice::Script s = cp();
        r.stream(s, 1, 0, fromDevice);
        device.add(s);
        ASSERT_EQ(PQemMain->OpenNetwork(), 1);
        ASSERT_EQ(ControlLinkOpen(&SharedGlobal, 0), 1);
        FILE *f = fopen(in.path("one.out").c_str(), "w+b");
        int32_t aborted = 0, failures = 0, reconnects = 0, writeError = 0, bad = -1;
        uint64_t done = 0;
        TWUCFileUploadInfo info{};
        info.devicePath = "/hd/Vesk/wud00001.wuc";
        info.file = f;
        info.abortFlag = &aborted;
        info.commFailures = &failures;
        info.reconnects = &reconnects;
        info.writeError = &writeError;
        info.checkEndWord = 1;
        info.badEnd = &bad;
        info.requiredBytes = c.length;
        info.deviceBytes = fromDevice;
        info.totalBytes = c.length;
        info.doneBytes = &done;
        bad = 0;
        EXPECT_EQ(PQemMain->UploadWUCFile(nullptr, nullptr, 0, &info), 1);
        EXPECT_EQ(bad, c.badEnd);
        EXPECT_EQ(done, c.length);
        EXPECT_EQ(failures, 0);
        fclose(f);
        std::string expect = bytes.substr(0, fromDevice);
        expect.resize(c.length, '\0');
        EXPECT_EQ(qemfixture::readAll(in.path("one.out")), expect);
        ControlLinkClose(&SharedGlobal);
        PQemMain->CloseNetwork();
    }
}

// Without card storage the data set is the RAM-disk file alone: its size, then all of it
// over the file-transfer sub-link, the run state read again, and nothing from the card.
// The run information must describe the whole image; a device that reports its index
// damaged, or one that disagrees with the image, still gives the file, with result 0.
TEST_F(WudUpload, RamOnlySetIsTheDeviceFileByteForByte) {
    const std::string ram = wudsets::makeRamSet();
    const uint32_t size = static_cast<uint32_t>(ram.size());
    ASSERT_GT(size, 16384u);  // more than one stream request
    WudResponder r(in.path("none"), 4096);
    Status st;
    st.pcm = 0;
    st.files = st.cardFiles = 0;
    struct Case {
        const char *what;
        Runs runs;
        int32_t result;
    } cases[] = {
        {"runs make up the image", agreeingRuns(size, 0), 1},
        {"no runs: the head is the image", Runs{0, size, {}, {}, {}, {}}, 1},
        {"index damaged", [&] { Runs x = agreeingRuns(size, 0); x.bad = 1; return x; }(), 0},
        {"runs one byte short of the image", [&] { Runs x = agreeingRuns(size, 0); x.bytes[1] -= 1; return x; }(), 0},
        {"a run with card files", [&] { Runs x = agreeingRuns(size, 0); x.first[0] = 1, x.count[0] = 1; return x; }(),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qemfixture::writeAll(in.path("up.wud"), "existing");
        expectOpen();
        device.add(cp().expect("?").send(st.bytes()));
        device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
        expectRuns(c.runs);
        FakeDevice::Script sizeOnly = ft();
        device.add(WudResponder::deviceFileSize(sizeOnly, "\\data\\test.wud", size));
        FakeDevice::Script copy = ft();
        device.add(r.deviceFile(copy, "\\data\\test.wud", ram));
        device.add(cp().expect("?").send(st.bytes()));
        EXPECT_EQ(upload(), c.result) << notices();
        EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), ram);
        EXPECT_EQ(leftovers(), 0);
        EXPECT_EQ(contains(notices(), "corrupt data links"), c.result == 0) << notices();
        EXPECT_FALSE(fs::exists(in.path("up.log")));
        ASSERT_EQ(device.failures(), "");
    }
    // The run information cannot be read: nothing is uploaded and an existing file stays.
    qemfixture::writeAll(in.path("up.wud"), "existing");
    expectOpen();
    device.add(cp().expect("?").send(st.bytes()));
    device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
    device.add(cp().expect("u" + u8(4)).cut());
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), "existing");
    EXPECT_EQ(leftovers(), 0);
    // The copy breaks off in the middle: the same.
    expectOpen();
    device.add(cp().expect("?").send(st.bytes()));
    device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
    expectRuns(agreeingRuns(size, 0));
    FakeDevice::Script sizeOnly = ft();
    device.add(WudResponder::deviceFileSize(sizeOnly, "\\data\\test.wud", size));
    FakeDevice::Script broken = ft();
    WudResponder::deviceFileSize(broken, "\\data\\test.wud", size);
    device.add(broken.expect(u32(0x10) + "R" + u32(0) + u32(4096)).send(u32(4096) + ram.substr(0, 100)).cut());
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), "existing");
    EXPECT_EQ(leftovers(), 0);
}

// The run information of a card set must hold the card files 1..N in order.
TEST_F(WudUpload, CardRunsMustHoldTheCardFilesInOrder) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    const Runs agree = agreeingRuns(s.rootLength, 5);
    struct Case {
        const char *what;
        Runs runs;
        int32_t result;
    } cases[] = {
        {"one run holds them all", agree, 1},
        {"split over two runs", [&] { Runs x = agree; x.count = {2, 3}, x.first = {1, 3}; return x; }(), 1},
        {"the first run starts at file 2", [&] { Runs x = agree; x.first[0] = 2; return x; }(), 0},
        {"runs hold fewer files", [&] { Runs x = agree; x.count[0] = 4; return x; }(), 0},
        {"runs overlap", [&] { Runs x = agree; x.count = {3, 3}, x.first = {1, 3}; return x; }(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectOpen();
        expectPrelude(s, Status{}, s.required, &c.runs);
        FakeDevice::Script stream = cp();
        r.stream(stream, 0, 0, s.rootLength);
        for (uint32_t i = 1; i <= 5; ++i)
            r.stream(stream, i, 0, s.required[i - 1]);
        device.add(stream);
        EXPECT_EQ(upload(), c.result) << notices();
        EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), s.joined());
        ASSERT_EQ(device.failures(), "");
    }
}

// A root that is not clean (abnormal runs, short card files, or a card copy the device has
// not brought up to date since the last run) comes from the RAM-disk file, copied whole;
// the card's component files are appended after it. The card's own root, stale here, is
// never read. A stale copy alone loses nothing: the upload is the whole set.
TEST_F(WudUpload, UncleanRootComesFromTheRamFileAndTheCardFilesFollow) {
    struct Case {
        const char *what;
        int abnormal;
        uint32_t shortFile;  // 0: none, else its number and 10 bytes on the card
        uint32_t copyCurrent;
        int32_t result;
    } cases[] = {{"abnormal run", 1, 0, 1, 0},
                 {"short card file", 0, 2, 1, 0},
                 {"both", 1, 1, 1, 0},
                 {"card copy out of date", 0, 0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardSet s = wudsets::makeCardSet("C:\\tests\\my setup.qem", "test", c.abnormal);
        std::string want = s.joined();
        std::vector<uint32_t> card = s.required;
        if (c.shortFile != 0) {
            const uint32_t at = s.rootLength + [&] {
                uint32_t o = 0;
                for (uint32_t i = 1; i < c.shortFile; ++i)
                    o += s.required[i - 1];
                return o;
            }();
            card[c.shortFile - 1] = 10;
            s.files[c.shortFile - 1].resize(10);
            want.replace(at + 10, s.required[c.shortFile - 1] - 10, std::string(s.required[c.shortFile - 1] - 10, '\0'));
        }
        fs::remove_all(in.path("card"));
        s.writeTo(in.path("card"));
        qemfixture::writeAll(in.path("card/wud00000.wuc"), std::string(s.rootLength, '\x55'));
        WudResponder r(in.path("card"), 4096);
        Status st;
        st.abnormal = static_cast<uint32_t>(c.abnormal);
        st.copyCurrent = c.copyCurrent;
        expectOpen();
        expectPrelude(s, st, card);
        FakeDevice::Script copy = ft();
        device.add(r.deviceFile(copy, "\\data\\test.wud", s.root));
        device.add(cp().expect("?").send(st.bytes()));
        FakeDevice::Script stream = cp();
        for (uint32_t i = 1; i <= 5; ++i)
            r.stream(stream, i, 0, std::min(s.required[i - 1], card[i - 1]));
        device.add(stream);
        fs::remove(in.path("up.log"));
        EXPECT_EQ(upload(), c.result) << notices();
        std::string out = qemfixture::readAll(in.path("up.wud"));
        if (c.shortFile != 0) {
            // The short file's channel is marked in the file.
            const uint32_t area = c.shortFile == 1 ? s.aArea : s.bArea;
            ASSERT_GT(out.size(), area + 57);
            EXPECT_EQ(out[area + 56], '#');
            out.erase(area + 56, 1);
            out.insert(area + 87, 1, '\0');
        }
        EXPECT_EQ(out, want);
        EXPECT_EQ(leftovers(), 0);
        const std::string log = qemfixture::readAll(in.path("up.log"));
        EXPECT_EQ(log.empty(), c.result == 1) << log;
        EXPECT_EQ(contains(log, "Num abnormal end runs = 1\nRun#1 ended with error reset\n"), c.abnormal == 1) << log;
        EXPECT_EQ(contains(log, "Num short files = 1\n"), c.shortFile != 0) << log;
        ASSERT_EQ(device.failures(), "");
    }
}

// An unclean root comes from the RAM file; when that file is not the root length the
// device's consolidation gave, the copy is cut or padded to it (as a card file is) so that
// the card files land where the data set's links put them, and the upload reports the
// data set damaged.
TEST_F(WudUpload, RamCopyTakesTheRootLengthTheConsolidationGave) {
    const struct {
        const char *what;
        int delta;  // bytes the RAM file has beyond the root length
    } cases[] = {{"one byte more", 1}, {"ten bytes fewer", -10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CardSet s = wudsets::makeCardSet("C:\\tests\\my setup.qem", "test", 1);
        std::string ram = s.root, want = s.joined();
        if (c.delta > 0) {
            ram += std::string(static_cast<size_t>(c.delta), '\x77');
        } else {
            ram.resize(ram.size() - static_cast<size_t>(-c.delta));
            want.replace(s.rootLength - static_cast<uint32_t>(-c.delta), static_cast<size_t>(-c.delta),
                         std::string(static_cast<size_t>(-c.delta), '\0'));
        }
        fs::remove_all(in.path("card"));
        s.writeTo(in.path("card"));
        WudResponder r(in.path("card"), 4096);
        Status st;
        st.abnormal = 1;
        expectOpen();
        expectPrelude(s, st, s.required);
        FakeDevice::Script copy = ft();
        device.add(r.deviceFile(copy, "\\data\\test.wud", ram));
        device.add(cp().expect("?").send(st.bytes()));
        FakeDevice::Script stream = cp();
        for (uint32_t i = 1; i <= 5; ++i)
            r.stream(stream, i, 0, s.required[i - 1]);
        device.add(stream);
        EXPECT_EQ(upload(), 0) << notices();
        EXPECT_EQ(qemfixture::readAll(in.path("up.wud")), want);
        EXPECT_TRUE(contains(notices(), "corrupt data links")) << notices();
        EXPECT_EQ(leftovers(), 0);
        ASSERT_EQ(device.failures(), "");
    }
}

// Remote RAM disk storage with every channel in the RAM disk: the device moved the older
// runs off the RAM disk into the card's root file, the only card file. The root is taken
// at the length the device's consolidation gives it (what was moved and what the RAM disk
// keeps), never at the RAM-disk file's: the upload is, byte for byte, what File >
// Consolidate WUC Files makes of the card's files, every run, also when the link is cut
// on the way.
TEST_F(WudUpload, RemoteStorageRootIsTheCardsWholeCopy) {
    const wudsets::RemoteSet set = wudsets::makeRemoteSet(in.path("joined.wud"));
    ASSERT_GT(set.displacement, 0u);
    ASSERT_LT(set.ram.size(), set.root.size());
    fs::create_directories(in.path("card"));
    qemfixture::writeAll(in.path("card/wud00000.wuc"), set.root);
    const uint32_t root = static_cast<uint32_t>(set.root.size());
    ASSERT_GT(root, 2u * 16384u);  // three stream requests
    WudResponder r(in.path("card"), 4096);
    Status st;
    st.remoteStorage = 1;
    st.files = st.cardFiles = 1;
    constexpr uint64_t kWhole = ~uint64_t{0};
    const char *kWholeOnly = "Single test runs cannot be taken from a data set kept partly on the PC Card: the whole "
                             "data set is uploaded.";
    for (const uint64_t cut : std::vector<uint64_t>{kWhole, 0, 20000, root - 1u}) {
        SCOPED_TRACE(cut);
        qemfixture::RecordingMain shown;
        expectOpen();
        device.add(cp().expect("?").send(st.bytes()));
        device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
        FakeDevice::Script c = cp();
        WudResponder::consolidate(c, 0, root, {}, {});
        device.add(c);
        FakeDevice::Script stream = cp();
        uint64_t left = cut;
        const bool cutDone = !r.stream(stream, 0, 0, root, cut == kWhole ? nullptr : &left);
        device.add(stream);
        if (cutDone) {
            expectOpen();
            FakeDevice::Script again = cp();
            r.stream(again, 0, r.resumeAt(0, root, cut), root);
            device.add(again);
        }
        EXPECT_EQ(upload(), 1) << notices();
        const std::string out = qemfixture::readAll(in.path("up.wud"));
        EXPECT_EQ(out.size(), set.root.size());
        EXPECT_TRUE(out == set.root) << "the upload is not the card's root";
        EXPECT_EQ(shown.last(2), "KIV data file upload completed");
        EXPECT_EQ(contains(notices(), "reconnected on 1 of the 1 communication failures"), cutDone) << notices();
        // No run index or image of chosen runs is asked for (the device has none of a
        // trimmed image); the person is told once why the whole data set comes.
        int told = 0;
        for (const auto &n : in.host().notices())
            told += contains(n.text, kWholeOnly);
        EXPECT_EQ(told, 1) << notices();
        EXPECT_EQ(leftovers(), 0);
        ASSERT_EQ(device.failures(), "");
    }
    char joined[1024] = "";
    ASSERT_EQ(PQemMain->DoWUCConsolidate(nullptr, in.path("card").c_str(), joined), 1) << notices();
    EXPECT_TRUE(qemfixture::readAll(in.path("up.wud")) == qemfixture::readAll(joined))
        << "the upload is not the consolidation of the card's files";
}

// The last run's stop found the card out, or could not write it: the device left its card
// copy without that run, and the RAM disk no longer holds what was moved to the card.
// Neither is the data set. The upload refuses, saying what brings the copy up to date, and
// asks the device for nothing more: never a "completed" over a copy that lacks a run.
TEST_F(WudUpload, RemoteStorageCopyOutOfDateIsRefused) {
    const wudsets::RemoteSet set = wudsets::makeRemoteSet(in.path("joined.wud"));
    const uint32_t root = static_cast<uint32_t>(set.root.size());
    // The room of the last run's samples is on the card, its samples never reached it.
    std::string stale = set.root;
    stale.replace(root - 6000, 6000, std::string(6000, '\0'));
    fs::create_directories(in.path("card"));
    qemfixture::writeAll(in.path("card/wud00000.wuc"), stale);
    WudResponder r(in.path("card"), 4096);
    Status st;
    st.remoteStorage = 1;
    st.files = st.cardFiles = 1;
    st.copyCurrent = 0;
    qemfixture::RecordingMain shown;
    expectOpen();
    device.add(cp().expect("?").send(st.bytes()));
    device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
    // What the device would answer if asked: its consolidation and the copy as it is.
    FakeDevice::Script c = cp();
    WudResponder::consolidate(c, 0, root, {}, {});
    device.add(c);
    FakeDevice::Script stream = cp();
    r.stream(stream, 0, 0, root);
    device.add(stream);
    EXPECT_EQ(upload(), 0) << notices();
    EXPECT_TRUE(contains(notices(), "has not brought that PC Card copy of the data set up to date since the last "
                                    "test run (the PC Card was out of the Vesk or could not be written)"))
        << notices();
    EXPECT_NE(shown.last(2), "KIV data file upload completed");
    EXPECT_FALSE(fs::exists(in.path("up.wud")));
    EXPECT_EQ(leftovers(), 0);
    // The node's open, the status and the data directory: no consolidation, no stream.
    EXPECT_EQ(device.sessions().size(), 3u);
}

// A set the PC has no room for is refused before a byte is streamed. A path with a drive
// letter keeps the system's text; a Linux path has none, and the whole text names its folder.
TEST_F(WudUpload, TooLittleFreeSpaceIsRefusedWithTheWholeText) {
    const CardSet s = wudsets::makeCardSet();
    uint64_t total = s.rootLength;
    for (uint32_t r : s.required)
        total += r;
    static uint64_t freeBytes;
    freeBytes = total - 1;
    const std::string counts = ">.\n\n  Bytes Avail = " + WUD_CommaBytes(total - 1) +
                               "\n  Bytes Req'd = " + WUD_CommaBytes(total) + "\n\nThe file transfer has been aborted!";
    const struct {
        std::string path;
        std::string told;
    } cases[] = {
        {"d:\\data\\up.wud", "Insufficient free disk space on drive <d:" + counts},
        {in.path("up.wud"), "Insufficient free disk space in the folder <" + in.dir() + counts},
    };
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery([](const char *, uint64_t *bytes) {
        *bytes = freeBytes;
        return 1;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        expectOpen();
        expectPrelude(s, Status{}, s.required);
        EXPECT_EQ(upload({3}, c.path), 0);
        EXPECT_TRUE(contains(notices(), c.told)) << notices();
        EXPECT_FALSE(fs::exists(in.path("up.wud")));
        EXPECT_EQ(leftovers(), 0);
        EXPECT_EQ(device.failures(), "");
    }
    SetPCFreeSpaceQuery(real);
}

TEST_F(WudUpload, RefusalsSendNoUpload) {
    // Remote RAM disk storage with the root as the only card file, as changed.
    const auto remoteOnly = [](void (*change)(Status &)) {
        Status s;
        s.remoteStorage = 1;
        s.files = s.cardFiles = 1;
        change(s);
        return s;
    };
    const char *kNoRoot = "cannot find that file on its PC Card. The whole data set cannot be uploaded.";
    const char *kDamaged =
        "marked that PC Card copy of the data set as damaged. The whole data set cannot be uploaded.";
    const char *kStale = "has not brought that PC Card copy of the data set up to date since the last test run";
    struct Case {
        const char *what;
        Status st;
        bool listing;
        std::string firstName;
        const char *notice;
    } cases[] = {
        {"run in progress", [] { Status s; s.run = 1; return s; }(), false, "", "test run or preview is in progress"},
        {"preview", [] { Status s; s.preview = 1; return s; }(), false, "", "test run or preview is in progress"},
        {"remote control", [] { Status s; s.remote = 1; return s; }(), false, "", "suspend the remote control"},
        {"card not the test's", [] { Status s; s.verified = 0; return s; }(), false, "", "not inserted in the Vesk"},
        {"no data file", Status{}, true, "", "There is no data file to upload."},
        {"not a data set", Status{}, true, "test.qem", "There is no Wud data file to Upload!"},
        {"card files gone", [] { Status s; s.cardFiles = 0; return s; }(), true, "test.wud",
         "None of the 5 PC Card component data files"},
        // With remote RAM disk storage the card's root file alone holds the older runs.
        {"remote storage, card not the test's", remoteOnly([](Status &s) { s.verified = 0; }), false, "",
         "not inserted in the Vesk"},
        {"remote storage, card root gone", remoteOnly([](Status &s) { s.cardFiles = 0; }), true, "test.wud", kNoRoot},
        {"remote storage, card check failed", remoteOnly([](Status &s) { s.checkFailed = 1; }), true, "test.wud",
         kNoRoot},
        {"remote storage, card copy damaged", remoteOnly([](Status &s) { s.damaged = 1; }), true, "test.wud",
         kDamaged},
        {"remote storage with card files, copy damaged",
         [] { Status s; s.remoteStorage = 1, s.damaged = 1; return s; }(), true, "test.wud", kDamaged},
        {"remote storage with card files, copy out of date",
         [] { Status s; s.remoteStorage = 1, s.copyCurrent = 0; return s; }(), true, "test.wud", kStale},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectOpen();
        device.add(cp().expect("?").send(c.st.bytes()));
        if (c.listing) {
            const std::string list = c.firstName.empty() ? cstr("") : cstr(c.firstName) + cstr("");
            device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(list));
        }
        EXPECT_EQ(upload(), 0);
        EXPECT_TRUE(contains(notices(), c.notice)) << notices();
        EXPECT_FALSE(fs::exists(in.path("up.wud")));
    }
    // No test initialised on the device: nothing to upload.
    in.host().clearRecords();
    expectOpen();
    device.add(cp().expect("?").send(Status{}.bytes()));
    device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("")));
    EXPECT_EQ(PQemMain->DoUpload(nullptr, in.path("up.wud").c_str()), 0);
    EXPECT_TRUE(contains(notices(), "There is no data file to upload.")) << notices();
    EXPECT_FALSE(fs::exists(in.path("up.wud")));
    EXPECT_EQ(PQemMain->DoUpload(nullptr, nullptr), 0);
    EXPECT_EQ(PQemMain->DoUpload_Main(nullptr, nullptr, 0, 1, nullptr), 0);
}

// A data-set request the device ends the link on: a device that goes on and tells of
// BadRequest refused it, and the upload says so, naming the request, and neither a
// corrupt data set nor a device that reset; a device that did reset keeps those texts.
TEST_F(WudUpload, RefusedRequestIsToldAsTheRefusalNotAReset) {
    const CardSet s = wudsets::makeCardSet();
    const uint32_t kBadRequest = 1u << 4, kWarmBoot = 1u << 10;
    struct Case {
        const char *what;
        uint8_t refused; // the 'u' request the device ends the link on
        uint32_t flags;  // what the status read then finds
        const char *request;
    } cases[] = {
        {"run index", 4, kBadRequest, "the run index of its data set"},
        {"consolidation", 1, kBadRequest, "the PC Card component file sizes its data set expects"},
        {"run index, device reset", 4, kBadRequest | kWarmBoot, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectOpen();
        device.add(cp().expect("?").send(Status{}.bytes()));
        device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test.wud") + cstr("")));
        FakeDevice::Script cons = cp();
        if (c.refused == 1) {
            cons.expect(u8('u') + u8(1)).cut();
        } else {
            WudResponder::consolidate(cons, 0, s.rootLength, s.required, s.endWord);
            WudResponder::fileStat(cons, s.required);
            device.add(cons);
            cons = cp();
            cons.expect(u8('u') + u8(4)).cut();
        }
        device.add(cons);
        Status after;
        after.flags = c.flags;
        device.add(cp().expect("?").send(after.bytes()));
        EXPECT_EQ(upload(), 0);
        const std::string told = notices();
        if (c.request != nullptr) {
            EXPECT_TRUE(contains(told, "refused the request for ")) << told;
            EXPECT_TRUE(contains(told, std::string("]]>") + c.request + ". The unit did not reset")) << told;
            for (const char *not_told : {"read error", "The Vesk has reset", "WarmBoot flag not set", " BadRequest",
                                         "corrupt data links", "component files are long"})
                EXPECT_FALSE(contains(told, not_told)) << not_told << "\n" << told;
        } else {
            EXPECT_FALSE(contains(told, "refused the request")) << told;
            EXPECT_TRUE(contains(told, "Communications I/O link read")) << told;
            EXPECT_TRUE(contains(told, "The Vesk has reset on an error")) << told;
            EXPECT_TRUE(contains(told, " BadRequest")) << told;
        }
        EXPECT_FALSE(fs::exists(in.path("up.wud")));
    }
}

// A document whose engineer picks the runs and the name style, and answers the question
// for the other nodes, as the windowed program's dialogs do.
class ChoosingMain : public qemfixture::RecordingMain {
public:
    TWudUploadChoice choice{1, 1, 0, 0, nullptr};
    std::vector<uint32_t> runs;
    int32_t go = 1;
    std::string devicePath;
    uint32_t offeredRuns = 0, offeredCardFiles = 0;
    std::vector<uint32_t> offeredCardBytes;

protected:
    int32_t ChooseUploadRuns(void *, const TWudRunList &list, TWudUploadChoice *c) override {
        offeredRuns = list.count;
        offeredCardFiles = list.cardFiles;
        offeredCardBytes.assign(list.cardBytes, list.cardBytes + list.cardFiles);
        c->allRuns = choice.allRuns;
        c->withHead = choice.withHead;
        c->underscores = choice.underscores;
        c->count = static_cast<uint32_t>(runs.size());
        std::copy(runs.begin(), runs.end(), c->runs);
        return go;
    }
    int32_t ChooseUploadPath(void *, const char *device, char *) override {
        devicePath = device;
        return 1;
    }
};

// Three runs over the card set: run 1 holds files 1-3, run 2 files 4-5, run 3 none.
Runs threeRuns(uint32_t image) { return {0, image - 90, {1, 2, 3}, {40, 20, 30}, {1, 4, 0}, {3, 2, 0}}; }

// Chosen runs come as the device's temporary image of them followed by their own card
// files; the image is removed again on every path once the device made it.
TEST_F(WudUpload, SelectedRunsComeAsTheDevicesImageAndTheirCardFiles) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    const Runs runs = threeRuns(s.rootLength);
    const std::string temp = "/tmp/wud00000.wuc";
    struct Case {
        const char *what;
        std::vector<uint32_t> chosen;
        int32_t withHead, underscores;
        uint32_t status;     // the device's answer to the image request
        int32_t sizeSkew;    // the image's size against the expected one
        uint32_t nodeCount;  // of the test
        const char *suffix;  // on the file name; nullptr: no file
        const char *notice;
    } cases[] = {
        {"run 2 with the head", {1}, 1, 1, 0, 0, 1, "_run_2", nullptr},
        {"runs 1-2 without the head, spaces", {0, 1}, 0, 0, 0, 0, 1, " (runs 1_2)", nullptr},
        {"run 3 of node 2 of 3, underscores", {2}, 1, 1, 0, 0, 3, "_2_of_3_run_3", nullptr},
        {"run 1 of node 2 of 3, spaces", {0}, 1, 0, 0, 0, 3, " (2 of 3) (run 1)", nullptr},
        {"the device refuses the range", {1}, 1, 0, 2, 0, 1, nullptr, "(error code = 2)"},
        {"the image has another size", {1}, 1, 0, 0, 1, 1, nullptr, "(error code = -1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChoosingMain doc;
        doc.choice = {0, c.withHead, c.underscores, 0, nullptr};
        doc.runs = c.chosen;
        uint32_t image = c.withHead ? runs.head : 184;
        uint32_t firstFile = 0, files = 0;
        for (uint32_t k : c.chosen) {
            image += runs.bytes[k];
            if (runs.count[k] > 0 && files == 0)
                firstFile = runs.first[k];
            files += runs.count[k];
        }
        std::string imageBytes(image, '\0');
        for (uint32_t i = 0; i < image; ++i)
            imageBytes[i] = static_cast<char>('a' + i % 23);
        expectOpen();
        expectPrelude(s, Status{}, s.required, &runs);
        FakeDevice::Script stream = cp();
        const uint16_t firstRun = runs.numbers[c.chosen.front()], lastRun = runs.numbers[c.chosen.back()];
        WudResponder::tempImage(stream, c.withHead, firstRun, lastRun, c.status, image + c.sizeSkew, temp);
        std::string want;
        if (c.status == 0 && c.sizeSkew == 0) {
            r.streamBytes(stream, temp, imageBytes, 0, image);
            want = imageBytes;
        }
        if (c.status == 0)
            WudResponder::dropImage(stream, temp);
        if (c.suffix != nullptr)
            for (uint32_t i = firstFile; i < firstFile + files; ++i) {
                r.stream(stream, i, 0, s.required[i - 1]);
                want += s.files[i - 1];
            }
        device.add(stream);
        in.host().clearRecords();
        ASSERT_TRUE(doc.OpenNetwork());
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("up").c_str());
        const int32_t result = doc.DoUpload_Main(nullptr, nullptr, 1, c.nodeCount, path);
        doc.CloseNetwork();
        EXPECT_EQ(doc.offeredRuns, 3u);
        EXPECT_EQ(doc.offeredCardBytes, s.required);
        EXPECT_EQ(doc.devicePath, "\\data\\test.wud");
        if (c.suffix != nullptr) {
            EXPECT_EQ(result, 1) << notices();
            EXPECT_EQ(std::string(path), in.path("up") + c.suffix);
            EXPECT_EQ(qemfixture::readAll(path), want);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(contains(notices(), c.notice)) << notices();
            EXPECT_TRUE(contains(notices(), "Could not create a temporary RAM disk file image")) << notices();
            EXPECT_FALSE(fs::exists(path));
        }
        ASSERT_EQ(device.failures(), "");
        for (auto &e : fs::directory_iterator(in.dir()))
            if (e.path().filename().string().rfind("up", 0) == 0)
                fs::remove(e.path());
    }
}

// A cut in the image's stream is resumed like any other file, and the image is still
// removed after a cancelled upload; the engineer's No and a device index naming card files
// it never reported upload nothing.
TEST_F(WudUpload, SelectedRunsFailuresLeaveNoImageAndNoFile) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    WudResponder r(in.path("card"), 4096);
    const std::string temp = "/tmp/wud00000.wuc";
    const Runs runs = threeRuns(s.rootLength);
    const uint32_t image = runs.head + 20;
    const std::string imageBytes(image, 'i');

    // Cut 100 bytes into the image: reconnected, resumed, complete.
    {
        ChoosingMain doc;
        doc.choice = {0, 1, 0, 0, nullptr};
        doc.runs = {1};
        expectOpen();
        expectPrelude(s, Status{}, s.required, &runs);
        FakeDevice::Script first = cp();
        WudResponder::tempImage(first, 1, 2, 2, 0, image, temp);
        uint64_t cut = 100;
        ASSERT_FALSE(r.streamBytes(first, temp, imageBytes, 0, image, &cut));
        device.add(first);
        expectOpen();
        FakeDevice::Script again = cp();
        r.streamBytes(again, temp, imageBytes, r.resumeAt(0, image, 100), image);
        WudResponder::dropImage(again, temp);
        for (uint32_t i = 4; i <= 5; ++i)
            r.stream(again, i, 0, s.required[i - 1]);
        device.add(again);
        in.host().clearRecords();
        ASSERT_TRUE(doc.OpenNetwork());
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("cut.wud").c_str());
        EXPECT_EQ(doc.DoUpload_Main(nullptr, nullptr, 0, 1, path), 1) << notices();
        doc.CloseNetwork();
        EXPECT_EQ(qemfixture::readAll(path), imageBytes + s.files[3] + s.files[4]);
        ASSERT_EQ(device.failures(), "");
    }
    struct Case {
        const char *what;
        int32_t go;
        Runs runs;
        const char *notice;
    } cases[] = {
        {"the engineer cancels", 0, runs, nullptr},
        {"a run's card files lie past the card's", 1, [&] { Runs x = runs; x.first[1] = 5; return x; }(),
         "corrupt data links"},
        {"a run's first card file is 0", 1, [&] { Runs x = runs; x.first[1] = 0; return x; }(), "corrupt data links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChoosingMain doc;
        doc.choice = {0, 1, 0, 0, nullptr};
        doc.runs = {1};
        doc.go = c.go;
        expectOpen();
        expectPrelude(s, Status{}, s.required, &c.runs);
        in.host().clearRecords();
        ASSERT_TRUE(doc.OpenNetwork());
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("no.wud").c_str());
        EXPECT_EQ(doc.DoUpload_Main(nullptr, nullptr, 0, 1, path), 0);
        doc.CloseNetwork();
        if (c.notice != nullptr) {
            EXPECT_TRUE(contains(notices(), c.notice)) << notices();
        }
        EXPECT_TRUE(doc.devicePath.empty());
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(device.failures(), "");
    }
}

// No run chosen: the image request has no way to name an empty range (0 to 0 is every
// run), so the keywords alone ask nothing of the device, offer no file and make none.
TEST_F(WudUpload, NoRunChosenAsksTheDeviceForNoImage) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(in.path("card"));
    const Runs runs = threeRuns(s.rootLength);
    for (const int32_t withHead : {1, 0}) {
        SCOPED_TRACE(withHead);
        ChoosingMain doc;
        doc.choice = {0, withHead, 1, 0, nullptr};
        doc.runs = {};
        expectOpen();
        expectPrelude(s, Status{}, s.required, &runs);
        in.host().clearRecords();
        ASSERT_TRUE(doc.OpenNetwork());
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("kw.wud").c_str());
        EXPECT_EQ(doc.DoUpload_Main(nullptr, nullptr, 0, 1, path), 0);
        doc.CloseNetwork();
        EXPECT_TRUE(contains(notices(), "Could not create a temporary RAM disk file image")) << notices();
        EXPECT_TRUE(contains(notices(), "(error code = -1)")) << notices();
        EXPECT_TRUE(doc.devicePath.empty());
        EXPECT_EQ(std::string(path), in.path("kw.wud"));
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(device.failures(), "");
    }
}

}  // namespace wudupload_test

namespace wudupload_test {

// A test initialised on three nodes, each a fake device of its own with its own RAM-disk
// data set; the preferred node is the second in the test's list.
class NodesUpload : public ::testing::Test {
protected:
    static constexpr int kNodes = 3;
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        in.host().lockNetwork(nullptr);
        IopSetTestPort(devices[0].port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.3");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
        for (int k = 0; k < kNodes; ++k) {
            sets[k] = wudsets::makeRamSet();
            sets[k][sets[k].size() - 1] = static_cast<char>('1' + k);
        }
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        for (const FakeDevice &d : devices)
            EXPECT_EQ(d.failures(), "");
    }
    static std::string dataName(int k) { return "test_" + std::to_string(k + 1) + "_3.wud"; }
    // The node list the preferred device keeps of the initialised test.
    void nodeList(int k) {
        FakeDevice &d = devices[k];
        std::string text = "[Main]\nNumNetNodes=3\n\n";
        for (int k = 0; k < kNodes; ++k)
            text += "[NetNode_" + std::to_string(k + 1) + "]\nNodeName=127.0.0." + std::to_string(k + 2) +
                    "\nNodeType=" + (k == 0 ? "3" : "2") + "\nConnectTimeout=10\nSockBufsize=61440\n\n";
        std::string parms(KIV_RUNPARMS_SIZE, '\0');
        parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(1000));
        parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(static_cast<uint32_t>(text.size())));
        parms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, u32(static_cast<uint32_t>(text.size())));
        add(d, cp().expect("?").send(ramStatus().bytes()));
        add(d, ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr(dataName(1)) + cstr("")));
        add(d, cp()
                  .expect("P" + u8(1))
                  .send(parms)
                  .expect("M" + u8(1) + u32(static_cast<uint32_t>(text.size())) + u32(1000))
                  .send(text));
    }
    // Queues a script and counts it, so that a test can wait for every one to be played.
    void add(FakeDevice &d, const FakeDevice::Script &script) {
        d.add(script);
        ++added[&d - devices];
    }
    // Opens the node's link: answered, or cut at once.
    void open(int k, bool opens) {
        add(devices[k], opens ? cp().expect("N" + u8(1)).send(nvBlock()) : cp().expect("N" + u8(1)).cut());
    }
    static Status ramStatus() {
        Status st;
        st.pcm = 0;
        st.files = st.cardFiles = 0;
        return st;
    }
    // One node's upload of its RAM-disk data set, whole.
    void upload(int k) {
        FakeDevice &d = devices[k];
        const uint32_t size = static_cast<uint32_t>(sets[k].size());
        add(d, cp().expect("?").send(ramStatus().bytes()));
        add(d, ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr(dataName(k)) + cstr("")));
        FakeDevice::Script runs = cp();
        const Runs r = agreeingRuns(size, 0);
        add(d, WudResponder::runInfo(runs, r.bad, r.head, r.numbers, r.bytes, r.first, r.count));
        FakeDevice::Script sizeOnly = ft();
        add(d, WudResponder::deviceFileSize(sizeOnly, "\\data\\" + dataName(k), size));
        FakeDevice::Script copy = ft();
        add(d, responder.deviceFile(copy, "\\data\\" + dataName(k), sets[k]));
        add(d, cp().expect("?").send(ramStatus().bytes()));
    }
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }

    Instance in;
    FakeDevice devices[kNodes] = {{"127.0.0.2", 0}, {"127.0.0.3", devices[0].port()}, {"127.0.0.4", devices[0].port()}};
    SteppedClock clock{std::vector<const FakeDevice *>{&devices[0], &devices[1], &devices[2]}};
    WudResponder responder{"none", 4096};
    std::string sets[kNodes];
    size_t added[kNodes] = {};
};

// The engineer's answer for the other nodes, and what each node's upload was told.
class NodesMain : public qemfixture::RecordingMain {
public:
    int32_t answer = 0;
    std::vector<uint32_t> asked;

protected:
    int32_t AskUploadOtherNodes(uint32_t others) override {
        asked.push_back(others);
        return answer;
    }
};

// The node the device names is uploaded first under its node's suffix; on Yes each other
// node of the test follows in the list's order, over its own link and into its own file,
// and a node that cannot be opened is passed over.
TEST_F(NodesUpload, TheOtherNodesFollowInListOrderOnYes) {
    const struct Case {
        const char *what;
        int32_t answer;
        bool firstOpens;  // the list's first node, the other nodes' first
        std::vector<int> uploaded;
    } cases[] = {
        {"Yes", 1, true, {1, 0, 2}},
        {"No", 0, true, {1}},
        {"Yes, the first node does not open", 1, false, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(1, true);
        nodeList(1);
        upload(1);
        if (c.answer) {
            open(0, c.firstOpens);
            if (c.firstOpens)
                upload(0);
            open(2, true);
            upload(2);
        }
        NodesMain doc;
        doc.answer = c.answer;
        in.host().clearRecords();
        EXPECT_EQ(doc.DoUpload(nullptr, in.path("up").c_str()), 1) << notices();
        EXPECT_EQ(doc.asked, std::vector<uint32_t>{2});
        for (int k = 0; k < kNodes; ++k) {
            const std::string file = in.path("up (" + std::to_string(k + 1) + " of 3)");
            const bool wanted = std::find(c.uploaded.begin(), c.uploaded.end(), k) != c.uploaded.end();
            EXPECT_EQ(fs::exists(file), wanted) << file;
            if (wanted) {
                EXPECT_EQ(qemfixture::readAll(file), sets[k]) << file;
            }
            fs::remove(file);
        }
        // Every node's device played all it was given, and nothing else was asked of it.
        for (int k = 0; k < kNodes; ++k) {
            EXPECT_TRUE(devices[k].wait_sessions(added[k])) << k;
            EXPECT_EQ(devices[k].failures(), "") << k;
        }
    }
}

}  // namespace wudupload_test
