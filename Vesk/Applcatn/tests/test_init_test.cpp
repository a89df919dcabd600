// Test initialisation on a RAM disk holding an uploaded setup: the data set and its
// records in order, the run parameters that point into it, the board slots of the test,
// a second initialisation, and the failures that leave the test uninitialised.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_init.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/run_fixture.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"
#include "vesk/testing/inproc_server.h"

namespace test_init_test {

const char kSetup[] = "[Setup]\r\nName=t\r\n[HardItem_1]\r\nKind=MPB\r\n";
const char kShunt[] = "shunt-bytes";

class TestInit : public run_test::SlotsTest {
protected:
    void SetUp() override
    {
        SlotsTest::SetUp();
        // Clears the slot masks so that each test sees only the bits set by its own
        // initialisation.
        Test_slot_masks = TestSlotMasks{};
        uint8_t *p = rdsk_runparms();
        // Copies two bytes so the terminator comes along. The short name "t" is what picks the
        // uploaded files \setup\t.qem, \refshunt\t.rsc and \last\t.rtd.
        memcpy(p + RUNPARMS_SHORT_NAME, "t", 2);
        // The data name, with its NUL, gives the data set file \data\test.wud that the first test
        // looks for.
        memcpy(p + RUNPARMS_DATA_NAME, "test", 5);
        set_long_name("Bench rig, left front corner");
        rec_put_u32(p + RUNPARMS_SHUNT_SIZE, 11);
        rec_put_u32(p + RUNPARMS_SYNC_MODE, SYNC_INTERNAL);
        // Both requests start at 1 so the failure tests can show that a failed initialisation sets
        // them back to 0.
        rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 1);
        rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 1);
    }
    // The files an upload leaves in the RAM disk; each optional one can be left out.
    void upload(bool with_shunt = true, bool card = false)
    {
        // A configuration of the minimum size, all zero except the storage-on byte. A zero there
        // keeps the data set in RAM, and a one asks for the card.
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = card ? 1 : 0;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        ASSERT_NE(add_file("\\setup\\t.qem", kSetup), nullptr);
        if (with_shunt) {
            ASSERT_NE(add_file("\\refshunt\\t.rsc", kShunt), nullptr);
        }
        // State maps 1 and 3 are stored with no 2. Only map 1 becomes a keyword, because the
        // numbering stops at the first gap.
        ASSERT_NE(add_file("\\statemap\\fil1.sma", "map one"), nullptr);
        ASSERT_NE(add_file("\\statemap\\fil3.sma", "map three"), nullptr);
        ASSERT_NE(add_file("\\catflow\\fil1.cal", "flow"), nullptr);
        ASSERT_NE(add_file("\\last\\t.rtd", "rtd"), nullptr);
    }
    // Walks the global keyword chain from the header's pointer, following each area's next link
    // until it yields null. The result pairs each keyword name with its area, in chain order.
    std::vector<std::pair<std::string, uint8_t *>> globals()
    {
        std::vector<std::pair<std::string, uint8_t *>> out;
        uint8_t *a = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 0, nullptr));
        for (; a; a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr)))
            out.emplace_back(reinterpret_cast<const char *>(a + WUD_KW_NAME), a);
        return out;
    }
    uint32_t parm(uint32_t at) { return rec_get_u32(rdsk_runparms() + at); }
    uint32_t request(uint32_t at) { return rec_get_u32(rdsk_runreq() + at); }
};

