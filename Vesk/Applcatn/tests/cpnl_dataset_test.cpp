// The ControlPanel's data-set, file stream and storage card commands over an in-memory
// connection: the file stream's places and pieces, the extraction file's deletion, the
// card file counts and the slot rule of the storage commands.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "applcatn/cpnl.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "link_pair.h"
#include "vbus/e_server.h"
#include "vesk/testing/store_fixture.h"

using namespace link_test;

namespace {

// Starts from a clean store with slots 0 and 1 named "MPB" and "BRG1" and the /hd/Vesk and /tmp
// directories in place.
class CpnlData : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The log length at the start, so new_log() shows only what this test wrote.
        mark_ = store_test::log_text().size();
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        strcpy(Sys_SlotArray[0].name, "MPB");
        strcpy(Sys_SlotArray[1].name, "BRG1");
        store_test::make_dirs(root_ + "/hd/Vesk");
        store_test::make_dirs(root_ + "/tmp");
    }
    void TearDown() override
    {
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        StoreTest::TearDown();
    }
    // The request is sent exactly as given, with no zero byte appended; each test ends it with its
    // own trailing bytes.
    std::string session(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request);
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
    // A stream length is sent three times; two equal copies decide it, and a zero ends the stream.
    static std::string triple(uint32_t length) { return le32(length) + le32(length) + le32(length); }
    std::string new_log() { return store_test::log_text().substr(mark_); }
    // The loops compare with ERR_BadRequest on every pass, so each call yields only the flags
    // raised since the one before.
    uint32_t take_errors() { return sys_take_error_flags(); }
    size_t mark_ = 0;
};

// Byte i is (i * 131 + 7) % 251, so 0, 1 and 2 are 7, 138 and 18. The period of 251 matches none
// of the piece sizes used, so a piece sent at the wrong place shows.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

TEST_F(CpnlData, StreamSendsTheFileInPiecesByteForByte)
{
    const std::string data = pattern(10000);
    store_test::write_text(root_ + "/hd/Vesk/wud00003.wuc", data);
    // With pieces of 4096, the 10000 bytes go as 4096, 4096 and 1808; triple(0) ends the stream,
    // and "r" is the next command, whose 28-byte reply follows.
    const std::string r = session("U" + le32(0) + le32(4096) + text("/hd/Vesk/wud00003.wuc") + triple(10000) +
                                  triple(0) + "r" + le8(1));
    ASSERT_EQ(r.size(), 1 + 10000 + 1 + 28u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r.substr(1, 10000), data);
    EXPECT_EQ(r[10001], 0) << "the end reply";
    EXPECT_EQ(take_errors(), 0u);
}

TEST_F(CpnlData, StreamFromAnOffsetInSeveralRequests)
{
    const std::string data = pattern(3000);
    store_test::write_text(root_ + "/usr/setup/databases/VBus/a/list.txt", data);
    // Starting at offset 100, the first length of 1000 goes as pieces of 700 and 300, and the next
    // 500 continue at byte 1100; the reply holds bytes 100 to 1599.
    const std::string r = session("U" + le32(100) + le32(700) + text("/usr/setup/databases/VBus/a/list.txt") +
                                  triple(1000) + triple(500) + triple(0));
    ASSERT_EQ(r.size(), 1 + 1500 + 1u);
    EXPECT_EQ(r.substr(1, 1500), data.substr(100, 1500));
}

TEST_F(CpnlData, StreamLengthZeroFirstRepliesTwoZerosAndGoesOn)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abc");
    bool connected = false;
    // A zero length straight after the start gives the start byte and the end byte, and the
    // trailing zero byte is then read as the next command.
    const std::string r = session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + triple(0) + std::string(1, '\0'),
                                  &connected);
    EXPECT_EQ(r, le8(0) + le8(0));
    EXPECT_TRUE(connected) << "the ControlPanel keeps running";
}

TEST_F(CpnlData, StreamLengthWithThreeDifferentCopiesEndsTheStream)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abcdef");
    // Copies 1, 2 and 3 have no majority, so no data is sent, and this ends the stream as a zero
    // length would.
    const std::string r = session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + le32(1) + le32(2) + le32(3) +
                                  "r" + le8(1));
    EXPECT_EQ(r.size(), 2u + 28u) << "start reply, end reply, then the next command";
    EXPECT_EQ(take_errors(), 0u) << "no parity error for a peer's value";
}

