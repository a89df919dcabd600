// The ControlPanel over an in-memory connection on a RAM-disk tree: the session loop, the
// status block and run state, the system and run parameter commands, and the refusals
// that close the connection and show ERR_BadRequest in the next status block.
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "link_pair.h"
#include "vesk/e_http.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/store_fixture.h"

using namespace link_test;

namespace {

// Counts the calls of the shutdown hook installed in SetUp. Tests expect 0 after refusals, and 1
// then 2 after RESET and FORMAT.
int g_shutdowns = 0;
void record_shutdown() { g_shutdowns++; }

class Cpnl : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The log length at the start, so new_log() returns only lines written after this point.
        mark_ = store_test::log_text().size();
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        g_shutdowns = 0;
        // Shutdowns raised by commands are counted through record_shutdown.
        cpnl_set_shutdown(record_shutdown);
    }
    void TearDown() override
    {
        // The hook is removed before the base teardown.
        cpnl_set_shutdown(nullptr);
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        StoreTest::TearDown();
    }
    // Runs one session; *connected tells whether the session left the connection usable.
    std::string session(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request);
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
    std::string status_block()
    {
        // A '?' answer is exactly one status block. Reading it also clears the reported error
        // word, as StatusBlockCarriesRunStateRunParmsAndTheErrorWordOnce shows.
        const std::string r = session("?");
        EXPECT_EQ(r.size(), size_t{CPNL_STATUS_SIZE});
        return r;
    }
    std::string new_log() { return store_test::log_text().substr(mark_); }
    size_t mark_ = 0;
};

TEST_F(Cpnl, NulAloneEndsTheSessionSilently)
{
    bool connected = false;
    EXPECT_EQ(session(std::string(1, '\0') + "?", &connected), "");
    EXPECT_TRUE(connected) << "the connection stays for the next application name";
}

TEST_F(Cpnl, StatusBlockCarriesRunStateRunParmsAndTheErrorWordOnce)
{
    uint8_t *rp = rdsk_runparms();
    // A byte pattern, so the run parameters' copy in the status block can be compared byte for
    // byte.
    for (uint32_t i = 0; i < RUNPARMS_SIZE; i++)
        rp[i] = static_cast<uint8_t>(i * 7 + 1);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised | STAT_PostRun | STAT_PowerDown);
    sys_mark_error_flags(ERR_PCMDiskFull | ERR_BadRequest);

    const std::string r = session("??");
    ASSERT_EQ(r.size(), 2u * CPNL_STATUS_SIZE);
    const std::string first = r.substr(0, CPNL_STATUS_SIZE), second = r.substr(CPNL_STATUS_SIZE);
    // The three flags set above turn up as ones in words 1, 4 and 6; the other words stay 0.
    const uint32_t want_words[7] = {0, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(get_u32(first, 4 * i), want_words[i]) << "word " << i;
    EXPECT_EQ(first.substr(CPNL_STATUS_RUNPARMS, RUNPARMS_SIZE), std::string(reinterpret_cast<char *>(rp), RUNPARMS_SIZE));
    EXPECT_EQ(get_u32(first, CPNL_STATUS_RAMDISK_SIZE), kSize);
    EXPECT_EQ(get_u32(first, CPNL_STATUS_RAMDISK_FREE), kSize - rdsk_vote_used());
    EXPECT_EQ(get_u32(first, CPNL_STATUS_ERRORS), ERR_PCMDiskFull | ERR_BadRequest);
    // The second '?' of the same session already sees an error word of zero.
    EXPECT_EQ(get_u32(second, CPNL_STATUS_ERRORS), 0u) << "the first status read cleared the error word";
    EXPECT_EQ(errors(), 0u);
}