TEST_F(TestInit, DataSetHoldsTheSetupRecordsInOrder)
{
    upload();
    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    EXPECT_TRUE(status() & STAT_TestInitialised);
    EXPECT_EQ(errors(), 0u) << new_log();
    ASSERT_NE(rdsk_find_file("\\data\\test.wud", RDSK_QUIET, nullptr), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(wud_base() + WUD_HDR_IDENT), WUD_IDENT_RAM);

    const auto g = globals();
    std::vector<std::string> names;
    for (auto &kv : g)
        names.push_back(kv.first);
    EXPECT_EQ(names, (std::vector<std::string>{"DF_SetupFile", "DF_SetupFileName", "DF_NodeFileName",
                                               "DF_KIV_LogFile", "DF_RunDescFile", "DF_RefShuntFile",
                                               "DF_StateMap_1", "DF_CatFlow_1"}))
        << "state map 3 without 2 is not taken";
    // Stops here when the chain has a different length, so the fixed indexes below never read past
    // the end of g.
    if (g.size() != 8)
        return;
    uint8_t *base = rdsk_base();

    // The setup copy and where the run parameters point.
    uint8_t *setup = wud_keyword_value(g[0].second);
    EXPECT_EQ(rec_get_u32(g[0].second + WUD_KW_VALUE_LENGTH), sizeof kSetup);
    EXPECT_EQ(memcmp(setup, kSetup, sizeof kSetup), 0);
    EXPECT_EQ(base + parm(RUNPARMS_SETUP_OFFSET), setup);
    EXPECT_EQ(parm(RUNPARMS_SETUP_SIZE), sizeof kSetup - 1);
    EXPECT_EQ(parm(RUNPARMS_HARDITEM_OFFSET), parm(RUNPARMS_SETUP_OFFSET) + 17);
    // Searching the stored setup from its own offset finds the same hard item offset that
    // initialisation recorded.
    EXPECT_EQ(find_hard_item(parm(RUNPARMS_SETUP_OFFSET)), parm(RUNPARMS_HARDITEM_OFFSET));

    EXPECT_STREQ(reinterpret_cast<const char *>(wud_keyword_value(g[1].second)), "Bench rig, left front corner");
    EXPECT_STREQ(reinterpret_cast<const char *>(wud_keyword_value(g[2].second)), "t");

    // The log and run description places.
    EXPECT_EQ(rec_get_u32(g[3].second + WUD_KW_NAME_FIELD), 16u);
    EXPECT_EQ(rec_get_u32(g[3].second + WUD_KW_VALUE_LENGTH), 16385u);
    EXPECT_EQ(rec_get_u32(g[3].second + WUD_AH_LENGTH), 64u + 16u + 16385u);
    // The logbook keeps the log's place as an offset from the RAM disk base, so adding it to
    // rdsk_base() must land on the keyword's value.
    EXPECT_EQ(base + rec_get_u32(rdsk_logbook() + LOGBOOK_LOG_OFFSET), wud_keyword_value(g[3].second));
    uint8_t *desc = wud_keyword_value(g[4].second);
    EXPECT_EQ(rec_get_u32(g[4].second + WUD_KW_VALUE_LENGTH), 2049u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(desc)), "Run Descriptions\r\n");
    EXPECT_EQ(desc[2048], 0);
    EXPECT_EQ(base + parm(RUNPARMS_DESC_OFFSET), desc);
    EXPECT_EQ(parm(RUNPARMS_DESC_LENGTH), 18u);

    // The reference shunt record: text, size from the run parameters, the file, a NUL.
    uint8_t *rs = wud_keyword_value(g[5].second);
    // "Binary Ref Shunt Check File" is 27 characters, so the value length of 28 covers the text
    // and its NUL. The u32 size is at byte 28 and the file bytes start at 32.
    EXPECT_EQ(rec_get_u32(g[5].second + WUD_KW_VALUE_LENGTH), 28u);
    EXPECT_STREQ(reinterpret_cast<const char *>(rs), "Binary Ref Shunt Check File");
    EXPECT_EQ(rec_get_u32(rs + 28), 11u);
    EXPECT_EQ(memcmp(rs + 32, kShunt, sizeof kShunt), 0);
    EXPECT_EQ(base + parm(RUNPARMS_SHUNT_OFFSET), rs + 32);

    EXPECT_STREQ(reinterpret_cast<const char *>(wud_keyword_value(g[6].second)), "map one");
    // The last-RTD parameter is an offset to the copy of \last\t.rtd, whose three bytes are
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(base + parm(RUNPARMS_LAST_RTD)), 3), "rtd");
    EXPECT_NE(new_log().find("TEST_Initialized"), std::string::npos);
    EXPECT_NE(new_log().find(" File = Bench rig, left front corner"), std::string::npos);
}

TEST_F(TestInit, InitialisingAgainAddsNothing)
{
    upload();
    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    // Takes a snapshot of space use, image size and setup offset after the first initialisation. A
    // second one, called with 1, must reuse the data set rather than append to it.
    const uint32_t used = rdsk_vote_used();
    const uint32_t image = wud_image_size();
    const uint32_t setup_offset = parm(RUNPARMS_SETUP_OFFSET);
    ASSERT_EQ(Test_initialize(1), 1) << new_log();
    EXPECT_EQ(rdsk_vote_used(), used);
    EXPECT_EQ(wud_image_size(), image);
    EXPECT_EQ(parm(RUNPARMS_SETUP_OFFSET), setup_offset);
    EXPECT_EQ(globals().size(), 8u);
}

// The power fails while the data set is being made: the next initialisation (the boot's)
// makes it again rather than going on with a set that lacks its state area or records.
class TestInitCutShort : public TestInit, public ::testing::WithParamInterface<const char *> {};

