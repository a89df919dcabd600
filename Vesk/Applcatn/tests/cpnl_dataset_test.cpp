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
#include "applcatn/wud_fixup.h"
#include "link_pair.h"
#include "vesk/testing/store_fixture.h"

using namespace link_test;

namespace {

class CpnlData : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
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
    std::string session(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request);
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
    static std::string triple(uint32_t length) { return le32(length) + le32(length) + le32(length); }
    std::string new_log() { return store_test::log_text().substr(mark_); }
    uint32_t take_errors() { return sys_take_error_flags(); }
    size_t mark_ = 0;
};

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
    const std::string r = session("U" + le32(100) + le32(700) + text("/usr/setup/databases/VBus/a/list.txt") +
                                  triple(1000) + triple(500) + triple(0));
    ASSERT_EQ(r.size(), 1 + 1500 + 1u);
    EXPECT_EQ(r.substr(1, 1500), data.substr(100, 1500));
}

TEST_F(CpnlData, StreamLengthZeroFirstRepliesTwoZerosAndGoesOn)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abc");
    bool connected = false;
    const std::string r = session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + triple(0) + std::string(1, '\0'),
                                  &connected);
    EXPECT_EQ(r, le8(0) + le8(0));
    EXPECT_TRUE(connected) << "the ControlPanel keeps running";
}

TEST_F(CpnlData, StreamLengthWithThreeDifferentCopiesEndsTheStream)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abcdef");
    const std::string r = session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + le32(1) + le32(2) + le32(3) +
                                  "r" + le8(1));
    EXPECT_EQ(r.size(), 2u + 28u) << "start reply, end reply, then the next command";
    EXPECT_EQ(take_errors(), 0u) << "no parity error for a peer's value";
}

TEST_F(CpnlData, StreamVotesTheLengthTwoOfThree)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abcdef");
    const std::string r = session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + le32(4) + le32(9) + le32(4) +
                                  triple(0));
    EXPECT_EQ(r, le8(0) + "abcd" + le8(0));
}

TEST_F(CpnlData, StreamOfAMissingFileTriesFourTimesAndEndsWithoutReply)
{
    bool connected = true;
    EXPECT_EQ(session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00009.wuc") + triple(0), &connected), "");
    EXPECT_EQ(store_test::count_of(new_log(), "ERR_File_OpenRead : errno = 2"), 4u);
    EXPECT_EQ(take_errors(), 0u);
}

TEST_F(CpnlData, StreamPastTheEndOfTheFileEndsTheSession)
{
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abc");
    EXPECT_EQ(session("U" + le32(0) + le32(16) + text("/hd/Vesk/wud00000.wuc") + triple(5) + triple(0)), le8(0));
    // Every attempt starts again where the piece starts.
    EXPECT_EQ(store_test::count_of(new_log(), "ERR_File_Read : return = 3 of 5"), 4u);
}

TEST_F(CpnlData, StreamRefusesEverythingOutsideItsPlaces)
{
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
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "abc");
    for (const auto &k : cases) {
        bool connected = true;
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
    EXPECT_EQ(session("u" + le8(6) + text("/hd/Vesk/wud00000.wuc"), &connected), "");
    EXPECT_FALSE(connected);
    EXPECT_EQ(take_errors(), ERR_BadRequest);
    EXPECT_EQ(access((root_ + "/hd/Vesk/wud00000.wuc").c_str(), F_OK), 0);

    EXPECT_EQ(session("u" + le8(6) + text(WUD_EXTRACT_PATH) + "u" + le8(6) + text(WUD_EXTRACT_PATH)), le8(0) + le8(0));
    EXPECT_NE(access((root_ + "/tmp/wud00000.wuc").c_str(), F_OK), 0);

    // A link put in its place is removed itself, never followed.
    symlink((root_ + "/hd/Vesk/wud00000.wuc").c_str(), (root_ + "/tmp/wud00000.wuc").c_str());
    EXPECT_EQ(session("u" + le8(6) + text(WUD_EXTRACT_PATH)), le8(0));
    EXPECT_EQ(access((root_ + "/hd/Vesk/wud00000.wuc").c_str(), F_OK), 0);
}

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
    for (const std::string &req : {"u" + le8(2) + le32(99999) + le32(2), "u" + le8(2) + le32(0xFFFFFFFFu) + le32(2),
                                   "u" + le8(2) + le32(0) + le32(0xFFFFFFFFu),
                                   "Z" + text("MPB") + le8(8) + le32(100000) + le32(1)}) {
        bool connected = true;
        EXPECT_EQ(session(req, &connected), "");
        EXPECT_FALSE(connected);
        EXPECT_EQ(take_errors(), ERR_BadRequest);
    }
    EXPECT_EQ(session("u" + le8(2) + le32(99999) + le32(1)), le32(0) + le32(0));
}

TEST_F(CpnlData, ClearingTheCardTurnsCardStorageOff)
{
    std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
    config[PCMCIA_STORAGE_ON] = 1;
    config[PCMCIA_BYTE_TOTAL] = 77;
    config[PCMCIA_FILE_COUNT] = 2;
    RdskFileEntry *e = add_file(PCMCIA_CONFIG_NAME, config);
    ASSERT_NE(e, nullptr);
    store_test::write_text(root_ + "/hd/Vesk/wud00000.wuc", "0");
    store_test::write_text(root_ + "/hd/Vesk/wud00001.wuc", "1");
    EXPECT_EQ(session("Z" + text("MPB") + le8(4) + le8(0) + "Z" + text("MPB") + le8(8) + le32(0) + le32(0)), le8(1) + le32(0));
    const uint8_t *rec = rdsk_file_data(e);
    EXPECT_EQ(rec_get_u32(rec + PCMCIA_STORAGE_ON), 0u);
    EXPECT_EQ(rec_get_u32(rec + PCMCIA_BYTE_TOTAL), 0u);
    EXPECT_EQ(rec_get_u32(rec + PCMCIA_FILE_COUNT), 2u);
}

} // namespace
