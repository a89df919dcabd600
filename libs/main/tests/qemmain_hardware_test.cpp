// The hardware list: listings, the comparison of two lists, taking over queried
// hardware, and the engineering change master lists.
#include <gtest/gtest.h>

#include <stdio.h>

#include "kivboards.h"
#include "qemfixture.h"
#include "qemupkeep.h"

using qemfixture::Instance;

namespace {

// Matches a fragment anywhere in the text, so checks of a notice or listing do not depend on the
// rest of its wording.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test starts with a loaded instance whose host is strict and whose batch path is set, and
// TearDown fails the test once for every question the host was asked without a scripted answer.
class Hardware : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        // A non-empty batch path is batch mode, in which the take-over asks nothing;
        // TakingOverQueriedHardware empties it for each case so that its questions are shown.
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "hard.bat");
    }
    void TearDown() override {
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // The fixture's board CON1 (SN 42.01, code 1.0, "board") on nodeA, and any more.
    int load(const std::string &mainExtra = "", const std::string &more = "", int boards = 1) {
        // For example, load("", kSecondBoard, 2) gives
        // "MasterSampleRate=100000\nNumHardItems=2\nNumNetNodes=1\n", so the count covers the
        // extra [HardItem_2] section passed in more.
        const std::string main = "MasterSampleRate=100000\nNumHardItems=" + std::to_string(boards) +
                                 "\nNumNetNodes=1\n" + mainExtra;
        return in.open("hard.qem", qemfixture::setup(main, qemfixture::node(1, "nodeA") + qemfixture::hardware() + more));
    }
    // A board as the query would report it.
    static _genhard *board(const char *id, const char *sn = "42.01", const char *code = "1.0", const char *parm = "board",
                           const char *node = "nodeA") {
        // calloc zeroes the record, so Next and every field not set below start as zero; chain
        // relies on the last board's Next staying null.
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        h->TypeIdx = 0;
        // Binds the record to the first hardware type in the shared table, the fixture type whose
        // init runs next.
        h->Prefix = SharedGlobal.HardMods[0].prefix;
        h->Shared = &SharedGlobal;
        // The type's init runs before ModRec is written; the parm string stored there is what the
        // "type's own compare" case changes.
        CallDLL(nullptr, "FXHARDInit", h);
        h->ModuleLoaded = 1;
        // The parm is cut to 64 bytes including the terminator.
        snprintf(static_cast<char *>(h->ModRec), 64, "%s", parm);
        snprintf(h->BoardID, sizeof h->BoardID, "%s", id);
        snprintf(h->NodeName, sizeof h->NodeName, "%s", node);
        snprintf(h->SerialNum, sizeof h->SerialNum, "%s", sn);
        snprintf(h->CodeVersion, sizeof h->CodeVersion, "%s", code);
        return h;
    }
    // Links the boards in the given order by keeping a pointer to the Next field still to be
    // filled; an empty list gives nullptr.
    static _genhard *chain(std::initializer_list<_genhard *> boards) {
        _genhard *head = nullptr, **tail = &head;
        for (_genhard *b : boards) {
            *tail = b;
            tail = &b->Next;
        }
        return head;
    }
    // The writer leaves the file position at the end, so the file is rewound before it is read
    // back in 4096-byte chunks.
    std::string listing(void (_TAPI_CHardModule::*writer)(FILE *)) {
        FILE *f = tmpfile();
        (PHardMod->*writer)(f);
        std::string out;
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
        return out;
    }
    Instance in;
};

// A second board CON2 with serial number 42.02, otherwise like the fixture's board; it is only
// counted when load is given boards = 2.
const std::string kSecondBoard =
    "[HardItem_2]\nPrefix=FXHARD\nNodeName=nodeA\nID=CON2\nCode=1.0\nSN=42.02\nFxParm=board\n\n";