TEST_P(TestInitCutShort, TheNextInitialisationMakesTheDataSetWhole)
{
    upload();
    // Runs an initialisation that is stopped at the named point. The call returns false if that
    // point is never reached, so a stale point name fails the test instead of passing quietly.
    ASSERT_TRUE(vesk::testing::cut_short_at(GetParam(), [] { Test_initialize(0); }))
        << "initialisation never passed " << GetParam();
    // Stands for the reboot. The initialisation after it has to rebuild a data set that lacks
    // areas or keywords.
    ASSERT_EQ(restart(), 0);
    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    std::vector<std::string> names;
    for (auto &kv : globals())
        names.push_back(kv.first);
    EXPECT_EQ(names, (std::vector<std::string>{"DF_SetupFile", "DF_SetupFileName", "DF_NodeFileName",
                                               "DF_KIV_LogFile", "DF_RunDescFile", "DF_RefShuntFile",
                                               "DF_StateMap_1", "DF_CatFlow_1"}));
    uint8_t *rs = wud_find_keyword("DF_RefShuntFile");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(memcmp(wud_keyword_value(rs) + 32, kShunt, sizeof kShunt), 0);
    EXPECT_EQ(rdsk_base() + parm(RUNPARMS_SHUNT_OFFSET), wud_keyword_value(rs) + 32);
    EXPECT_EQ(errors(), 0u) << new_log();
}

INSTANTIATE_TEST_SUITE_P(Points, TestInitCutShort,
                         ::testing::Values("rdsk.create.used", "wud.area.grown@1", "wud.area.grown@2",
                                           "wud.keyword.linked@1", "wud.area.grown@6", "wud.chain.linked@5",
                                           "wud.keyword.linked@6"),
                         [](const auto &info) { return vesk::testing::point_test_name(info.param); });

TEST_F(TestInit, MissingReferenceShuntFileLeavesTheTestUninitialised)
{
    upload(false);
    EXPECT_EQ(Test_initialize(0), 0);
    EXPECT_TRUE(reported(TEST_SOURCE, 645)) << new_log();
    EXPECT_EQ(request(RUNREQ_INITIALISE), 0u);
    EXPECT_EQ(request(RUNREQ_RUN), 0u);
    EXPECT_EQ(new_log().find("TEST_Initialized"), std::string::npos);
}

TEST_F(TestInit, FailuresBeforeTheDataSet)
{
    // Each case leaves out one of the two files and gives the source line that should report its
    // absence.
    struct Case {
        const char *what;
        bool config, setup;
        unsigned long line;
    } cases[] = {{"no storage settings", false, true, 456}, {"no setup file", true, false, 541}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the fixture so the files added by the previous case are gone and the requests are
        // back at 1.
        TearDown();
        SetUp();
        if (c.config) {
            ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, std::string(PCMCIA_CONFIG_MIN_SIZE, '\0')), nullptr);
        }
        if (c.setup) {
            ASSERT_NE(add_file("\\setup\\t.qem", kSetup), nullptr);
        }
        EXPECT_EQ(Test_initialize(0), 0);
        EXPECT_TRUE(reported(TEST_SOURCE, c.line)) << new_log();
        EXPECT_EQ(request(RUNREQ_INITIALISE), 0u);
    }
}

TEST_F(TestInit, LongSetupNamesAreLoggedShort)
{
    // A 60-character name is logged as its first 48 characters followed by "...". No run of 49 is
    // allowed anywhere in the log.
    const std::string name(60, 'N');
    set_long_name(name);
    upload();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    EXPECT_NE(new_log().find(" File = " + std::string(48, 'N') + "..."), std::string::npos);
    EXPECT_EQ(new_log().find(std::string(49, 'N')), std::string::npos);
}

TEST_F(TestInit, SlotsWithSettingsFilesTakePartByKind)
{
    struct Slot {
        int index;
        const char *name;
        uint32_t kind;
        bool settings;
    } slots[] = {{0, "MPB", 255, true}, {3, "DIO1", 22, true}, {4, "DIO2", 4118, false}, {6, "ODD", 7, true}};
    for (const Slot &s : slots) {
        snprintf(Sys_SlotArray[s.index].name, SYS_SLOT_NAME_LEN, "%s", s.name);
        Sys_SlotArray[s.index].kind = s.kind;
        Sys_SlotArray[s.index].settings_size = 8;  // the boot's size of the working copies below
        if (s.settings) {
            ASSERT_NE(add_file((std::string("\\system\\.") + s.name).c_str(), "........"), nullptr);
            ASSERT_NE(add_file((std::string("\\xdcr\\t.") + s.name).c_str(), std::string("settings of ") + s.name),
                      nullptr);
        }
    }
    upload();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    EXPECT_EQ(Test_slot_masks.all, 0x9u);
    EXPECT_EQ(Test_slot_masks.mpb, 0x1u);
    EXPECT_EQ(Test_slot_masks.dio, 0x8u);
    EXPECT_TRUE(reported(TEST_SOURCE, 837)) << "the unknown kind is reported and left out";
    RdskFileEntry *work = rdsk_find_file("\\system\\.DIO1", RDSK_QUIET, nullptr);
    ASSERT_NE(work, nullptr);
    // The working copy takes settings_size bytes from \xdcr\t.DIO1, so "settings of DIO1" shrinks
    // to its first 8 bytes, "settings".
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rdsk_file_data(work)), 8), "settings");
}