TEST_F(Cpnl, WithoutCardSettingsOnlyTheSizesAreFilled)
{
    store_test::make_dirs(root_ + "/hd/Vesk");
    const std::string r = status_block();
    const std::string config = r.substr(CPNL_STATUS_CONFIG, CPNL_STATUS_CONFIG_SIZE);
    // With only the directory present, these two words are the only nonzero ones in the config
    // area.
    EXPECT_GT(get_u32(config, PCMCIA_WORD36), 0u);
    EXPECT_GT(get_u32(config, PCMCIA_WORD44), 0u);
    std::string rest = config;
    rest.replace(PCMCIA_WORD36, 4, 4, '\0');
    rest.replace(PCMCIA_WORD44, 4, 4, '\0');
    EXPECT_EQ(rest, std::string(CPNL_STATUS_CONFIG_SIZE, '\0'));
    EXPECT_EQ(get_u32(r, CPNL_STATUS_MISMATCH), 0u);
    EXPECT_EQ(get_u32(r, CPNL_STATUS_FILE_COUNT), 0u);
    EXPECT_EQ(get_u32(r, CPNL_STATUS_BYTE_TOTAL), 0u);
    EXPECT_EQ(get_u32(r, CPNL_STATUS_VERIFIED), 0u);
}

TEST_F(Cpnl, CardStateDecidesTheMismatch)
{
    store_test::make_dirs(root_ + "/hd/Vesk");
    // The mismatch is 1 whenever the recorded file count and the presence of the first file
    // disagree. The count is passed on only when they agree; the case {0, false} gives 0 for both.
    struct Case {
        uint32_t count;
        bool file;
        uint32_t mismatch, count_out;
    } cases[] = {
        {2, false, 1, 0},  // recorded files, none found
        {0, true, 1, 0},   // none recorded, one found
        {2, true, 0, 2},
        {0, false, 0, 0},
    };
    for (const Case &k : cases) {
        // Deleting the user files lets each case add its own config file afresh.
        rdsk_delete_user_files(RDSK_QUIET, nullptr);
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_FILE_COUNT] = static_cast<char>(k.count);
        config[PCMCIA_BYTE_TOTAL] = 100;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        const std::string file0 = root_ + "/hd/Vesk/wud00000.wuc";
        if (k.file)
            store_test::write_text(file0, "x");
        else
            unlink(file0.c_str());
        const std::string r = status_block();
        EXPECT_EQ(get_u32(r, CPNL_STATUS_MISMATCH), k.mismatch) << k.count << " " << k.file;
        EXPECT_EQ(get_u32(r, CPNL_STATUS_FILE_COUNT), k.count_out) << k.count << " " << k.file;
        // The config record is copied unchanged even when the reported file count is 0.
        EXPECT_EQ(get_u32(r, size_t{CPNL_STATUS_CONFIG} + PCMCIA_FILE_COUNT), k.count) << "the record goes out as it is";
        EXPECT_GT(get_u32(r, size_t{CPNL_STATUS_CONFIG} + PCMCIA_WORD36), 0u);
    }
}

TEST_F(Cpnl, VerifiedWhenTheCardCarriesTheDataSetsMagic)
{
    store_test::make_dirs(root_ + "/hd/Vesk");
    std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
    // The data set counts as verified only when the storage word is 1 and the card's 8-character
    // magic matches the text in /hd/magic.
    config.replace(PCMCIA_STORAGE_ON, 4, le32(1));
    config.replace(PCMCIA_MAGIC, 8, "20311201");
    ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
    store_test::write_text(root_ + "/hd/magic", "20311201\n");
    EXPECT_EQ(get_u32(status_block(), CPNL_STATUS_VERIFIED), 1u);

    store_test::write_text(root_ + "/hd/magic", "19990101\n");
    std::string r = status_block();
    EXPECT_EQ(get_u32(r, CPNL_STATUS_VERIFIED), 0u);
    EXPECT_EQ(get_u32(r, CPNL_STATUS_ERRORS), 0u) << "no test initialised: nothing reported";

    // The failed verification is reported as ERR_PCMAccess, with a trace line, only while
    // STAT_TestInitialised is set.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    r = status_block();
    EXPECT_EQ(get_u32(r, CPNL_STATUS_VERIFIED), 0u);
    EXPECT_EQ(get_u32(r, CPNL_STATUS_ERRORS), ERR_PCMAccess) << "reported while a test is initialised";
    EXPECT_NE(new_log().find("Trace #3 : STAT_ERR_PCMAccessError"), std::string::npos);
}