TEST_F(CpnlData, StreamVotesTheLengthTwoOfThree)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abcdef");
    // Copies 4, 9 and 4: the two 4s win, so "abcd" is sent.
    const std::string r = session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + le32(4) + le32(9) + le32(4) +
                                  triple(0));
    EXPECT_EQ(r, le8(0) + "abcd" + le8(0));
}

// A stream that fails drops the link: the desktop, waiting for its bytes, learns it at
// once, and what it sends next is never read as the name of an application.
TEST_F(CpnlData, StreamOfAMissingFileTriesFourTimesAndDropsTheLink)
{
    bool connected = true;
    // The file does not exist: four open attempts are logged with errno 2, no error flag is kept,
    // and the link is dropped.
    EXPECT_EQ(session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00009.wuc") + triple(0), &connected), "");
    EXPECT_EQ(store_test::count_of(new_log(), "ERR_File_OpenRead : errno = 2"), 4u);
    EXPECT_EQ(take_errors(), 0u);
    EXPECT_FALSE(connected);
}

TEST_F(CpnlData, StreamPastTheEndOfTheFileDropsTheLink)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abcdefgh");
    // On the 8-byte file, a piece of 4 and a length of 10 send "abcd" and "efgh", and then the
    // last piece of 2 reads 0 bytes on every attempt.
    struct Case {
        const char *name;
        uint32_t offset, piece, length;
        std::string sent; // after the start byte
        const char *logged;
    } cases[] = {
        {"length past the end", 0, 16, 10, "", "ERR_File_Read : return = 8 of 10"},
        {"the piece that passes the end", 0, 4, 10, "abcdefgh", "ERR_File_Read : return = 0 of 2"},
        {"offset past the end", 20, 16, 1, "", "ERR_File_Read : return = 0 of 1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case is scoped to its own log mark, so the four attempts are counted per case.
        const size_t mark = store_test::log_text().size();
        bool connected = true;
        EXPECT_EQ(session("U" + le32(k.offset) + le32(k.piece) + text("/hd/Vesk/wud00000.wuc") + triple(k.length) +
                              triple(0),
                          &connected),
                  le8(0) + k.sent);
        // Every attempt starts again where the piece starts.
        EXPECT_EQ(store_test::count_of(store_test::log_text().substr(mark), k.logged), 4u);
        EXPECT_FALSE(connected);
    }
}

TEST_F(CpnlData, StreamRefusesEverythingOutsideItsPlaces)
{
    // A target outside the places and symlinks that lead there, straight or through a directory,
    // are all made before the cases run.
    store_test::write_text(root_ + "/etc/secret", "no");
    store_test::write_text(root_ + "/tmp/other.wuc", "no");
    store_test::make_dirs(root_ + "/hd/Vesk/sub");
    symlink((root_ + "/etc/secret").c_str(), (root_ + "/hd/Vesk/link.wuc").c_str());
    symlink((root_ + "/etc").c_str(), (root_ + "/hd/Vesk/etc").c_str());
    const struct {
        const char *what;
        std::string path;
        uint32_t piece;
    } cases[] = {
        {"another directory", "/etc/secret", 16},
        {"another file in /tmp", "/tmp/other.wuc", 16},
        {"up and out", "/hd/Vesk/../../etc/secret", 16},
        {"a link", "/hd/Vesk/link.wuc", 16},
        {"a link on the way", "/hd/Vesk/etc/secret", 16},
        {"a directory", "/hd/Vesk/sub", 16},
        {"the directory itself", "/hd/Vesk/", 16},
        {"relative", "hd/Vesk/wud00000.wuc", 16},
        {"piece size 0", "/hd/Vesk/wud00000.wuc", 0},
        {"piece size over 1 MiB", "/hd/Vesk/wud00000.wuc", (1u << 20) + 1},
    };
    // The valid file exists, so the last two cases fail on the piece size alone.
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abc");
    for (const auto &k : cases) {
        bool connected = true;
        // Each case must give no reply, drop the link and raise ERR_BadRequest, before any byte is
        // sent.
        EXPECT_EQ(session("U" + le32(0) + le32(k.piece) + text(k.path) + triple(2), &connected), "") << k.what;
        EXPECT_FALSE(connected) << k.what;
        EXPECT_EQ(take_errors(), ERR_BadRequest) << k.what;
    }
}

TEST_F(CpnlData, ExtractionFileIsTheOnlyOneToDelete)
{
    store_test::write_text(root_ + "/tmp/wud00000.wuc", "x");
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "x");
    bool connected = true;
    // Any file but WUD_EXTRACT_PATH is refused, and the file stays.
    EXPECT_EQ(session("u" + le8(6) + text("/hd/Vesk/wud00000.wuc"), &connected), "");
    EXPECT_FALSE(connected);
    EXPECT_EQ(take_errors(), ERR_BadRequest);
    EXPECT_EQ(access((root_ + "/hd/Vesk/wud00000.wuc").c_str(), F_OK), 0);

    // The second deletion in the session finds the file already gone and still replies 0.
    EXPECT_EQ(session("u" + le8(6) + text(WUD_EXTRACT_PATH) + "u" + le8(6) + text(WUD_EXTRACT_PATH)), le8(0) + le8(0));
    EXPECT_NE(access((root_ + "/tmp/wud00000.wuc").c_str(), F_OK), 0);

    // A link put in its place is removed itself, never followed.
    symlink((root_ + "/hd/Vesk/wud00000.wuc").c_str(), (root_ + "/tmp/wud00000.wuc").c_str());
    EXPECT_EQ(session("u" + le8(6) + text(WUD_EXTRACT_PATH)), le8(0));
    EXPECT_EQ(access((root_ + "/hd/Vesk/wud00000.wuc").c_str(), F_OK), 0);
}