TEST_F(TestInit, PowerStatusKeywordHoldsOneLinePerEntry)
{
    upload();
    store_test::write_text(host("/var/state/power_vars"), "BATTERY=ok\nVOLTS=12.5\n");
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    test_power_status_keyword(4);
    const auto g = globals();
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back().first, "DF_PowerStatus_4");
    EXPECT_STREQ(reinterpret_cast<const char *>(wud_keyword_value(g.back().second)),
                 "BATTERY ok\r\nVOLTS 12.5\r\n");
}

TEST_F(TestInit, CardStorageStartsTheCardCopyAndChecksTheCardOnReinitialising)
{
    store_test::make_dirs(host("/hd/Vesk"));
    store_test::write_text(host("/proc/mounts"), "/dev/hda1 /hd vfat rw 0 0\n");
    // The card identity becomes the PCMCIA config keyword: the two quoted product strings joined
    // by a space on one line, then "None" on the next.
    store_test::write_text(host("/var/state/hd_ident"), "  product info: \"ACME\", \"Flash 1G\"\n  function: 4\n");
    upload(true, true);
    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    EXPECT_STREQ(reinterpret_cast<const char *>(wud_base() + WUD_HDR_IDENT), WUD_IDENT_PCM);
    // The card's magic string, at least 10 characters long, must also be stored in the config file
    // so a later initialisation can match the card.
    const std::string magic = store_test::read_text(host("/hd/magic"));
    EXPECT_GE(magic.size(), 10u);
    const uint8_t *config = rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(config + PCMCIA_MAGIC)), magic);
    EXPECT_EQ(rec_get_u32(config + PCMCIA_FILE_COUNT), 1u);
    // Component file 0 holds room for every byte of the image.
    EXPECT_EQ(store_test::read_text(host("/hd/Vesk/wud00000.wuc")).size(), wud_image_size());
    EXPECT_EQ(rec_get_u32(config + PCMCIA_BYTE_TOTAL), wud_image_size());
    bool found = false;
    for (auto &kv : globals())
        if (kv.first == "DF_PCMCIAConfig") {
            found = true;
            EXPECT_STREQ(reinterpret_cast<const char *>(wud_keyword_value(kv.second)), "ACME Flash 1G\nNone\n");
        }
    EXPECT_TRUE(found);

    // Another card in the slot: the data set is not continued on it.
    store_test::write_text(host("/hd/magic"), "19990101000000");
    forget_log();
    EXPECT_EQ(Test_initialize(1), 0);
    EXPECT_NE(new_log().find("not the one of this data set"), std::string::npos);
    // Closes component file 0 and clears it so no open handle remains after the test.
    if (FILE *c0 = wud_component0()) {
        wud_set_component0(nullptr);
        fclose(c0);
    }
}

// A server holds the Yub output: the initialisation opens the setup's, and a setup that
// was not uploaded leaves nothing to collect into.
class TestInitWithServer : public TestInit {
protected:
    void SetUp() override
    {
        TestInit::SetUp();
        sv_ = vesk::testing::make_server(false);
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
        // The identity file holds only a function line, with no product info.
        store_test::write_text(host("/var/state/hd_ident"), "  function: 4\n");
    }
    void TearDown() override
    {
        // Frees the Yub output first, then detaches the server from the system before freeing it.
        if (sv_) {
            e_yub_free(sv_->yub);
            sys_set_server(nullptr);
            vesk::testing::free_server(sv_, false);
        }
        TestInit::TearDown();
    }
    e_Server *sv_ = nullptr;
};

TEST_F(TestInitWithServer, TheSetupsYubOutputIsOpened)
{
    // Nothing has been uploaded, so there is no setup whose Yub output could be opened. The
    // initialisation fails, yub stays null and the initialise request is cleared.
    EXPECT_EQ(Test_initialize(0), 0);
    EXPECT_EQ(sv_->yub, nullptr);
    EXPECT_NE(new_log().find("Failed to start up Yub data collection"), std::string::npos) << new_log();
    EXPECT_EQ(request(RUNREQ_INITIALISE), 0u);

    // Sets the request back to 1, since the failed attempt above cleared it and the next
    // initialisation needs it.
    rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 1);
    upload();
    forget_log();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    EXPECT_NE(sv_->yub, nullptr);
    EXPECT_EQ(new_log().find("Failed to start up Yub"), std::string::npos) << new_log();
}

}  // namespace test_init_test
