// The ControlPanel's log book and inventory commands over an in-memory connection, on
// slot tables laid out by each case: what the desktop's log copy and board checks read.
#include <string.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "link_pair.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"
#include "vesk/testing/store_fixture.h"

using namespace link_test;

namespace {

// Runs cpnl_main over an in-memory Pair connection against slot tables that each test writes into
// the global Sys_SlotArray, and checks the exact reply bytes. The commands covered are the log
// book ('@'), the board list ('Q'), output boards ('o'), the per-board entry ('H') and the slot
// identifier ('i'). The fixture clears every slot before and after each case and swaps the
// shutdown callback for one that does nothing. It frees the relation rows built with row() only at
// teardown. session() queues a whole request, runs cpnl_main once and returns what came back, and
// can report whether the link stayed open.
void no_shutdown() {}

class CpnlInventory : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Slots are global and shared by every test, so each case starts from an empty table and
        // lays out only its own boards.
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        cpnl_set_shutdown(no_shutdown);
        // Taking the error flags once here means the later ERR_BadRequest check sees only what
        // this case's sessions raised.
        sys_take_error_flags();
    }
    void TearDown() override
    {
        cpnl_set_shutdown(nullptr);
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        // rows_ owns every relation made by row(), and they are freed only after the slots
        // pointing at them were cleared.
        for (e_Relation *r : rows_)
            e_rel_free(r);
        StoreTest::TearDown();
    }
    // Leaves every field other than name, kind and address as the reset left it. It returns the
    // slot so a case can add a row, object or flag; snprintf cuts a long name to the field and
    // still ends it with a NUL.
    BoardSlot &slot(int n, uint32_t kind, const char *name, int16_t address = 0)
    {
        BoardSlot &s = Sys_SlotArray[n];
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.address = address;
        return s;
    }
    e_Relation *row(std::initializer_list<std::pair<const char *, const char *>> keys)
    {
        // Each e_rel_set_value result becomes the row, so the pointer stored, returned and later
        // freed is the last one returned.
        e_Relation *r = e_rel_new(0, 0);
        for (const auto &k : keys)
            r = e_rel_set_value(r, k.first, k.second);
        rows_.push_back(r);
        return r;
    }
    std::string session(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request);
        // The whole request is queued before cpnl_main runs, so one call handles every command in
        // it. Sampling link_connected afterwards is how a refusal that closes the link shows up.
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
    // Sets the ring's text as the oldest part, nothing newer.
    void set_logbook(const std::string &text)
    {
        e_sv_logbook_reset();
        uint8_t *lb = static_cast<uint8_t *>(rdsk_logbook());
        ASSERT_NE(lb, nullptr);
        ASSERT_LT(text.size(), size_t{E_LOGBOOK_TEXT});
        // The terminating NUL is copied too, which is why the text must be shorter than
        // E_LOGBOOK_TEXT.
        memcpy(lb + E_LOGBOOK_TEXT_AT, text.c_str(), text.size() + 1);
        rec_put_u32(lb + E_LOGBOOK_OLDEST_AT, E_LOGBOOK_TEXT);
        rec_put_u32(lb + E_LOGBOOK_WRITE_AT, static_cast<uint32_t>(text.size()));
    }
    static std::string t(const std::string &s) { return text(s); }
    // The newline is appended as its own text piece, the way each log line and frame comes out in
    // the reply.
    static std::string line(const std::string &s) { return text(s) + text("\n"); }
    std::vector<e_Relation *> rows_;
};

std::string table_head()
{
    // The end frame, then an empty line, then the slot table heading, each as a separate text
    // piece.
    return text("\n<** LogBook End **>\n") + text("\n") + text("Slot Jumpers : Type      Name") + text("\n");
}

TEST_F(CpnlInventory, LogBookEmptyGivesFramesAndOneLinePerOccupiedSlot)
{
    e_sv_logbook_reset();
    // Kind 255 shows as MPBQX01 and the unknown kind 999 as dashes. The address fills the Jumpers
    // column, so slot 3 shows 2 and slot 12 shows -1. The reply ends with one zero byte.
    slot(0, 255, "MPB");
    slot(3, 999, "ODD", 2);
    slot(12, 23, "BRG1", -1);
    const std::string expected = line("<** LogBook Start **>") + table_head() +
                                 line("  00       0 : MPBQX01   MPB") + line("  03       2 : -------   ODD") +
                                 line("  12       -1 : BRGQX01   BRG1") + le8(0);
    bool connected = false;
    // The '@' is followed by a NUL byte here, and the connection is still open after the log book
    // is sent.
    EXPECT_EQ(session(std::string("@") + std::string(1, '\0'), &connected), expected);
    EXPECT_TRUE(connected);
}

TEST_F(CpnlInventory, LogBookSkipsTheCutFirstLineAndKeepsEmptyLines)
{
    // The text before the first newline counts as a cut line and is dropped. The blank line
    // between first and second stays a bare newline, and the last line is sent even without a
    // newline.
    set_logbook("ut off line\nfirst\n\nsecond");
    const std::string expected = line("<** LogBook Start **>") + line("first") + text("\n") + line("second") +
                                 table_head() + le8(0);
    EXPECT_EQ(session("@"), expected);

    set_logbook("no newline at all");
    // Text with no newline is all one cut line, so nothing appears between the two frames.
    EXPECT_EQ(session("@"), line("<** LogBook Start **>") + table_head() + le8(0));
}