// "u" 2 with first file 0 and count 4 replies the count found (3), then a size for each of the 4
// numbers, with 0 for number 3, which does not exist.
TEST_F(CpnlData, CardFileSizesAndCounts)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "0123456789");
    store_test::write_text(root_ + "/hd/Vesk/wud00001.wuc", "abc");
    store_test::write_text(root_ + "/hd/Vesk/wud00002.wuc", "");
    EXPECT_EQ(session("u" + le8(2) + le32(0) + le32(4)), le32(3) + le32(10) + le32(3) + le32(0) + le32(0));
    EXPECT_EQ(session("Z" + text("MPB") + le8(8) + le32(0) + le32(0)), le32(3));
    EXPECT_EQ(session("Z" + text("MPB") + le8(8) + le32(1) + le32(5)), le32(2) + le32(3));
    EXPECT_EQ(session("u" + le8(2) + le32(7) + le32(2)), le32(0) + le32(0) + le32(0)) << "none found";
}

TEST_F(CpnlData, FileNumbersStayBelowOneHundredThousand)
{
    // The first number plus the count must stay within 100000: 99999 with a count of 2 reaches
    // past it. Both 0xFFFFFFFF cases wrap a 32-bit sum and are refused too.
    for (const std::string &req : {"u" + le8(2) + le32(99999) + le32(2), "u" + le8(2) + le32(0xFFFFFFFFu) + le32(2),
                                   "u" + le8(2) + le32(0) + le32(0xFFFFFFFFu),
                                   "Z" + text("MPB") + le8(8) + le32(100000) + le32(1)}) {
        bool connected = true;
        EXPECT_EQ(session(req, &connected), "");
        EXPECT_FALSE(connected);
        EXPECT_EQ(take_errors(), ERR_BadRequest);
    }
    // 99999 with a count of 1 is the last range allowed: none found, and one zero size.
    EXPECT_EQ(session("u" + le8(2) + le32(99999) + le32(1)), le32(0) + le32(0));
}