// Every refusal closes the connection, sends nothing, leaves the device running and shows
// in the next status block once.
TEST_F(Cpnl, BadRequestsCloseTheConnectionAndShowOnce)
{
    // Names for slots 0 and 2, so 'Z' requests with known names get past the name lookup and are
    // refused for the reason their case names.
    Sys_SlotArray[0] = BoardSlot{};
    strcpy(Sys_SlotArray[0].name, "MPB");
    strcpy(Sys_SlotArray[2].name, "HLB1");
    const struct {
        const char *what;
        std::string request;
    } cases[] = {
        {"unknown letter", "K"},
        {"sub byte 0 of 'A'", std::string("A\0", 2)},
        {"sub byte 16 of 'A'", "A" + le8(16)},
        {"'r' 2", "r" + le8(2)},
        {"'P' 3", "P" + le8(3)},
        {"'R' 0", "R" + le8(0)},
        {"'N' 9", "N" + le8(9)},
        {"'O' 3", "O" + le8(3)},
        {"'q' 6", "q" + le8(6)},
        {"'W' 0", "W" + le8(0)},
        {"'u' 3", "u" + le8(3)},
        {"'!' unknown", "!" + text("REBOOT")},
        {"'!' longer word", "!" + text("RESETX")},
        {"'M' past the image", "M" + le8(1) + le32(16) + le32(kSize - 8)},
        {"'M' wrapping round", "M" + le8(2) + le32(0x20) + le32(0xFFFFFFF0u)},
        {"'Z' unknown slot", "Z" + text("nosuch")},
        {"'Z' another slot", "Z" + text("HLB1") + le8(8) + le32(0) + le32(0)},
        {"'Z' 9", "Z" + text("MPB") + le8(9)},
        {"'u' 1 without card settings", "u" + le8(1)},
        {"'u' 4 without a data set", "u" + le8(4)},
    };
    for (const auto &k : cases) {
        mark_ = store_test::log_text().size();
        bool connected = true;
        // The "?" after each bad request goes unanswered, which shows that the session ends at the
        // refusal.
        EXPECT_EQ(session(k.request + "?", &connected), "") << k.what;
        EXPECT_FALSE(connected) << k.what;
        EXPECT_NE(new_log().find("ERR_@ File Vesk/Applcatn/Cpnl_ap Line "), std::string::npos) << k.what;
        EXPECT_NE(new_log().find("refused"), std::string::npos) << k.what;
        EXPECT_EQ(g_shutdowns, 0) << k.what;
        const std::string r = status_block();
        EXPECT_EQ(get_u32(r, CPNL_STATUS_ERRORS), ERR_BadRequest) << k.what;
        // A second status read returns 0, so the error is shown exactly once.
        EXPECT_EQ(get_u32(status_block(), CPNL_STATUS_ERRORS), 0u) << k.what;
    }
}

TEST_F(Cpnl, RunStateWordsAreTheMaskedFlags)
{
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunStarted | STAT_Preview | STAT_BootRecovery);
    const std::string r = session("r" + le8(1));
    // Seven words of 4 bytes. Words 0, 2 and 3 carry the BootRecovery, Preview and RunStarted bits
    // exactly as masked out of the flags.
    ASSERT_EQ(r.size(), 28u);
    const uint32_t want[7] = {STAT_BootRecovery, 0, STAT_Preview, STAT_RunStarted, 0, 0, 0};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(get_u32(r, 4 * i), want[i]) << i;
}

class CpnlRunParms : public Cpnl {
protected:
    // A run description text as test initialisation leaves it in the data set.
    uint32_t description(const std::string &start)
    {
        // 2049 bytes of room for the description. The run parameters then point past the entry
        // header at the text and hold its length.
        std::string room(2049, '\0');
        room.replace(0, start.size(), start);
        RdskFileEntry *e = add_file("\\data\\desc", room);
        EXPECT_NE(e, nullptr);
        const uint32_t at = rdsk_entry_offset(e) + RDSK_ENT_HDR;
        rec_put_u32(rdsk_runparms() + RUNPARMS_DESC_OFFSET, at);
        rec_put_u32(rdsk_runparms() + RUNPARMS_DESC_LENGTH, static_cast<uint32_t>(start.size()));
        return at;
    }
    std::string parms(uint16_t run, const char *desc, uint32_t preview)
    {
        // Filled with 0x5A, so any byte the command rewrites or keeps stands out in the
        // comparisons.
        std::string b(RUNPARMS_SIZE, '\x5A');
        b.replace(RUNPARMS_RUN_NUMBER, 2, le16(run));
        std::string d(RUNPARMS_DESCRIPTION_LEN, '\0');
        d.replace(0, strlen(desc), desc);
        b.replace(RUNPARMS_DESCRIPTION, RUNPARMS_DESCRIPTION_LEN, d);
        b.replace(RUNPARMS_PREVIEW, 4, le32(preview));
        return b;
    }
    // The NUL-terminated text starting at offset at in the store.
    std::string text_at(uint32_t at) { return reinterpret_cast<const char *>(rdsk_base() + at); }
};

