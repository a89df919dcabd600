// The board list and the board queries against the fake device, with the fake module
// library's board types reading the rest of each reply.
#include "link_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "hardtable.h"
#include "kivboards.h"

namespace linktest {
namespace hardquery_test {

const char *const kTypes[] = {"MS_MPB",   "MS_DIO",    "MS_UDB",    "MS_HILEV",  "MS_LOLEV", "MS_ISOTC",
                              "MS_STDTC", "MS_VBUS",   "MS_DIOVBB", "MS_CATPCM", "MS_CATECM", "MS_MPBSER",
                              "MS_DIOGPS", "MS_MDI",   "MS_BRIDGE", "VL_PWR",   "MS_HLSS"};

// Loads the fake module library, drains its trace, registers every type in kTypes and opens a
// temporary log. TearDown frees the ID list and the kind array that the queries allocate, then
// releases the table before closing the library.
class HardQuery : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        lib = dlopen(QEMFAKEHARD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        takeTrace = reinterpret_cast<int32_t (*)(intptr_t, intptr_t)>(dlsym(lib, "FAKE_MSTakeTrace"));
        ASSERT_NE(takeTrace, nullptr);
        // Draining here drops any calls made before the test, so the first trace() a test takes
        // sees only its own calls.
        trace();
        hw = std::make_unique<HardTable>(shared.get());
        for (const char *t : kTypes)
            hw->registerType(t);
        log = tmpfile();
        ASSERT_NE(log, nullptr);
    }
    void TearDown() override {
        TStrListDest(&ids);
        free(kinds);
        if (log != nullptr) fclose(log);
        hw.reset();
        if (lib != nullptr) dlclose(lib);
        LinkTest::TearDown();
    }
    // Returns the 'ID:Operation;' calls the library has recorded since the last take. Taking the
    // trace empties it, as the identical expectation on every pass of the firmware loop shows.
    std::string trace() {
        char buffer[1024];
        takeTrace(reinterpret_cast<intptr_t>(buffer), sizeof buffer);
        return buffer;
    }
    // Flushes and rewinds, so everything written through the FILE so far is read back from the
    // start.
    std::string logText() {
        fflush(log);
        rewind(log);
        std::string out;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, log)) > 0)
            out.append(buffer, n);
        return out;
    }
    // A zeroed board record with only its ID and shared block set, which is the state that each
    // board query in these tests starts from.
    _genhard board(const char *id) {
        _genhard b{};
        snprintf(b.BoardID, sizeof b.BoardID, "%s", id);
        b.Shared = shared.get();
        return b;
    }
    // The head of an 'H' reply.
    static std::string head(const char *model, const char *version, const char *serial) {
        return cstr(model) + cstr(version) + cstr(serial);
    }

    void *lib = nullptr;
    int32_t (*takeTrace)(intptr_t, intptr_t) = nullptr;
    std::unique_ptr<HardTable> hw;
    _tstrList *ids = nullptr;
    uint8_t *kinds = nullptr;
    FILE *log = nullptr;
};

// A 'Q' reply lists IDs up to an empty string and then gives one kind byte per ID. The second 'Q'
// reply is empty, which gives a null list and a null kind array. The 'o' reply lists IDs with no
// kind bytes.
TEST_F(HardQuery, BoardListAndKinds) {
    control(cp()
                .expect("Q")
                .send(cstr("MPB1") + cstr("HSS2") + cstr("") + u8(0) + u8(9))
                .expect("Q")
                .send(cstr(""))
                .expect("o")
                .send(cstr("LLB1") + cstr("BRG3") + cstr("")));
    EXPECT_EQ(QueryKIVHardList(comm(), &ids, &kinds), 1);
    EXPECT_EQ(texts(ids), (std::vector<std::string>{"MPB1", "HSS2"}));
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds[0], 0);
    EXPECT_EQ(kinds[1], 9);
    free(kinds);
    TStrListDest(&ids);
    // A sentinel, so the test can tell that the call itself wrote null rather than leaving the
    // pointer as it was.
    kinds = reinterpret_cast<uint8_t *>(0x1);
    // No boards: an empty list and no array.
    EXPECT_EQ(QueryKIVHardList(comm(), &ids, &kinds), 1);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(kinds, nullptr);
    EXPECT_EQ(QueryKIVAOHardList(comm(), &ids), 1);
    EXPECT_EQ(texts(ids), (std::vector<std::string>{"LLB1", "BRG3"}));
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The reply has two IDs but only one kind byte before the cut. The call fails, the kind array it
// began is freed and nulled, and the close status is non-zero.
TEST_F(HardQuery, BoardListCutInTheKindBytesFreesTheArray) {
    control(cp().expect("Q").send(cstr("A") + cstr("B") + cstr("") + u8(0)).cut());
    EXPECT_EQ(QueryKIVHardList(comm(), &ids, &kinds), 0);
    EXPECT_EQ(kinds, nullptr);
    EXPECT_NE(ControlLinkClose(shared.get()), 0u);
}