TEST_F(CpnlData, ClearingTheCardTurnsCardStorageOff)
{
    // The config record has storage on, a byte total of 77 and a file count of 2.
    std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
    config[PCMCIA_STORAGE_ON] = 1;
    config[PCMCIA_BYTE_TOTAL] = 77;
    config[PCMCIA_FILE_COUNT] = 2;
    RdskFileEntry *e = add_file(PCMCIA_CONFIG_NAME, config);
    ASSERT_NE(e, nullptr);
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "0");
    store_test::write_text(root_ + "/hd/Vesk/wud00001.wuc", "1");
    // The clear replies 1, and after it "Z" 8 counts no files; storage and the byte total are
    // zeroed, while the record's file count stays 2.
    EXPECT_EQ(session("Z" + text("MPB") + le8(4) + le8(0) + "Z" + text("MPB") + le8(8) + le32(0) + le32(0)), le8(1) + le32(0));
    const uint8_t *rec = rdsk_file_data(e);
    EXPECT_EQ(rec_get_u32(rec + PCMCIA_STORAGE_ON), 0u);
    EXPECT_EQ(rec_get_u32(rec + PCMCIA_BYTE_TOTAL), 0u);
    EXPECT_EQ(rec_get_u32(rec + PCMCIA_FILE_COUNT), 2u);
}

// A data set in the RAM disk, with the card settings in front of it.
class CpnlWud : public CpnlData {
protected:
    // Writes the card config with the given file count and remote flag, then creates the data set
    // after it on the ram disk.
    void make(uint32_t count, int remote = 0)
    {
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        // Storage off: the data set then needs no open card file; the commands read only
        // the count, the byte total and the remote flag.
        config.replace(PCMCIA_FILE_COUNT, 4, le32(count));
        config.replace(PCMCIA_REMOTE_STORAGE, 4, le32(static_cast<uint32_t>(remote)));
        config_ = add_file(PCMCIA_CONFIG_NAME, config);
        ASSERT_NE(config_, nullptr);
        ASSERT_NE(wud_create("\\data\\t.wud", 0), nullptr);
    }
    // Writes into the config file on the ram disk, so the next session reads the new total.
    void set_total(uint32_t total) { rec_put_u32(rdsk_file_data(config_) + PCMCIA_BYTE_TOTAL, total); }
    RdskFileEntry *config_ = nullptr;
};

TEST_F(CpnlWud, FileStatComparesTheSizesWithTheByteTotal)
{
    make(1);
    // With the total equal to the data set size, the status is 0 and nothing is logged; one byte
    // less gives status 1 and a consolidate entry naming both sizes.
    const uint32_t size = wud_image_size();
    set_total(size);
    EXPECT_EQ(session("u" + le8(1)), le32(0) + le32(size));
    EXPECT_EQ(new_log().find("ERR_WudConsolidate"), std::string::npos);

    set_total(size - 1);
    EXPECT_EQ(session("u" + le8(1)), le32(1) + le32(size));
    EXPECT_NE(new_log().find("ERR_WudConsolidate " + std::to_string(size) + " != " + std::to_string(size - 1)),
              std::string::npos)
        << new_log();
    EXPECT_EQ(rec_get_u32(rdsk_file_data(config_) + PCMCIA_COPY_DAMAGED), 0u) << "a sum that differs is no damage";
    EXPECT_EQ(take_errors(), 0u);
}

TEST_F(CpnlWud, FileStatOfAnImpossibleCountIsDamage)
{
    // A count one above PCMCIA_MAX_FILE_COUNT gives status 1 and sets the damage flag, which a
    // differing sum does not.
    make(PCMCIA_MAX_FILE_COUNT + 1);
    set_total(wud_image_size());
    EXPECT_EQ(session("u" + le8(1)), le32(1) + le32(wud_image_size()));
    EXPECT_EQ(rec_get_u32(rdsk_file_data(config_) + PCMCIA_COPY_DAMAGED), 1u);
}

TEST_F(CpnlWud, RezeroIndexWithoutKeywordsIsTheDataSetLength)
{
    make(1);
    // With no keywords, the reply is a zero word, a zero half-word and the whole data set length.
    EXPECT_EQ(session("u" + le8(4)), le32(0) + le16(0) + le32(wud_image_size()));
}