TEST_F(CpnlRunParms, WriteKeepsTheDeviceWordsAndReadsBack)
{
    const uint32_t at = description("Run Descriptions\r\n");
    // These 28 bytes are the device's own words; a 'P' 2 write leaves them as they were.
    const std::string kept(reinterpret_cast<char *>(rdsk_runparms() + RUNPARMS_LAST_RTD), 28);
    const std::string sent = parms(3, "first", 0);
    EXPECT_EQ(session("P" + le8(2) + sent), le8(0));
    std::string want = sent;
    want.replace(RUNPARMS_LAST_RTD, 28, kept);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_runparms()), RUNPARMS_SIZE), want);
    EXPECT_EQ(session("P" + le8(1)), want);
    EXPECT_EQ(text_at(at), "Run Descriptions\r\n") << "no line while no test is initialised";
}

TEST_F(CpnlRunParms, DescriptionLineOnlyWhenInitialisedWithoutPreviewAndWithinRoom)
{
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    uint32_t at = description("Run Descriptions\r\n");
    EXPECT_EQ(session("P" + le8(2) + parms(7, "warm up", 0)), le8(0));
    // The line appended is the run number, a dot, the description and CRLF. The 18 characters of
    // the text plus the 11 of "7.warm up\r\n" give the length 29.
    EXPECT_EQ(text_at(at), "Run Descriptions\r\n7.warm up\r\n");
    EXPECT_EQ(rec_get_u32(rdsk_runparms() + RUNPARMS_DESC_LENGTH), 29u);

    EXPECT_EQ(session("P" + le8(2) + parms(8, "preview", 1)), le8(0));
    EXPECT_EQ(text_at(at), "Run Descriptions\r\n7.warm up\r\n") << "a preview adds no line";

    rdsk_delete_user_files(RDSK_QUIET, nullptr);
    // The 2038 characters of this text plus the 9 of "9.abcde\r\n" make exactly 2047. The next
    // line, "1.\r\n", would make 2051 and is left out.
    const std::string nearly_full(2047 - 9, 'd');
    at = description(nearly_full);
    EXPECT_EQ(session("P" + le8(2) + parms(9, "abcde", 0)), le8(0));
    EXPECT_EQ(text_at(at), nearly_full + "9.abcde\r\n") << "exactly 2047 characters fit";
    EXPECT_EQ(session("P" + le8(2) + parms(1, "", 0)), le8(0));
    EXPECT_EQ(text_at(at).size(), 2047u) << "a line beyond 2047 characters is left out";
    EXPECT_EQ(rec_get_u32(rdsk_runparms() + RUNPARMS_DESC_LENGTH), 2047u);
}

TEST_F(Cpnl, RunRequestWordsZeroFiveSixComeFromTheDevice)
{
    // All seven sent words are 7. The device replaces word 0 from BootRecovery, word 6 from
    // PowerDown and word 5 from RunRequestChanged, while the initialise and end-run words keep the
    // 7 that was sent.
    struct Case {
        uint32_t flags;
        uint32_t w0, w5, w6;
    } cases[] = {{0, 0, 0, 0}, {STAT_BootRecovery | STAT_PowerDown, 1, 0, 1}, {STAT_RunRequestChanged, 0, 1, 0}};
    for (const Case &k : cases) {
        // All flags are cleared, so each case starts only with its own flags.
        sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
        sys_set_flags(SYS_STATUS_FLAGS, k.flags);
        std::string req;
        for (int i = 0; i < 7; i++)
            req += le32(7);
        EXPECT_EQ(session("R" + le8(2) + req), le8(0));
        const uint8_t *rq = rdsk_runreq();
        EXPECT_EQ(rec_get_u32(rq + RUNREQ_RECOVERY), k.w0);
        EXPECT_EQ(rec_get_u32(rq + RUNREQ_INITIALISE), 7u);
        EXPECT_EQ(rec_get_u32(rq + RUNREQ_END_RUN), 7u);
        EXPECT_EQ(rec_get_u32(rq + RUNREQ_CHANGED), k.w5);
        EXPECT_EQ(rec_get_u32(rq + RUNREQ_POWER_DOWN), k.w6);
        // Every accepted 'R' write sets STAT_RunRequestChanged, whatever the case's flags.
        EXPECT_TRUE(status() & STAT_RunRequestChanged);
        EXPECT_EQ(session("R" + le8(1)), std::string(reinterpret_cast<const char *>(rq), RUNREQ_SIZE));
    }
}