// Thirty-three IDs are more than the list accepts. The call fails as a read error, with close
// status 1, and still leaves no kind array.
TEST_F(HardQuery, MoreBoardsThanSlotsIsAReadError) {
    std::string reply;
    for (int i = 0; i < 33; ++i)
        reply += cstr("B" + std::to_string(i));
    control(cp().expect("Q").send(reply + cstr("")).stall());
    EXPECT_EQ(QueryKIVHardList(comm(), &ids, &kinds), 0);
    EXPECT_EQ(kinds, nullptr);
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

struct FirmwareCase {
    const char *model;
    const char *version;
    const char *rest; // the kind's own part of the reply: W a word, T a text
    bool passes;
};

TEST_F(HardQuery, FirmwareChecksByModel) {
    const FirmwareCase cases[] = {
        {"MPBQX01", "v4.8", "WTTT", true},      {"MPBVL01", "v4.80", "WTTT", false},
        {"MPBQX01", "v4.9", "WTTT", false},     {"ITBQX01", "v1.4", "WWW", true},
        {"ITBQX01", "v1.2", "WWW", false},      {"ITBQX01", "v2.3", "WWW", false},
        {"VBBQX01", "v4.10", "W", true},        {"VBBQX01", "v4.1", "W", false},
        {"VBBQX01", "v5.0", "W", true},         {"VBBQX01", "v4.x", "W", false},
        {"DIOQX01", "anything", "WWTTWWWWWW", true}, {"HLBQX01", "n/a", "WW", true},
        {"UDBQX01", "v1.0ir7", "WWWTT", true},  {"UDBQX01", "v1.0ir8", "WWWTT", false},
        {"MDIQX01", "v3.0", "", false},         {"PWRVL01", "v2.2", "", true},
    };
    // Builds a kind's own fields: each W becomes a 16-bit word of 3 and each T becomes the text
    // "t".
    auto rest = [](const char *fields) {
        std::string out;
        for (const char *f = fields; *f != '\0'; ++f)
            out += *f == 'W' ? u16(3) : cstr("t");
        return out;
    };
    // All the replies are queued in one script up front, in the same order as the loop's queries.
    auto script = cp();
    for (const FirmwareCase &c : cases)
        script.expect("H" + cstr("B1")).send(head(c.model, c.version, "SN9") + rest(c.rest));
    control(script);
    for (const FirmwareCase &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.version);
        host.clearRecords();
        _genhard b = board("B1");
        EXPECT_EQ(QueryHardBoard(comm(), &b, 1, nullptr, nullptr), 1);
        EXPECT_EQ(host.notices().size(), c.passes ? 0u : 1u);
        EXPECT_EQ(b.ModuleLoaded, 1);
        EXPECT_STREQ(b.CodeVersion, c.version);
        EXPECT_STREQ(b.SerialNum, "SN9");
        EXPECT_EQ(trace(), "B1:Init;B1:KIVLoad;");
    }
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// With a log and a step counter, each failed check writes one numbered entry and advances the
// counter, so five boards give steps 1 to 5. The wording of each entry depends on the model, and
// each failure also raises a notice.
TEST_F(HardQuery, FailedChecksAreNumberedInTheLog) {
    // Zero words fill the model-specific part of every reply.
    const std::string w = u16(0);
    control(cp()
                .expect("H" + cstr("IT1"))
                .send(head("ITBQX01", "v1.0", "S1") + w + w + w)
                .expect("H" + cstr("CT1"))
                .send(head("CTPVL01", "v1.2", "S2") + w)
                .expect("H" + cstr("CT2"))
                .send(head("CTPQX01", "v2.0", "S3") + w)
                .expect("H" + cstr("BR1"))
                .send(head("BRGQX01", "v1.0", "S4") + w + w + w)
                .expect("H" + cstr("MD1"))
                .send(head("MDIQX01", "v1.0", "S5")));
    int step = 0;
    for (const char *id : {"IT1", "CT1", "CT2", "BR1", "MD1"}) {
        _genhard b = board(id);
        EXPECT_EQ(QueryHardBoard(comm(), &b, 1, log, &step), 1);
    }
    EXPECT_EQ(step, 5);
    EXPECT_EQ(logText(),
              "Step #1. Board ID <IT1> [SN=S1] : To update the firmware from <v1.0> to <v1.3>, perform the following 2 "
              "ordered steps.\na) Update the firmware to <v1.1> using the file "
              "<Vesk/ITB_V1_1.upgrade_from_V1_0.efd>.\nb) Update the firmware to <v1.3> using the file "
              "<Vesk/ITB_V1_3.efd>.\n\n"
              "Step #2. Board ID <CT1> [SN=S2] : To update the firmware from <v1.2> to <v2.2>, the QXCAT board must "
              "be returned to Kelto for factory programming.\n\n"
              "Step #3. Board ID <CT2> [SN=S3] : To update the firmware from <v2.0> to <v2.2>, contact Kelto "
              "Customer Service for instructions.\n\n"
              "<[[TEXT_STD_FIRMUPDATELOG]]>Step #4. Board ID <BR1> [SN=S4] : Update firmware from <v1.0> to <v1.1> "
              "using file <Vesk/BRG_V1_1.efd>.\n\n"
              "<[[TEXT_STD_FIRMUPDATELOG]]>Step #5. Board ID <MD1> [SN=S5] : Update firmware from <v1.0> to <v0.0> "
              "using file <<[[TEXT_NOFIRMFILEEXISTS]]>Firmware file does not exist - Contact Kelto!>.\n\n");
    ASSERT_EQ(host.notices().size(), 5u);
    EXPECT_EQ(host.notices()[0].text,
              "<[[TEXT_BADFIRMCODEVERS]]>The firmware version (v1.0) loaded on card (S1) is inconsistent with this "
              "QEM version.\n\nPlease proceed to update the firmware to the required version (v1.3).");
    EXPECT_EQ(types()[0], 0x101u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// A query with 0 as the third argument raises nothing. Once Paths[10] names a batch file, the
// notice is still recorded but not shown, and neither the log nor the step counter is touched.
TEST_F(HardQuery, QuietOrBatchQueriesNeitherWarnNorLog) {
    const std::string w = u16(0);
    control(cp()
                .expect("H" + cstr("IT1"))
                .send(head("ITBQX01", "v1.0", "S1") + w + w + w)
                .expect("H" + cstr("IT1"))
                .send(head("ITBQX01", "v1.0", "S1") + w + w + w));
    int step = 0;
    _genhard b = board("IT1");
    EXPECT_EQ(QueryHardBoard(comm(), &b, 0, log, &step), 1);
    EXPECT_TRUE(host.notices().empty());
    snprintf(shared->Paths[10], QEM_PATH_LEN, "%s", "/tmp/run.bat");
    EXPECT_EQ(QueryHardBoard(comm(), &b, 1, log, &step), 1);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(logText(), "");
    // The batch shows no box; its caller still learns of the old firmware.
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_FALSE(host.notices()[0].shown);
    EXPECT_EQ(host.notices()[0].text.rfind("<[[TEXT_BADFIRMCODEVERS]]>", 0), 0u) << host.notices()[0].text;
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// An unknown model fails the query before any type operation runs. A known model whose type is no
// longer registered also fails, leaving TypeIdx at -1 and the module unloaded.
TEST_F(HardQuery, UnknownModelAndMissingType) {
    control(cp()
                .expect("H" + cstr("X1"))
                .send(cstr("ZZZQX01")) // the rest would stay unread: the caller closes the sub-link
                .expect("H" + cstr("X2"))
                .send(head("HLBQX01", "n/a", "S")));
    _genhard b = board("X1");
    EXPECT_EQ(QueryHardBoard(comm(), &b, 1, nullptr, nullptr), 0);
    // Both the table and the shared pointer and count are emptied, so the lookup of the model's
    // type finds nothing.
    hw->modTable.clear(); // no registered types at all
    shared->HardMods = nullptr;
    shared->NumHardMods = 0;
    _genhard c = board("X2");
    EXPECT_EQ(QueryHardBoard(comm(), &c, 1, nullptr, nullptr), 0);
    EXPECT_EQ(c.TypeIdx, -1);
    EXPECT_EQ(c.ModuleLoaded, 0);
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].text,
              "<[[TEXT_BAD_HARDWARE_ID]]>Unknown hardware identifier type [ZZZQX01] returned from the KIV!");
    // The key's text is shared with the desktop program's library, whose file the host
    // loads last: the key and the module type are what this library controls.
    EXPECT_EQ(host.notices()[1].text.rfind("<[[TEXT_HARDUNAVAIL]]>", 0), 0u) << host.notices()[1].text;
    EXPECT_NE(host.notices()[1].text.find("MS_HILEV"), std::string::npos) << host.notices()[1].text;
    EXPECT_EQ(trace(), "");
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// A board query with no reply waits 15000 on the fixture clock, then fails with close status 4.
TEST_F(HardQuery, BoardReplyThatNeverComesIsStatus4) {
    control(cp().expect("H" + cstr("B1")).stall());
    _genhard b = board("B1");
    const uint32_t start = clock.now();
    EXPECT_EQ(QueryHardBoard(comm(), &b, 1, nullptr, nullptr), 0);
    EXPECT_EQ(clock.now() - start, 15000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

using HardQueryDeath = HardQuery;

// Closing the library removes the type's operations, and the query then ends the process. The
// threadsafe style runs the block in a freshly started copy of the test program.
TEST_F(HardQueryDeath, MissingModuleOperationEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            control(cp().expect("H" + cstr("B1")).send(head("MPBQX01", "v4.8", "S")));
            // Without the library nobody defines the type's operations.
            dlclose(lib);
            lib = nullptr;
            _genhard b = board("B1");
            QueryHardBoard(comm(), &b, 1, nullptr, nullptr);
        },
        "");
}

// A first byte of 0 means there is no data: present becomes 0 and the buffer is left untouched. A
// first byte of 1 is followed by the data, which fills the four-byte buffer.
TEST_F(HardQuery, CharacterizationData) {
    control(cp().expect("h" + cstr("LLB1")).send(u8(0)).expect("h" + cstr("LLB1")).send(u8(1) + "abcd"));
    _genhard b = board("LLB1");
    uint8_t present = 7;
    char buffer[4] = {'z', 'z', 'z', 'z'};
    EXPECT_EQ(QueryHardCharData(comm(), &b, &present, buffer, sizeof buffer), 1);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(QueryHardCharData(comm(), &b, &present, buffer, sizeof buffer), 1);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The plain board is queried alone with 'H' and the smart board through the combined 'j' request.
// The list keeps the IDs' order, each prefix comes from the matched type, and the trace shows the
// smart board loading in two parts. Destroying the list calls the type's destroy once per board.
TEST_F(HardQuery, ModuleListOfABoardAndASmartBoard) {
    auto destroyed = reinterpret_cast<int32_t (*)(void *)>(dlsym(lib, "FAKE_MSDestroyCount"));
    ASSERT_NE(destroyed, nullptr);
    std::string smartRequest = "j" + u8(9) + u8(1) + cstr("HSS2") + u32(0xFFFFu);
    for (int i = 1; i < 8; ++i)
        smartRequest += u32(0);
    control(cp()
                .expect("N" + u8(1))
                .send(nvBlock())
                .expect("H" + cstr("MPB1"))
                .send(head("MPBQX01", "v4.8", "S1") + u16(1) + cstr("a") + cstr("b") + cstr("c"))
                .expect(smartRequest + u8(0) + u8(1))
                .send(head("HLSQX01", "v1.10", "S2") + u16(0) + u16(0)));
    TStrListAdd(&ids, "MPB1");
    TStrListAdd(&ids, "HSS2");
    const uint8_t k[] = {0, 9};
    _genhard *list = nullptr;
    float rate = 0;
    EXPECT_EQ(QueryKIVHardModList(shared.get(), ids, k, &list, &rate, 1, nullptr, nullptr), 1);
    EXPECT_EQ(rate, 100000.0f);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->Next, nullptr);
    EXPECT_STREQ(list->Prefix, "MS_MPB");
    EXPECT_STREQ(list->Next->Prefix, "MS_HLSS");
    EXPECT_EQ(trace(), "MPB1:Init;MPB1:KIVLoad;HSS2:Init;HSS2:KIVLoad_1;HSS2:KIVLoad_2;");
    const int32_t before = destroyed(nullptr);
    DestKIVHardModList(&list);
    EXPECT_EQ(destroyed(nullptr), before + 2);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// Runs the set query over boards built from the given IDs, each with 0xFFFF in mask word 0.
// records outlives the call so that tests can inspect the filled boards, and the step counter
// carries the logged steps.
class SmartSet : public HardQuery {
protected:
    void query(const std::vector<const char *> &names, int expected) {
        _ptrList *boards = nullptr;
        _devList *devices = nullptr;
        records.clear();
        records.reserve(names.size());
        for (const char *n : names) {
            records.push_back(board(n));
            DevListAdd(&devices, n, 0, 0xFFFFu);
        }
        for (auto &r : records)
            PtrListAdd(&boards, &r);
        EXPECT_EQ(QuerySmartHardBoardSet(comm(), 1, 9, static_cast<int>(names.size()), devices, boards, 1, log, &step),
                  expected);
        PtrListDest(&boards);
        DevListDest(&devices);
    }
    // The expected request: kind 9, the board count, each board with its eight mask words, then
    // the two trailing bytes.
    static std::string request(const std::vector<const char *> &names) {
        std::string r = "j" + u8(9) + u8(static_cast<uint8_t>(names.size()));
        for (const char *n : names) {
            r += cstr(n) + u32(0xFFFFu);
            for (int i = 1; i < 8; ++i)
                r += u32(0);
        }
        return r + u8(0) + u8(1);
    }
    std::vector<_genhard> records;
    int step = 0;
};

// Every board runs its first load part before any board runs its second. The second board's older
// firmware adds one logged step, and its prefix shows it got its type.
TEST_F(SmartSet, EachFirstPartThenEachSecond) {
    const std::string part = u16(1) + u16(2);
    control(cp()
                .expect(request({"H1", "H2"}))
                .send(head("HLSQX01", "v1.10", "S1") + part + head("HLSVL01", "v1.0", "S2") + part));
    query({"H1", "H2"}, 1);
    EXPECT_EQ(trace(), "H1:Init;H1:KIVLoad_1;H2:Init;H2:KIVLoad_1;H1:KIVLoad_2;H2:KIVLoad_2;");
    EXPECT_EQ(step, 1);
    EXPECT_EQ(logText(), "<[[TEXT_STD_FIRMUPDATELOG]]>Step #1. Board ID <H2> [SN=S2] : Update firmware from <v1.0> to "
                         "<v1.1> using file <Vesk/HLS_LITE_V1_1.efd>.\n\n");
    EXPECT_STREQ(records[1].Prefix, "MS_HLSS");
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// When BAD1 fails its first part, no board runs a second part, H2 included, and the set returns 0.
TEST_F(SmartSet, AFailedFirstPartSkipsEverySecond) {
    const std::string part = u16(1) + u16(2);
    control(cp()
                .expect(request({"BAD1", "H2"}))
                .send(head("HLSQX01", "v1.10", "S1") + part + head("HLSQX01", "v1.10", "S2") + part));
    query({"BAD1", "H2"}, 0);
    EXPECT_EQ(trace(), "BAD1:Init;BAD1:KIVLoad_1;H2:Init;H2:KIVLoad_1;");
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// In a set query a model outside the smart type is unknown; the query fails with one notice before
// any operation runs.
TEST_F(SmartSet, AnotherModelIsUnknown) {
    control(cp().expect(request({"H1"})).send(head("HLBQX01", "n/a", "S1")));
    query({"H1"}, 0);
    EXPECT_EQ(trace(), "");
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              "<[[TEXT_BAD_HARDWARE_ID]]>Unknown hardware identifier type [HLBQX01] returned from the KIV!");
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// With no reply the set waits 25000 on the fixture clock, longer than a single board query's
// 15000, and then closes with status 4.
TEST_F(SmartSet, ReplyThatNeverComesIsStatus4) {
    control(cp().expect(request({"H1"})).stall());
    const uint32_t start = clock.now();
    query({"H1"}, 0);
    EXPECT_EQ(clock.now() - start, 25000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

}  // namespace hardquery_test
} // namespace linktest