TEST_F(CpnlWud, ExtractionStreamedAndDeleted)
{
    make(1);
    // A first of 2 above a last of 1 replies 2, and no extraction file is made.
    EXPECT_EQ(session("u" + le8(5) + le32(1) + le16(2) + le16(1)), le32(2)) << "first above last";
    EXPECT_NE(access((root_ + WUD_EXTRACT_PATH).c_str(), F_OK), 0);

    const std::string r = session("u" + le8(5) + le32(1) + le16(0) + le16(0));
    ASSERT_GE(r.size(), 8u);
    ASSERT_EQ(get_u32(r, 0), 0u);
    const uint32_t size = get_u32(r, 4);
    EXPECT_EQ(r.substr(8), text(WUD_EXTRACT_PATH));
    ASSERT_GT(size, 0u);
    // The extraction is streamed in pieces of 100: start byte, size bytes, end byte.
    const std::string file = session("U" + le32(0) + le32(100) + text(WUD_EXTRACT_PATH) + triple(size) + triple(0));
    ASSERT_EQ(file.size(), size + 2u);
    EXPECT_EQ(file.substr(1, size), store_test::read_text(root_ + WUD_EXTRACT_PATH));
    EXPECT_EQ(session("u" + le8(6) + text(WUD_EXTRACT_PATH)), le8(0));
    EXPECT_NE(access((root_ + WUD_EXTRACT_PATH).c_str(), F_OK), 0);
}

// A channel of run `run` with a channel header that keeps its extremes; its data check
// when the request lists it.
std::string checked_channel(const char *name, int16_t type, uint16_t run, float fsmax, float fsmin)
{
    // Links a new header to a new channel area of the run and returns the record "D" should send
    // for it: a 1, the 32-byte name, then the full scale min and max and the extremes min and max
    // as raw bits. "not made" matches no reply, so a failed allocation fails the test.
    uint8_t *ca = wud_new_channel_area(name, type, "TIMHIS");
    uint8_t *h = wud_new_area(uint32_t{WUD_AREA_HDR} + CDH_SIZE);
    if (!ca || !h)
        return "not made";
    wud_add_channel_pointer(h, ca, WUD_CPTR_HEADER);
    rec_put_u16(ca + WUD_CA_RUN, run);
    uint8_t *rec = h + WUD_AREA_HDR;
    memcpy(rec + CDH_FSMAX, &fsmax, 4);
    memcpy(rec + CDH_FSMIN, &fsmin, 4);
    const float lo = -3.5f, hi = 4.25f;
    memcpy(rec + CDH_MIN, &lo, 4);
    memcpy(rec + CDH_MAX, &hi, 4);
    rec_put_u32(rec + CDH_FLAGS, 1);
    return le8(1) + std::string(reinterpret_cast<const char *>(ca + WUD_CA_NAME), 32) +
           le32(rec_get_u32(rec + CDH_FSMIN)) + le32(rec_get_u32(rec + CDH_FSMAX)) + le32(rec_get_u32(rec + CDH_MIN)) +
           le32(rec_get_u32(rec + CDH_MAX));
}

TEST_F(CpnlWud, DataCheckParametersOfTheNodesChannels)
{
    make(1);
    // Of run 5, only A is listed: B's full scales are equal and C is another data type; the zero
    // byte ends the list.
    const std::string a = checked_channel("A@X", WUD_TYPE_TIMHIS, 5, 10.0f, -10.0f);
    checked_channel("B@X", WUD_TYPE_TIMHIS, 5, 2.0f, 2.0f);
    checked_channel("C@X", WUD_TYPE_PEKVAL, 5, 10.0f, -10.0f);
    EXPECT_EQ(session("D" + le16(5)), a + le8(0)) << "equal full scales and other data types are left out";
    EXPECT_EQ(session("D" + le16(6)), le8(0));
}