TEST_F(Cpnl, CutBlockStoresNothing)
{
    const std::string before(reinterpret_cast<char *>(rdsk_runreq()), RUNREQ_SIZE);
    bool connected = true;
    // 27 bytes, one short of the seven words. The request is refused, the connection closes, and
    // neither the block nor the flag changes.
    EXPECT_EQ(session("R" + le8(2) + std::string(27, '\x11'), &connected), "");
    EXPECT_FALSE(connected);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_runreq()), RUNREQ_SIZE), before);
    EXPECT_FALSE(status() & STAT_RunRequestChanged);
}

TEST_F(Cpnl, SuspendAndUserTriggers)
{
    rec_put_u16(rdsk_runparms() + RUNPARMS_REMOTE_SUSPENDED, 1);
    // Each of the three requests answers a 0 byte. Afterwards the suspend flag is set, the
    // remote-suspended word is 0, and the eight trigger bytes are stored as sent.
    EXPECT_EQ(session("p" + le8(1) + "t" + "ABCDEFGH" + "p" + le8(0)), le8(0) + le8(0) + le8(0));
    EXPECT_TRUE(status() & STAT_SuspendRequested);
    EXPECT_EQ(rec_get_u16(rdsk_runparms() + RUNPARMS_REMOTE_SUSPENDED), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_runparms() + RUNPARMS_USER_TRIGGERS), 8), "ABCDEFGH");
}

TEST_F(Cpnl, NvRamWriteDrivesTheOptionBits)
{
    store_test::make_dirs(root_ + "/Vesk");
    struct Case {
        uint32_t at, bit;
    } cases[] = {{NVRAM_OPTION10, OPT_NvSetting}, {NVRAM_OPTION20, OPT_SevereEndsRun}, {NVRAM_OPTION40, OPT_AltCentring}};
    for (const Case &k : cases) {
        NvRamSettings nv;
        sys_read_nvram(&nv);
        std::string rec(reinterpret_cast<char *>(nv.bytes), NVRAM_SIZE);
        for (const Case &o : cases)
            rec.replace(o.at, 2, le16(o.at == k.at ? 1 : 0));
        EXPECT_EQ(session("N" + le8(2) + rec), le8(0));
        for (const Case &o : cases)
            EXPECT_EQ(sys_test_flags(SYS_OPTIONS, o.bit) != 0, o.at == k.at) << k.at << " " << o.at;
        EXPECT_EQ(session("N" + le8(1)), rec);
    }
    // The bits are cleared so they do not carry into later tests.
    sys_clear_flags(SYS_OPTIONS, OPT_NvSetting | OPT_SevereEndsRun | OPT_AltCentring);
}

TEST_F(Cpnl, ResourceFilesOneLevelBelowTheDirectoryOnly)
{
    const std::string cate = root_ + "/usr/setup/databases/CATE";
    // Only engine/list.txt is listed. top.txt sits in the directory itself, list.dat is not .txt,
    // d.txt is two levels down, and x.y/e.txt is left out as well. The entry is the full path
    // text, a 0 byte and the word 5, the length of "12345".
    store_test::write_text(cate + "/top.txt", "no");
    store_test::write_text(cate + "/engine/list.txt", "12345");
    store_test::write_text(cate + "/engine/list.dat", "no");
    store_test::write_text(cate + "/engine/deeper/d.txt", "no");
    store_test::write_text(cate + "/x.y/e.txt", "no");
    EXPECT_EQ(session("q" + le8(3)), text("/usr/setup/databases/CATE/engine/list.txt") + le8(0) + le32(5));
    EXPECT_EQ(session("q" + le8(1)), le8(0)) << "a missing directory lists nothing";
}