// The loaded list is CON1 then CON2, and the comparison goes board by board: the same two boards
// in another order already differ.
TEST_F(Hardware, ListsDiffer) {
    ASSERT_EQ(load("", kSecondBoard, 2), 1) << in.log();
    struct Case {
        const char *name;
        _genhard *queried;
        int differ;
    } cases[] = {
        {"equal", chain({board("CON1"), board("CON2", "42.02")}), 0},
        {"another order", chain({board("CON2", "42.02"), board("CON1")}), 1},
        {"one board fewer", chain({board("CON1")}), 1},
        {"another serial number", chain({board("CON1", "42.99"), board("CON2", "42.02")}), 1},
        {"another code", chain({board("CON1", "42.01", "2.0"), board("CON2", "42.02")}), 1},
        {"the type's own compare", chain({board("CON1", "42.01", "1.0", "other"), board("CON2", "42.02")}), 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(PHardMod->HardListsDiffer(SharedGlobal.HardList, c.queried), c.differ) << c.name;
        // Only the queried list is freed after each case; SharedGlobal.HardList stays as loaded
        // for the next case.
        DestKIVHardModList(&c.queried);
    }
}

TEST_F(Hardware, TakingOverQueriedHardware) {
    struct Case {
        const char *name;
        std::string mainExtra, sections;
        float rate;
        const char *parm;
        int answer; // to the take-over question, -1 when none is asked
        int result, replaced;
        const char *told;
    } cases[] = {
        {"identical", "", "", 100000.0f, "board", -1, 1, 0, "identical to that defined in the setup"},
        {"other rate with a channel defined", "NumChanItems=1\n",
         "[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\nID_1=C1\nConnector=CON1.c01\nSampleRate=1000\n\n",
         98304.0f, "board", -1, 0, 0, "it cannot be changed"},
        {"other rate, nothing defined, Yes", "", "", 98304.0f, "board", 0, 1, 1, "Use current KIV hardware"},
        {"another board, No", "", "", 100000.0f, "other", 1, 0, 0, "Use current KIV hardware"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reloaded for every case because a Yes replaces SharedGlobal.HardList and the master
        // rate.
        ASSERT_EQ(load(c.mainExtra, c.sections), 1) << in.log();
        SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0'; // the boxes are shown
        // Clears the notices of the load, so that back() is the one from this take-over.
        in.host().clearRecords();
        // Answer 0 is taken as Yes and 1 as No, as the case names show; -1 scripts nothing, so any
        // question asked would be reported by TearDown.
        if (c.answer >= 0)
            in.host().scriptAnswers({c.answer});
        _genhard *before = SharedGlobal.HardList;
        _genhard *queried = board("CON1", "42.01", "1.0", c.parm);
        // Starts at -1 so that a call that never writes the flag fails both the 0 and the 1
        // expectation.
        int32_t replaced = -1;
        EXPECT_EQ(PHardMod->ConfirmKIVHardList(queried, c.rate, &replaced), c.result);
        EXPECT_EQ(replaced, c.replaced);
        // Every case ends with a notice, even the identical one, which is only told that nothing
        // differs.
        ASSERT_FALSE(in.host().notices().empty());
        EXPECT_TRUE(contains(in.host().notices().back().text, c.told)) << in.host().notices().back().text;
        // On replacement the queried records themselves become the setup's list and its rate
        // becomes the master rate; otherwise both stay as loaded.
        if (c.replaced) {
            EXPECT_EQ(SharedGlobal.HardList, queried);
            EXPECT_FLOAT_EQ(SharedGlobal.MasterSampleRate, c.rate);
        } else {
            EXPECT_EQ(SharedGlobal.HardList, before);
            EXPECT_FLOAT_EQ(SharedGlobal.MasterSampleRate, 100000.0f);
        }
        // One board either way, since the queried list also holds one board.
        EXPECT_EQ(SharedGlobal.NumHard, 1u);
    }
}

// The batch path from SetUp stays set: the other parm, which asks a question interactively, here
// replaces the list without a question or a notice.
TEST_F(Hardware, InBatchModeTheTakeOverAsksNothingAndProceeds) {
    ASSERT_EQ(load(), 1) << in.log();
    in.host().clearRecords();
    _genhard *queried = board("CON1", "42.01", "1.0", "other");
    int32_t replaced = 0;
    EXPECT_EQ(PHardMod->ConfirmKIVHardList(queried, 100000.0f, &replaced), 1);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(SharedGlobal.HardList, queried);
    EXPECT_TRUE(in.host().notices().empty());
}

// With no hardware defined the two queried boards, their count and the queried rate are taken
// without any notice.
TEST_F(Hardware, AnEmptySetupTakesTheQueriedListSilently) {
    PQemMain->FileInitNew();
    ASSERT_EQ(SharedGlobal.HardList, nullptr);
    in.host().clearRecords();
    _genhard *queried = chain({board("CON1"), board("CON2", "42.02")});
    int32_t replaced = 0;
    EXPECT_EQ(PHardMod->ConfirmKIVHardList(queried, 98304.0f, &replaced), 1);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(SharedGlobal.HardList, queried);
    EXPECT_EQ(SharedGlobal.NumHard, 2u);
    EXPECT_FLOAT_EQ(SharedGlobal.MasterSampleRate, 98304.0f);
    EXPECT_TRUE(in.host().notices().empty());
}

// The tab-delimited listing has a header row and one row per board, with the type's parm in the
// ECNLog column; the list file is the formatted section report.
TEST_F(Hardware, Listings) {
    ASSERT_EQ(load(), 1) << in.log();
    EXPECT_EQ(listing(&_TAPI_CHardModule::WrtTabDelFile),
              "BoardType\tConnID\tSerialNumber\tCode\tECNLog\nFixture Board\tCON1\t42.01\t1.0\tboard\n");
    EXPECT_EQ(listing(&_TAPI_CHardModule::WrtListFile),
              "*** Qem Hardware Channel Section\n\n  Target Kelto KIV   = Vesk\n  Master Sample Rate = 100000 Hz\n\n"
              "  Number of Hardware Channels = 1\n\n  Channel #1\n    Channel Type      = Fixture Board\n"
              "    Code Version      = 1.0\n    Serial Number     = 42.01\n    Connector ID      = CON1\n"
              "    Fixture Parm    = board\n\n");
}

// ---- engineering change master lists

class Ecn : public Hardware {
protected:
    // The master list is read from the install path, so it is pointed at the instance's directory;
    // with write false the file is left absent.
    int read(const std::string &rows, _ptrList **lists, bool write = true) {
        snprintf(SharedGlobal.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", in.dir().c_str());
        if (write)
            qemfixture::writeAll(in.path("ECN_masterlist.txt"),
                                 "Board and Rev\tCustomer notification\tECO number\tBrief description\n" + rows);
        return PHardMod->CreateMasterECNLists(lists);
    }
};

// Rows with an empty board name are skipped, and an entry is kept only when its notification is Y
// or N, so the second case keeps its board with no entries. ECO numbers 999 and 10000, revision
// 100, a missing revision, a missing field or no rows at all each make the whole file corrupt.
TEST_F(Ecn, MasterLists) {
    struct Case {
        const char *name;
        std::string rows;
        int result;
        std::vector<std::pair<std::string, std::pair<int, int>>> boards; // name, entries, notified
    } cases[] = {
        {"two boards", "MS_MPB.1\tY\t1234\tFirst fix\nMS_MPB.1\tN\t1235\tSecond fix\n\tY\t1236\tno board\nMS_DIO.12\tY\t2000\tDIO fix\n", 1,
         {{"MS_MPB.1", {2, 1}}, {"MS_DIO.12", {1, 1}}}},
        {"notification neither Y nor N", "MS_MPB.1\tmaybe\t1234\tx\nMS_MPB.1\t\t5\tx\n", 1, {{"MS_MPB.1", {0, 0}}}},
        {"ECO number 999", "MS_MPB.1\tY\t999\tx\n", 0, {}},
        {"ECO number 10000", "MS_MPB.1\tY\t1234\tx\nMS_MPB.1\tY\t10000\tx\n", 0, {}},
        {"revision 100", "MS_MPB.100\tY\t1234\tx\n", 0, {}},
        {"no revision", "MS_MPB\tY\t1234\tx\n", 0, {}},
        {"a field missing", "MS_MPB.1\tY\n", 0, {}},
        {"no rows", "", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        in.host().clearRecords();
        _ptrList *lists = nullptr;
        EXPECT_EQ(read(c.rows, &lists), c.result);
        std::vector<std::pair<std::string, std::pair<int, int>>> got;
        // Boards come out in the order of their first row, each with its entry count and the count
        // of Y notifications.
        for (_ptrList *e = lists; e != nullptr; e = e->next) {
            const auto *b = static_cast<const ECNMasterBoard *>(e->data);
            got.push_back({b->BoardRev, {b->NumEntries, b->NumNotify}});
        }
        EXPECT_EQ(got, c.boards);
        // A corrupt file gives no lists and exactly one notice.
        if (c.result == 0) {
            ASSERT_EQ(in.host().notices().size(), 1u);
            EXPECT_TRUE(contains(in.host().notices()[0].text, "appears to be corrupt!"));
        }
        // Only the "two boards" case has entries, and its first entry is the first row of the
        // file.
        if (c.result == 1 && lists != nullptr) {
            const auto *first = static_cast<const ECNMasterBoard *>(lists->data);
            if (first->Entries != nullptr) {
                const auto *entry = static_cast<const ECNMasterEntry *>(first->Entries->data);
                EXPECT_EQ(entry->Number, 1234);
                EXPECT_STREQ(entry->Description, "First fix");
                EXPECT_EQ(entry->Notify, 1);
            }
        }
        // Destroying resets the head to null, also when no list was read.
        PHardMod->DestroyMasterECNLists(&lists);
        EXPECT_EQ(lists, nullptr);
    }
}

// An absent file also fails with a single notice and leaves the list head null.
TEST_F(Ecn, MissingFileIsAnOpenError) {
    _ptrList *lists = nullptr;
    EXPECT_EQ(read("", &lists, false), 0);
    EXPECT_EQ(lists, nullptr);
    EXPECT_EQ(in.host().notices().size(), 1u);
}

} // namespace
