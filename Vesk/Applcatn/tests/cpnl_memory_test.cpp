// The ControlPanel's board memory commands on the simulator's board memories: blocks
// with their check sums, erase and lock, the change records in the memory and in the
// hardware database, and the requests that are refused.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/eeprom.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "link_pair.h"
#include "vbus/e_server.h"
#include "vesk/bdev.h"
#include "vesk/e_rel.h"
#include "vesk/testing/server.h"

using namespace link_test;

namespace {

// Runs cpnl_main against simulated board memories kept as files under a temporary VESK_ROOT, and
// reads those files back to check what commands wrote or erased. 'I' addresses a memory by kind
// and by a device number or slot identifier, with an operation: as the cases use them, 1 reads, 2
// writes, 3 erases, 4 locks and 5 reads the lock. 'J' reads or writes a change record, and 'h'
// reads a board's block by name. The fixture points VESK_ROOT at the DeviceRoot, replaces the
// server sleep with a no-op and clears the slots. Teardown frees rows and unsets both environment
// variables.
void no_sleep(int) {}

// A single zero byte, which session() appends after every request.
std::string nul() { return std::string(1, '\0'); }

// A block of n bytes whose last four hold the check sum of the others (plus skew).
std::string block(size_t n, uint8_t seed, uint32_t skew = 0)
{
    std::string b(n, '\0');
    uint32_t sum = 0;
    // Stopping at i + 4 < n keeps the last four bytes out of the sum. For n = 76, bytes 0 to 71
    // are summed as unsigned values, and the byte values wrap at 256.
    for (size_t i = 0; i + 4 < n; i++) {
        b[i] = static_cast<char>(seed + i * 3);
        sum += static_cast<uint8_t>(b[i]);
    }
    // A skew of 1 stores a sum that is off by one, which a read reports with a trailing 0.
    const std::string s = le32(sum + skew);
    b.replace(n - 4, 4, s);
    return b;
}

class CpnlMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VESK_ROOT", root.root().c_str(), 1);
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        // Any sleep the server asks for returns at once.
        e_sv_set_sleep(no_sleep);
    }
    void TearDown() override
    {
        e_sv_set_sleep(nullptr);
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        for (e_Relation *r : rows_)
            e_rel_free(r);
        // Only the lock test sets VESK_SIM_EEPROMS, and it is removed here so no other test
        // inherits it.
        unsetenv("VESK_SIM_EEPROMS");
        unsetenv("VESK_ROOT");
    }
    std::string memory(int device)
    {
        // The device's memory file is read whole, which gives an empty string when the file is
        // missing.
        std::ifstream in(root.path("/dev/vesk/eeprom/" + std::to_string(device)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put(int device, size_t at, const std::string &bytes)
    {
        // The device number goes in bits 13 and up, with the offset below. Device 2 at offset 0 is
        // address 16384, and the offset 7680 used below stays under 8192.
        ASSERT_TRUE(eeprom_write(static_cast<unsigned long>(device) << 13 | at, bytes.size(), bytes.data()));
    }
    BoardSlot &slot(int n, uint32_t kind, const char *name, int16_t address = 0)
    {
        BoardSlot &s = Sys_SlotArray[n];
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.address = address;
        return s;
    }
    std::string session(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request + nul());
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
    // 'I' is followed by a kind byte, a 32-bit identifier and an operation byte. 'J' takes no
    // kind.
    static std::string I(uint8_t kind, uint32_t id, uint8_t op) { return "I" + le8(kind) + le32(id) + le8(op); }
    static std::string J(uint32_t id, uint8_t op) { return "J" + le32(id) + le8(op); }
    vesk::testing::DeviceRoot root;
    std::vector<e_Relation *> rows_;
};

TEST_F(CpnlMemory, ReadSendsTheBlockAndWhetherItsCheckSumHolds)
{
    // Identifier 12 is 4 + 8, which names slot 4, and slot 4's address 2 makes it device 2. Each
    // read answers 1, the 76 bytes, then 1 if the stored sum matches.
    slot(4, 22, "DIO", 2);
    const std::string good = block(76, 5), bad = block(76, 5, 1);
    put(2, 0, good);
    // By device number and by slot identifier (slot 4 sits on device 2).
    EXPECT_EQ(session(I(11, 2, 1) + I(11, 12, 1)), le8(1) + good + le8(1) + le8(1) + good + le8(1));
    put(2, 0, bad);
    EXPECT_EQ(session(I(11, 2, 1)), le8(1) + bad + le8(0));
    // The size follows the kind: a bridge block is 1464 bytes.
    const std::string r = session(I(13, 2, 1));
    ASSERT_EQ(r.size(), 1u + 1464u + 1u);
}

TEST_F(CpnlMemory, WriteThenEraseStaysInsideTheDevice)
{
    // Both devices are filled first, so an erase or write that spilled past device 1 would show in
    // device 2.
    put(1, 0, std::string(E_EEPROM_SIZE, 'A'));
    put(2, 0, std::string(E_EEPROM_SIZE, 'B'));
    const std::string b = block(34, 9);
    // The write answers 1. The read answers 1, the 34-byte kind 5 block, and 1 for a matching sum.
    EXPECT_EQ(session(I(5, 1, 2) + b + I(5, 1, 1)), le8(1) + le8(1) + b + le8(1));
    EXPECT_EQ(session(I(5, 1, 3)), le8(1));
    EXPECT_EQ(memory(1), std::string(E_EEPROM_SIZE, '\xFF'));
    EXPECT_EQ(memory(2), std::string(E_EEPROM_SIZE, 'B')) << "the next device is untouched";
}

TEST_F(CpnlMemory, LockAndReadTheLock)
{
    setenv("VESK_SIM_EEPROMS", "01", 1);
    // Locking device 1 answers 1. Reading its lock answers 1, then 1, 0 and 8.
    EXPECT_EQ(session(I(2, 1, 4) + I(2, 1, 5)), le8(1) + le8(1) + le8(1) + le8(0) + le8(8));
    // A device that is not there fails both.
    EXPECT_EQ(session(I(2, 3, 4) + I(2, 3, 5)), le8(0) + le8(0));
}

TEST_F(CpnlMemory, IdentifierOfNoBoardAnswersFailureAndTouchesNothing)
{
    put(0, 0, std::string(E_EEPROM_SIZE, 'C'));
    bool connected = false;
    // Slot 20 is empty; slot 200 does not exist. The write's block is still read.
    const std::string r = session(I(11, 28, 1) + I(11, 28, 2) + block(76, 1) + I(11, 28, 3) + I(11, 208, 4) +
                                      I(11, 28, 5) + J(28, 1) + J(28, 2) + le32(8) + "12345678",
                                  &connected);
    EXPECT_EQ(r, le8(0) + le8(0) + le8(0) + le8(0) + le8(0) + le8(0) + le8(0));
    EXPECT_TRUE(connected);
    EXPECT_EQ(memory(0), std::string(E_EEPROM_SIZE, 'C'));
}

TEST_F(CpnlMemory, BadRequestsAreRefused)
{
    slot(0, 255, "MPB").list_flag = 1;
    // The refused cases are kinds 0, 16 and 255; operations 0 and 6; J operation 3; a J write to
    // identifier 8, the listed MPB in slot 0; and a J length of 509, one past the 508 bytes a full
    // change list takes below.
    const std::string cases[] = {
        I(0, 1, 1), I(16, 1, 1), I(255, 1, 1), I(2, 1, 0), I(2, 1, 6), J(1, 3), J(8, 2), J(1, 2) + le32(509),
    };
    for (const std::string &c : cases) {
        bool connected = true;
        EXPECT_EQ(session(c, &connected), "");
        EXPECT_FALSE(connected) << "the refusal closes the connection";
    }
}

std::string ecn_head(uint32_t count)
{
    // A 16-byte name, an 8-byte version and a 32-bit count make a 28-byte head. Each entry adds
    // two 32-bit words.
    return std::string("Kelto_ECNRecord\0", 16) + std::string("V1.0\0\0\0\0", 8) + le32(count);
}

TEST_F(CpnlMemory, ChangeListOfAListedBoardComesFromTheDatabase)
{
    e_Relation *row = e_rel_set_value(e_rel_new(0, 0), "ecns", "1239;20030115,77;19991231");
    rows_.push_back(row);
    BoardSlot &s = slot(3, 3, "VBB");
    s.list_flag = 1;
    s.row = row;
    // Identifier 11 is listed slot 3, so the list comes from the row's "ecns". The dates go into
    // month, day, two-digit year: 20030115 becomes 11503 and 19991231 becomes 123199. The length
    // 44 is 28 + 2 × 8.
    EXPECT_EQ(session(J(11, 1)), le8(1) + le32(44) + ecn_head(2) + le32(1239) + le32(11503) + le32(77) +
                                     le32(123199));

    std::string many;
    for (int i = 0; i < 70; i++)
        many += (i ? "," : "") + std::to_string(i) + ";20200101";
    rows_.push_back(row = e_rel_set_value(e_rel_new(0, 0), "ecns", many.c_str()));
    s.row = row;
    const std::string r = session(J(11, 1));
    // Of 70 entries only 60 are sent: 28 + 60 × 8 = 508 bytes, with 60 in the count field at reply
    // offset 5 + 24.
    ASSERT_EQ(r.size(), 1u + 4u + 508u);
    EXPECT_EQ(get_u32(r, 5 + 24), 60u);
}

TEST_F(CpnlMemory, ChangeRecordInTheBoardMemory)
{
    const std::string rec = ecn_head(1) + le32(42) + le32(10203);
    // The written record lands at offset 7680 of device 2. The read answers 1, the length 36 and
    // the record.
    EXPECT_EQ(session(J(2, 2) + le32(36) + rec + J(2, 1)), le8(1) + le8(1) + le32(36) + rec);
    EXPECT_EQ(memory(2).substr(7680, 36), rec);

    // A foreign name: the bytes read, with the count field 0.
    std::string foreign = rec;
    foreign[0] = 'X';
    put(2, 7680, foreign);
    std::string expected = foreign;
    expected.replace(24, 4, le32(0));
    EXPECT_EQ(session(J(2, 1)), le8(1) + le32(36) + expected);
    // A count above 60 counts as none.
    put(2, 7680, ecn_head(61));
    // With a count of 61 only the 28-byte head comes back, its count field left as stored.
    EXPECT_EQ(session(J(2, 1)), le8(1) + le32(28) + ecn_head(61));
}

TEST_F(CpnlMemory, BoardBlockByKind)
{
    HLBQX01_Board hlb{};
    hlb.self = &hlb;
    for (size_t i = 0; i < HLB_MEMORY_SIZE; i++)
        hlb.memory[i] = static_cast<uint8_t>(i);
    slot(1, 2, "HLB").object = &hlb;
    slot(2, 24, "UDB");
    slot(5, 22, "DIO", 3);
    const std::string dio = block(76, 7);
    put(3, 0, dio + "tail");
    EXPECT_EQ(session("h" + text("HLB")),
              le8(1) + std::string(reinterpret_cast<const char *>(hlb.memory), HLB_MEMORY_SIZE));
    // The HLB block comes from the board object's memory array, not a device. UDB answers 1 with
    // no bytes and NONE answers 0. DIO answers 1 and the 76-byte block from device 3, its address,
    // without the bytes after it.
    EXPECT_EQ(session("h" + text("UDB") + "h" + text("NONE") + "h" + text("DIO")), le8(1) + le8(0) + le8(1) + dio);
}

} // namespace