TEST_F(Cpnl, DataCheckWithoutAreasIsTheEndByteAlone)
{
    EXPECT_EQ(session("D" + le16(4)), le8(0));
}

TEST_F(Cpnl, FileDelKeepsTheSystemFiles)
{
    ASSERT_NE(add_file("\\setup\\t.qem", "setup"), nullptr);
    ASSERT_NE(add_file("\\data\\t.wud", "data"), nullptr);
    // The file under \setup and the file under \data go. The last file left is under \system, and
    // the run parameters file still exists.
    EXPECT_EQ(session("!" + text("FILEDEL")), le8(0));
    const char *name = rdsk_vote_name(rdsk_last_file(RDSK_QUIET, nullptr), RDSK_QUIET, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind("\\system", 0), 0u) << name;
    EXPECT_NE(rdsk_find_file(RDSK_RUNPARMS_NAME, RDSK_QUIET, nullptr), nullptr);
    EXPECT_EQ(session("!" + text("FILEDEL")), le8(0)) << "only system files: nothing to delete";
}

TEST_F(Cpnl, ResetAndFormatEndInTheShutdown)
{
    // RESET logs CTRL_SoftReset and calls the shutdown hook once. The reply is empty and the
    // following '?' is never read.
    EXPECT_EQ(session("!" + text("RESET") + "?"), "");
    EXPECT_EQ(g_shutdowns, 1);
    EXPECT_NE(new_log().find("\nCTRL_SoftReset"), std::string::npos);
    EXPECT_EQ(rec_get_u16(rdsk_logbook() + LOGBOOK_FORMAT_REQUEST), 0);
    EXPECT_EQ(session("!" + text("FORMAT")), "");
    EXPECT_EQ(g_shutdowns, 2);
    // FORMAT also sets the logbook's format request word to 1.
    EXPECT_EQ(rec_get_u16(rdsk_logbook() + LOGBOOK_FORMAT_REQUEST), 1);
}

TEST_F(Cpnl, ClockSetFromTheDayOfTheYear)
{
    // 2031, day 99 of the year (10 April), 12:34:56; month and day of the month say
    // something else and are ignored.
    const std::string block = le8(56) + le8(34) + le8(12) + le8(1) + le8(0) + le8(3) + le16(131) + le16(99) + le8(0);
    // 'W' 2 sets the clock and 'W' 1 reads it back: a 0 byte, then the clock record. The year word
    // 131 is 2031 - 1900. Since 2031 is not a leap year, January to March hold 90 days, so day 99
    // counted from 0 falls on 10 April, month index 3.
    const std::string r = session("W" + le8(2) + block + "W" + le8(1));
    ASSERT_EQ(r.size(), 1u + CLOCK_RECORD_SIZE);
    EXPECT_EQ(r[0], 0);
    const std::string now = r.substr(1);
    EXPECT_EQ(get_u16(now, 6), 131);
    EXPECT_EQ(get_u16(now, 8), 99);
    EXPECT_EQ(static_cast<uint8_t>(now[4]), 3) << "April";
    EXPECT_EQ(static_cast<uint8_t>(now[3]), 10);
    EXPECT_EQ(static_cast<uint8_t>(now[2]), 12);
    EXPECT_EQ(static_cast<uint8_t>(now[1]), 34);
}

TEST_F(Cpnl, MeasurementClockOnAndOffAndOutputs)
{
    // 'O' 1 sets SYS_CTL_RUN and 'O' 2 clears it; both answer a single 1 byte.
    EXPECT_EQ(session("O" + le8(1)), le8(1));
    EXPECT_TRUE(sys_control_word() & SYS_CTL_RUN);
    EXPECT_EQ(session("O" + le8(2)), le8(1));
    EXPECT_FALSE(sys_control_word() & SYS_CTL_RUN);
    bool connected = true;
    EXPECT_EQ(session("d", &connected), "") << "no processor board to restore";
    EXPECT_FALSE(connected);
    EXPECT_EQ(get_u32(status_block(), CPNL_STATUS_ERRORS), ERR_BadRequest);
}