TEST_F(CpnlInventory, BoardListNamesThenSmartModuleFlagsInSlotOrder)
{
    slot(0, 255, "MPB");
    slot(5, 19, "HLS");
    // The names come in slot order, then one zero byte, then one flag byte per board. In the
    // second reply these are MPB 0, HLSL 9, HLS 9 and BRG 0.
    EXPECT_EQ(session("Q"), t("MPB") + t("HLS") + le8(0) + le8(0) + le8(9));
    slot(2, 4115, "HLSL");
    slot(7, 23, "BRG");
    EXPECT_EQ(session("Q"), t("MPB") + t("HLSL") + t("HLS") + t("BRG") + le8(0) + le8(0) + le8(9) + le8(9) + le8(0));
}

TEST_F(CpnlInventory, OutputBoardsSkipBridgesWithoutOutputsAndLiteBoards)
{
    slot(0, 255, "MPB");
    slot(1, 1, "LLB");
    slot(2, 23, "BRG");   // no bridge object with an output daughter board
    slot(3, 4119, "BRGL");
    slot(4, 4115, "HLSL");
    slot(5, 19, "HLS");
    // Only LLB and HLS are listed. MPB, the bridge with no output board object, and the kinds 4119
    // and 4115 are left out, and a zero byte ends the list.
    EXPECT_EQ(session("o"), t("LLB") + t("HLS") + le8(0));
}

TEST_F(CpnlInventory, DioEntryMarksTheBusBankBoardOnItsBankAndChannel)
{
    DioBoard dio{};
    dio.self = &dio;
    strcpy(dio.version, "v2.1");
    strcpy(dio.serial, "D-77");
    strcpy(dio.gps_model, "GPS9");
    strcpy(dio.app_name, "dioapp");
    BoardSlot &d = slot(2, 22, "DIO");
    d.object = &dio;
    d.has_settings = 1;
    // Bank B channel 1 of this board; one on another board and one on bank A channel 0.
    slot(6, 513, "BUS1").row = row({{"parent", "DIO"}, {"module_address", "IO_BANK_B;CHANNEL=1"}});
    slot(7, 513, "BUS2").row = row({{"parent", "DIOX"}, {"module_address", "IO_BANK_A;CHANNEL=0"}});
    const std::string r = session("H" + t("DIO"));
    // After the kind name, version and serial come a 16-bit zero, has_settings as 1, the GPS model
    // and the app name. Of the six trailing words only the fourth is 1, the place this test gives
    // bank B channel 1 of BUS1, whose parent is DIO.
    const std::string expected = t("DIOQX01") + t("v2.1") + t("D-77") + le16(0) + le16(1) + t("GPS9") + t("dioapp") +
                                 le16(0) + le16(0) + le16(0) + le16(1) + le16(0) + le16(0);
    EXPECT_EQ(r, expected);
}

TEST_F(CpnlInventory, EntriesFromTheDatabaseRow)
{
    // ITB's K_TYPE answers 3. ITB2's unknown X_TYPE answers 0, and its missing version and serial
    // become "v?.?" and empty. MPS answers "n/a" despite its row's v9. BUS's address with a space
    // before CHANNEL still yields 2 and 1. PWR has no row and gets fixed texts.
    slot(1, 17, "ITB").row = row({{"version", "v1.5"}, {"serial", "IT-3"}, {"thermocouple_type", "K_TYPE"}});
    Sys_SlotArray[1].has_settings = 1;
    slot(2, 17, "ITB2").row = row({{"thermocouple_type", "X_TYPE"}});
    slot(3, 254, "MPS").row = row({{"version", "v9"}, {"serial", "S-1"}});
    slot(4, 513, "BUS").row = row({{"version", "v3.0"},
                                   {"serial", "B-2"},
                                   {"interface", "CAN1"},
                                   {"parent", "DIO"},
                                   {"module_address", "IO_BANK_C CHANNEL=1"}});
    slot(5, 4349, "PWR");
    struct Case {
        const char *name;
        std::string expected;
    } cases[] = {
        {"ITB", t("ITBQX01") + t("v1.5") + t("IT-3") + le16(0) + le16(1) + le16(3)},
        {"ITB2", t("ITBQX01") + t("v?.?") + t("") + le16(0) + le16(0) + le16(0)},
        {"MPS", t("MPSQX01") + t("n/a") + t("S-1") + le16(0)},
        {"BUS", t("DVBQX01") + t("v3.0") + t("B-2") + le16(0) + t("CAN1") + t("DIO") + le16(2) + le16(1)},
        {"PWR", t("PWRVL01") + t("n/p") + t("VLPWR.00-0000")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(session("H" + t(c.name)), c.expected) << c.name;
}

TEST_F(CpnlInventory, BadInventoryRequestsAreRefusedWithoutReply)
{
    // ODD has an unknown kind and NONE matches no slot. Either one refuses the whole request: the
    // following valid 'H' for TCB gets no answer, the link closes and ERR_BadRequest is raised.
    slot(1, 999, "ODD");
    slot(2, 21, "TCB");
    for (const char *name : {"ODD", "NONE"}) {
        bool connected = true;
        EXPECT_EQ(session("H" + t(name) + "H" + t("TCB"), &connected), "") << name;
        EXPECT_FALSE(connected) << name;
        EXPECT_NE(sys_take_error_flags() & ERR_BadRequest, 0u) << name;
    }
}

TEST_F(CpnlInventory, SlotIdentifierIsListSlotPlusEightOrTheAddress)
{
    slot(5, 22, "DIO").list_flag = 1;
    slot(9, 23, "BRG", 3);
    // DIO has list_flag set, so it answers slot 5 plus 8 = 13. BRG has no flag and answers its
    // address 3. An unknown name gets no reply and closes the link.
    EXPECT_EQ(session("i" + t("DIO") + "i" + t("BRG")), le32(13) + le32(3));
    bool connected = true;
    EXPECT_EQ(session("i" + t("GONE"), &connected), "");
    EXPECT_FALSE(connected);
}

} // namespace
