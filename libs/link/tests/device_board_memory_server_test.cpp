// The link library's engineering change record commands ('i', 'J') on board memories the
// real device server ("-qem") reads from the simulated rack: the high level register
// board's memory, written by the test before boot, read, rewritten and read again; board
// memories named by device number, whole, foreign, blank and missing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kivboards.h"
#include "qem_hardmods.h"
#include "vesk/testing/link_device.h"

namespace {

constexpr size_t kMemorySize = 8192, kEcnAt = 7680;

// An engineering change record: its name, version, count word and (number, date) entries.
std::string ecn_record(const char *name, uint32_t count, std::initializer_list<std::pair<uint32_t, uint32_t>> entries)
{
    std::string r(28, '\0');
    memcpy(r.data(), name, strlen(name));
    memcpy(r.data() + 16, "V1.0", 4);
    auto put = [&r](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(24, count);
    for (const auto &[number, date] : entries) {
        r += std::string(8, '\0');
        put(r.size() - 8, number);
        put(r.size() - 4, date);
    }
    return r;
}

// A blank memory (0xFF, as a new part) holding the record at its place.
std::string memory_with(const std::string &record)
{
    std::string m(kMemorySize, '\xFF');
    m.replace(kEcnAt, record.size(), record);
    return m;
}

const std::string kHighLevelRecord =
    ecn_record("Kelto_ECNRecord", 2, {{1298, 30115}, {1301, 120323}});

class BoardMemory : public vesk::testing::LinkDeviceTest {
protected:
    void SetUp() override
    {
        // The high level board (board number 1) keeps its memory in device 1; devices 5
        // to 7 belong to no board of the rack and are read by number.
        ASSERT_TRUE(root_.write("/dev/vesk/eeprom/1", memory_with(kHighLevelRecord)));
        ASSERT_TRUE(root_.write("/dev/vesk/eeprom/5", memory_with(ecn_record("Kelto_ECNRecord", 1, {{7, 10199}}))));
        ASSERT_TRUE(root_.write("/dev/vesk/eeprom/6", memory_with(ecn_record("Other_Record", 2, {{1, 2}, {3, 4}}))));
        ASSERT_TRUE(root_.write("/dev/vesk/eeprom/7", std::string(kMemorySize, '\xFF')));
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(open());
    }
    std::string read_record(uint32_t id, int32_t *status)
    {
        char buffer[QEM_ECN_BLOCK_MAX] = {};
        int32_t length = -1;
        *status = -1;
        if (ReadECNData(comm(), id, &length, buffer, status) != 1) {
            ADD_FAILURE() << "'J' 1 of " << id << " failed\n" << notices();
            return {};
        }
        return *status == 1 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    }
};

// The register board is not a listed board: its identifier is its board number, and its
// record comes from its own memory, beside the identity simrack wrote at the start.
TEST_F(BoardMemory, HighLevelBoardRecordReadWrittenAndReadAgain)
{
    uint32_t id = 99;
    ASSERT_EQ(GetParentSlotID(comm(), "HiLev_1", &id), 1) << notices();
    EXPECT_EQ(id, 1u);
    int32_t status = 0;
    EXPECT_EQ(read_record(id, &status), kHighLevelRecord);
    EXPECT_EQ(status, 1);

    const std::string next = ecn_record("Kelto_ECNRecord", 3, {{1298, 30115}, {1301, 120323}, {1420, 10124}});
    int32_t written = -1;
    ASSERT_EQ(WriteECNData(comm(), id, static_cast<uint32_t>(next.size()), next.data(), &written), 1) << notices();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(read_record(id, &status), next);
    const std::string memory = root_.read("/dev/vesk/eeprom/1");
    ASSERT_EQ(memory.size(), kMemorySize);
    EXPECT_EQ(memory.substr(kEcnAt, next.size()), next);
    // The bytes after the record and the board's identity stay.
    EXPECT_EQ(memory.substr(kEcnAt + next.size()), std::string(kMemorySize - kEcnAt - next.size(), '\xFF'));
    EXPECT_EQ(memory.substr(0, 7), "QXHLB.0");
    EXPECT_TRUE(server_.running());
}

// Memories by device number: a whole record; a record of another name, whose count the
// device clears; a blank part, whose count word (0xFFFFFFFF) is no count at all; the low
// level board's record as simrack made it (no changes). Identifier 0 names the processor
// board's slot, a listed board: its record comes from the hardware database (no changes).
TEST_F(BoardMemory, RecordsByDeviceNumber)
{
    uint32_t low = 99;
    ASSERT_EQ(GetParentSlotID(comm(), "LoLev_4", &low), 1) << notices();
    EXPECT_EQ(low, 4u);
    const std::string foreign = ecn_record("Other_Record", 0, {{1, 2}, {3, 4}});
    std::string blank(28, '\xFF');
    blank.replace(24, 4, std::string(4, '\0'));
    const struct {
        uint32_t id;
        int32_t status;
        std::string record;
    } kCases[] = {
        {5, 1, ecn_record("Kelto_ECNRecord", 1, {{7, 10199}})},
        {6, 1, foreign},
        {7, 1, blank},
        {0, 1, ecn_record("Kelto_ECNRecord", 0, {})},
        {low, 1, ecn_record("Kelto_ECNRecord", 0, {})},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE("device " + std::to_string(c.id));
        int32_t status = -1;
        const std::string got = read_record(c.id, &status);
        EXPECT_EQ(status, c.status);
        if (c.id == low) {
            // simrack leaves the version field of its record empty.
            ASSERT_EQ(got.size(), 28u);
            EXPECT_EQ(got.substr(0, 16), c.record.substr(0, 16));
            EXPECT_EQ(got.substr(24), c.record.substr(24));
        } else {
            EXPECT_EQ(got, c.record);
        }
    }
    EXPECT_TRUE(server_.running());
}

} // namespace