TEST_F(Cpnl, RamDiskMemoryWriteThenRead)
{
    RdskFileEntry *e = add_file("\\setup\\m", std::string(64, 'a'));
    ASSERT_NE(e, nullptr);
    // 8 bytes into the file's data, so the 7-byte read starting one byte earlier returns "a",
    // "hello" and "a" from the surrounding fill.
    const uint32_t at = rdsk_entry_offset(e) + RDSK_ENT_HDR + 8;
    EXPECT_EQ(session("M" + le8(2) + le32(5) + le32(at) + "hello" + "M" + le8(1) + le32(7) + le32(at - 1)),
              le8(0) + "ahelloa");
    // Offset kSize with length 0 is accepted and answers no bytes.
    EXPECT_EQ(session("M" + le8(1) + le32(0) + le32(kSize)), "") << "zero bytes at the very end are in range";
    bool connected = false;
    // Only 3 of the 5 announced bytes arrive, and the store still holds the "hello" of the earlier
    // write.
    EXPECT_EQ(session("M" + le8(2) + le32(5) + le32(at) + "hel", &connected), "");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_base() + at), 5), "hello") << "a cut write stores nothing";
}

// Exactly n bytes from the socket, or fewer when it ends first.
std::string read_exactly(int fd, size_t n)
{
    std::string out(n, '\0');
    // http_read_full returns how many bytes it read; the string is cut to that count.
    out.resize(http_read_full(fd, out.data(), n));
    return out;
}