// With remote storage a trim leaves the channels of earlier runs on the card alone: the
// request lists a run's channels wherever they lie, and the channels behind them too.
TEST_F(CpnlWud, DataCheckReadsTheChannelsATrimMoved)
{
    // Remote storage, with the card magic written into the config.
    make(1, 1);
    uint8_t *config = rdsk_file_data(config_);
    ASSERT_EQ(pcm_write_magic(config), 1);
    const std::string a = checked_channel("A@X", WUD_TYPE_TIMHIS, 5, 10.0f, -10.0f);
    // head is the image size up to A; disp is the size of M's channel, which the trim will remove
    // from the ram disk.
    const uint32_t head = wud_image_size();
    const std::string moved = checked_channel("M@X", WUD_TYPE_TIMHIS, 6, 10.0f, -10.0f);
    const uint32_t disp = wud_image_size() - head;
    const std::string c = checked_channel("C@X", WUD_TYPE_TIMHIS, 6, 10.0f, -10.0f);
    // The trim: the card copy takes the whole image, and the run between the head and the
    // tail leaves the RAM disk.
    uint8_t *base = wud_base();
    const uint32_t size = wud_image_size();
    // The card copy holds the whole image; the state area records the head and displacement, and M
    // is cut from the ram disk by moving the tail down and shrinking the file.
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", std::string(reinterpret_cast<const char *>(base), size));
    uint8_t *sa = wud_state_area();
    wud_put3(sa + WUD_SA_HEAD_LENGTH, head);
    wud_put3(sa + WUD_SA_DISPLACEMENT, disp);
    memmove(base + head, base + head + disp, size - head - disp);
    rdsk_shrink(wud_file(), disp);
    EXPECT_EQ(session("D" + le16(5)), a + le8(0));
    // M is read from the card copy and C from the moved tail, in that order.
    EXPECT_EQ(session("D" + le16(6)), moved + c + le8(0)) << new_log();
}

// The card speed test runs at the timer tick; here the ControlPanel's wait between polls
// is the tick.
void tick_instead_of_sleep(int) { pcm_test_step(); }

// Each ControlPanel wait becomes one test step; TearDown ends the test before the sleep hook is
// taken away.
class CpnlSpeedTest : public CpnlData {
protected:
    void SetUp() override
    {
        CpnlData::SetUp();
        e_sv_set_sleep(tick_instead_of_sleep);
    }
    void TearDown() override
    {
        pcm_test_end();
        e_sv_set_sleep(nullptr);
        CpnlData::TearDown();
    }
};

TEST_F(CpnlSpeedTest, StartedTestRunsAndStopsOnRequest)
{
    // Starts a write test; the two steps run blocks before the stop request.
    const std::string start = "Z" + text("MPB") + le8(5) + le8(PCM_TEST_WRITE) + le32(1) + le32(50) + le32(0x5A);
    EXPECT_EQ(session(start), le8(1));
    pcm_test_step();
    pcm_test_step();
    // The 16-byte reply is the status, an error of 0 and the blocks done; the next step finishes
    // the stop.
    const std::string r = session("Z" + text("MPB") + le8(6) + le8(PCM_TEST_WRITE) + le32(1));
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(get_u32(r, 0), uint32_t{STAT_CardSpeedTest});
    EXPECT_EQ(get_u32(r, 4), 0u);
    EXPECT_GT(get_u32(r, 8), 0u) << "blocks done";
    pcm_test_step();
    EXPECT_EQ(status() & STAT_CardSpeedTest, 0u) << "the stop request ended it";
    EXPECT_EQ(take_errors(), 0u);
}

TEST_F(CpnlSpeedTest, TestThatCannotRunRepliesZero)
{
    // A read test given these values cannot run, so it replies 0, and the status reply that
    // follows ends with a nonzero error code.
    EXPECT_EQ(session("Z" + text("MPB") + le8(5) + le8(PCM_TEST_READ) + le32(0) + le32(4) + le32(0)), le8(0));
    const std::string r = session("Z" + text("MPB") + le8(6) + le8(PCM_TEST_READ));
    ASSERT_EQ(r.size(), 8u) << "an error code ends the reply";
    EXPECT_NE(get_u32(r, 4), 0u);
    bool connected = true;
    EXPECT_EQ(session("Z" + text("MPB") + le8(5) + le8(4) + le32(1) + le32(1) + le32(0), &connected), "");
    EXPECT_FALSE(connected) << "mode 4 is refused";
    EXPECT_EQ(take_errors(), ERR_BadRequest);
}

} // namespace