// The desktop drains a long raw read while the main thread goes on writing the store (a
// trim at a run start moves the data set's bytes). With socket buffers of a few KiB the
// service can never be a whole 64 KiB ahead of what the desktop took, so once the first
// 64 KiB are in, whatever the service copies from the third 64 KiB on comes after the
// change: the reply must still be the range as it stood when it was asked for.
TEST_F(Cpnl, RamDiskMemoryReadIsOneMomentOfTheStore)
{
    // 3 * 65536 + 1000 = 197608 bytes, so the read reaches the third 64 KiB and beyond.
    constexpr uint32_t kFirst = 65536, kLength = 3 * kFirst + 1000;
    std::string before(kLength, '\0');
    // Lower-case letters, so any 'Z' written later shows as a changed byte.
    for (uint32_t i = 0; i < kLength; i++)
        before[i] = static_cast<char>('a' + i % 26);
    RdskFileEntry *e = add_file("\\setup\\big", before);
    ASSERT_NE(e, nullptr);
    const uint32_t at = rdsk_entry_offset(e) + RDSK_ENT_HDR;
    // The test's thread is the main thread; it takes the lock only around its change, as
    // the main loop lets it go while it waits in select.
    e_Server *sv = vesk::testing::make_server(false);
    ASSERT_NE(sv, nullptr);
    // The service runs with this server registered, so sv->lock is the lock the test takes around
    // its change.
    sys_set_server(sv);
    std::string got;
    {
        Pair p;
        // Both socket buffers are 4096 bytes, which keeps the service from running ahead of the
        // reader.
        const int small = 4096;
        EXPECT_EQ(setsockopt(p.c.client_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        EXPECT_EQ(setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        p.send("M" + le8(1) + le32(kLength) + le32(at));
        std::thread service([&p] { cpnl_main(&p.c); });
        got = read_exactly(p.peer, kFirst);
        pthread_mutex_lock(&sv->lock);
        // The whole range is overwritten while the service is still copying the reply.
        memset(rdsk_base() + at, 'Z', kLength);
        pthread_mutex_unlock(&sv->lock);
        got += read_exactly(p.peer, kLength - kFirst);
        // Joined while the Pair still exists, since the service thread uses p.c.
        service.join();
    }
    sys_set_server(nullptr);
    vesk::testing::free_server(sv, false);

    ASSERT_EQ(got.size(), size_t{kLength});
    size_t first_changed = 0;
    // first_changed stops at the first byte that differs from the range as it was before the
    // change. It equals the reply size when none differ.
    while (first_changed < got.size() && got[first_changed] == before[first_changed])
        first_changed++;
    EXPECT_EQ(first_changed, got.size()) << "the reply holds bytes written after the request from offset "
                                         << first_changed << " on";
}

class CpnlGroup : public Cpnl {
protected:
    void SetUp() override
    {
        Cpnl::SetUp();
        // Names for slots 0 and 3; group entries resolve their names against these.
        strcpy(Sys_SlotArray[0].name, "MPB");
        strcpy(Sys_SlotArray[3].name, "HLB1");
    }
    // An entry is the name text followed by eight words: w0, then 1 to 7.
    std::string entry(const char *name, uint32_t w0)
    {
        std::string e = text(name) + le32(w0);
        for (int i = 1; i < 8; i++)
            e += le32(static_cast<uint32_t>(i));
        return e;
    }
};

TEST_F(CpnlGroup, ReadsEntriesUpToTheEmptyName)
{
    Pair p;
    p.send(entry("*", 5) + entry("HLB1", 6) + le8(0) + "rest");
    SlotSelection sel[2];
    uint32_t mask = 0;
    // The empty name ends the list. The mask 0x9 has bits 0 and 3 for the slots chosen, "*" giving
    // slot 0 here. The first word and the last word land in mask[0] and mask[7].
    ASSERT_EQ(cpnl_read_group(&p.c, 2, sel, &mask), 1);
    EXPECT_EQ(mask, 0x9u);
    EXPECT_EQ(sel[0].slot, 0u);
    EXPECT_EQ(sel[0].mask[0], 5u);
    EXPECT_EQ(sel[1].slot, 3u);
    EXPECT_EQ(sel[1].mask[0], 6u);
    EXPECT_EQ(sel[1].mask[7], 7u);
    char rest[8];
    // The reader stops at the empty name, so "rest" is still there to read.
    EXPECT_EQ(link_read_string(&p.c, rest, 4), 4);
}

TEST_F(CpnlGroup, RefusesCountZeroUnknownNamesAndExtraEntries)
{
    const struct {
        const char *what;
        uint8_t count;
        std::string list;
    } cases[] = {
        {"count 0", 0, le8(0)},
        {"unknown slot", 1, entry("HLB2", 1) + le8(0)},
        {"slot names are exact", 1, entry("hlb1", 1) + le8(0)},
        {"more entries than the count", 1, entry("MPB", 1) + entry("HLB1", 1) + le8(0)},
    };
    // Each bad list returns 0, closes the link and raises ERR_BadRequest.
    for (const auto &k : cases) {
        Pair p;
        p.send(k.list);
        SlotSelection sel[2];
        uint32_t mask = 0;
        EXPECT_EQ(cpnl_read_group(&p.c, k.count, sel, &mask), 0) << k.what;
        EXPECT_FALSE(link_connected(&p.c)) << k.what;
        EXPECT_EQ(get_u32(status_block(), CPNL_STATUS_ERRORS), ERR_BadRequest) << k.what;
    }
}

TEST_F(CpnlGroup, CutListEndsTheCommand)
{
    Pair p;
    // Only a name and one word, after which the peer sends nothing more.
    p.send(text("MPB") + le32(1));
    SlotSelection sel[1];
    uint32_t mask = 0;
    EXPECT_EQ(cpnl_read_group(&p.c, 1, sel, &mask), 0);
    // This returns 0 too, but the error word stays 0.
    EXPECT_EQ(get_u32(status_block(), CPNL_STATUS_ERRORS), 0u) << "a lost peer is no bad request";
}

TEST(CpnlLetters, FortyFiveDistinctLetters)
{
    int n = 0;
    const CpnlLetter *letters = cpnl_letters(&n);
    // The table holds 45 entries and no letter appears twice.
    ASSERT_EQ(n, 45);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            EXPECT_NE(letters[i].letter, letters[j].letter);
    // The 'u' entry allows sub bytes 1, 2, 4, 5 and 6, which is why 'u' 3 is refused in
    // BadRequestsCloseTheConnectionAndShowOnce.
    EXPECT_EQ(cpnl_find_letter('u')->subs, (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6));
    EXPECT_EQ(cpnl_find_letter('K'), nullptr);
    EXPECT_EQ(cpnl_find_letter(0), nullptr);
}

} // namespace
