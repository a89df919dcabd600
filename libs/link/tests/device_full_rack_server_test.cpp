// The link library's board and storage commands against the real device server ("-qem")
// on the rack with one board of every simulated kind: the board list and each board's
// query with the fake module library, board presence, RAM-disk memory, a board memory's
// ECN record, the card's file count and purge, the card's component file sizes, the
// resource file list, device files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivboards.h"
#include "kivfiles.h"
#include "qem_hardmods.h"
#include "vesk/testing/link_device.h"

namespace {

// The rack's boards in slot order: name, list kind, the hardware module type its model
// maps to.
struct RackBoard {
    const char *name;
    uint8_t kind;
    const char *prefix;
};
const RackBoard kRack[] = {{"MPB_0", 0, "MS_MPB"},     {"Brg_3", 0, "MS_BRIDGE"}, {"DIO_5", 0, "MS_DIO"},
                           {"UDB_6", 0, "MS_UDB"},     {"HLSS_7", 9, "MS_HLSS"},  {"IsoTC_8", 0, "MS_ISOTC"},
                           {"StdTC_9", 0, "MS_STDTC"}, {"MDI_13", 0, "MS_MDI"},   {"GPS_14", 0, "MS_DIOGPS"},
                           {"MPBSer", 0, "MS_MPBSER"}, {"VBus_10", 0, "MS_VBUS"},  {"CatP_11", 0, "MS_CATPCM"},
                           {"VBM_15", 0, "MS_DIOVBB"}, {"HiLev_1", 0, "MS_HILEV"}, {"LoLev_4", 0, "MS_LOLEV"}};

const char *const kTypes[] = {"MS_MPB",    "MS_DIO",    "MS_UDB",    "MS_HILEV",  "MS_LOLEV", "MS_ISOTC",
                              "MS_STDTC",  "MS_VBUS",   "MS_DIOVBB", "MS_CATPCM", "MS_CATECM", "MS_MPBSER",
                              "MS_DIOGPS", "MS_MDI",    "MS_BRIDGE", "VL_PWR",    "MS_HLSS"};

std::vector<std::string> texts(_tstrList *l)
{
    std::vector<std::string> out;
    for (; l != nullptr; l = l->next)
        out.push_back(l->text);
    return out;
}

class FullRackLink : public vesk::testing::LinkDeviceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(open());
    }
    void TearDown() override
    {
        if (shared_) {
            if (lib_ != nullptr)
                DestKIVHardModList(&list_);
            shared_->HardMods = nullptr;
            shared_->NumHardMods = 0;
        }
        TStrListDest(&ids_);
        free(kinds_);
        LinkDeviceTest::TearDown();
        if (lib_ != nullptr)
            dlclose(lib_);
    }

    _tstrList *ids_ = nullptr;
    uint8_t *kinds_ = nullptr;
    _genhard *list_ = nullptr;
    void *lib_ = nullptr;
    std::vector<TBaseModuleEntry> mods_;
};

TEST_F(FullRackLink, BoardListAndEachBoardsQueryWithTheFakeModuleLibrary)
{
    lib_ = dlopen(QEMFAKEHARD_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    for (const char *t : kTypes) {
        TBaseModuleEntry e{};
        snprintf(e.name, sizeof e.name, "%s", t);
        snprintf(e.prefix, sizeof e.prefix, "%s", t);
        mods_.push_back(e);
    }
    shared_->HardMods = mods_.data();
    shared_->NumHardMods = static_cast<int32_t>(mods_.size());

    ASSERT_EQ(QueryKIVHardList(comm(), &ids_, &kinds_), 1) << notices();
    const std::vector<std::string> names = texts(ids_);
    ASSERT_EQ(names.size(), std::size(kRack));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], kRack[i].name);
        EXPECT_EQ(kinds_[i], kRack[i].kind) << names[i];
    }

    // The boards the board query serves (kind 0), each with its model's type.
    _tstrList *plain = nullptr;
    std::vector<uint8_t> kinds;
    for (size_t i = 0; i < names.size(); ++i)
        if (kinds_[i] == 0) {
            TStrListAdd(&plain, names[i].c_str());
            kinds.push_back(0);
        }
    float rate = 0;
    int step = 0;
    const int result = QueryKIVHardModList(shared_.get(), plain, kinds.data(), &list_, &rate, 0, nullptr, &step);
    TStrListDest(&plain);
    ASSERT_EQ(result, 1) << notices();
    EXPECT_EQ(rate, 100000.0f);
    size_t n = 0, boards = 0;
    for (_genhard *h = list_; h != nullptr; h = h->Next, ++boards) {
        while (n < std::size(kRack) && kRack[n].kind != 0)
            ++n;
        ASSERT_LT(n, std::size(kRack));
        EXPECT_STREQ(h->BoardID, kRack[n].name);
        ASSERT_NE(h->Prefix, nullptr) << h->BoardID;
        EXPECT_STREQ(h->Prefix, kRack[n].prefix);
        EXPECT_EQ(h->ModuleLoaded, 1) << h->BoardID;
        ++n;
    }
    EXPECT_EQ(boards, std::size(kRack) - 1);

    int found = 0;
    EXPECT_EQ(HardBoardExists(comm(), "DIO_5", &found, 0), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(HardBoardExists(comm(), "DIO_4", &found, 0), 1);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(server_.running());
}

// 'M': bytes written into the data of a RAM-disk file come back and are in the device's
// store. A write anywhere else (the store's header at 0, the file's entry in front of its
// data, past the file's end, the free space behind the last file) is refused: the exchange
// ends and the store keeps its bytes.
TEST_F(FullRackLink, RamDiskMemoryWritesStayInsideTheFiles)
{
    std::string file(600, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 29 + 3);
    ASSERT_EQ(MemBufToKIVFile(shared_.get(), file.data(), static_cast<uint32_t>(file.size()), "\\batch\\mem.rtd"), 1)
        << notices();
    // The file transfer had a sub-link of its own: the commands go on a fresh control one.
    ControlLinkClose(shared_.get());
    ASSERT_EQ(ControlLinkOpen(shared_.get(), 0), 1) << server_.log();
    const size_t found = root_.read("/dev/ramdisk").find(file);
    ASSERT_NE(found, std::string::npos);
    const uint32_t data = static_cast<uint32_t>(found);

    std::string bytes(300, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    const uint32_t size = 4u << 20;
    struct Case {
        const char *name;
        uint32_t offset, length;
        bool taken;
    } cases[] = {
        {"inside the file", data + 100, 300, true},
        {"the file's last bytes", data + 300, 300, true},
        {"the store's header", 0, 16, false},
        {"the file's entry and its first bytes", data - 8, 16, false},
        {"past the file's end", data + 500, 200, false},
        {"the free space behind the last file", size - 4096, 300, false},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal ends the exchange: each case after one has a control sub-link of its own.
        if (!first) {
            ControlLinkClose(shared_.get());
            ASSERT_EQ(ControlLinkOpen(shared_.get(), 0), 1) << server_.log();
        }
        first = false;
        const std::string before = root_.read("/dev/ramdisk").substr(c.offset, c.length);
        EXPECT_EQ(MemBufToRdskMem(comm(), 0, bytes.data(), c.length, c.offset), c.taken ? 1 : 0) << notices();
        const std::string after = root_.read("/dev/ramdisk").substr(c.offset, c.length);
        EXPECT_EQ(after, c.taken ? bytes.substr(0, c.length) : before);
        if (c.taken) {
            std::string back(c.length, '\0');
            ASSERT_EQ(MemBufFromRdskMem(comm(), 0, back.data(), c.length, c.offset), 1);
            EXPECT_EQ(back, after);
        } else {
            EXPECT_NE(server_.log().find("'M' write of"), std::string::npos) << server_.log();
        }
        EXPECT_TRUE(server_.running());
    }
}

// 'i' and 'J': a listed board's slot identifier is its slot number + 8, and its ECN
// record comes from the hardware database (the rack gives it none); the board list
// stays readable after. (Records in board memories: device_board_memory_server_test.)
TEST_F(FullRackLink, SlotIdentifierAndEcnRecordOfAListedBoard)
{
    uint32_t slot = 0;
    ASSERT_EQ(GetParentSlotID(comm(), "Brg_3", &slot), 1) << notices();
    EXPECT_EQ(slot, 9u);  // the rack's second board
    ASSERT_EQ(GetParentSlotID(comm(), "DIO_5", &slot), 1) << notices();
    EXPECT_EQ(slot, 10u);
    char buffer[QEM_ECN_BLOCK_MAX] = {};
    int32_t length = -1, status = -1;
    ASSERT_EQ(ReadECNData(comm(), slot, &length, buffer, &status), 1) << notices();
    EXPECT_EQ(status, 1);  // found
    ASSERT_GE(length, 28);
    EXPECT_STREQ(buffer, "Kelto_ECNRecord");
    uint32_t count = 0;
    memcpy(&count, buffer + 24, 4);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QueryKIVHardList(comm(), &ids_, &kinds_), 1) << notices();
}

// 'Z' 8 and 4 on the card: the component files are counted with their bytes, then purged.
TEST_F(FullRackLink, CardFilesCountedThenPurged)
{
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00000.wuc", std::string(100, 'a')));
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00001.wuc", std::string(50, 'b')));
    int32_t files = -1, bytes = -1;
    ASSERT_EQ(GetATAStatus(comm(), "MPB_0", &files, nullptr), 1) << notices();
    EXPECT_EQ(files, 2);
    ASSERT_EQ(GetATAStatus(comm(), "MPB_0", &files, &bytes), 1) << notices();
    EXPECT_EQ(files, 2);
    EXPECT_EQ(bytes, 150);
    int32_t failed = -1;
    ASSERT_EQ(PurgeATADrive(comm(), "MPB_0", 0, 20000, &failed), 1) << notices();
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(root_.exists("/hd/Vesk/wud00000.wuc"));
    ASSERT_EQ(GetATAStatus(comm(), "MPB_0", &files, &bytes), 1);
    EXPECT_EQ(files, 0);
    EXPECT_EQ(bytes, 0);
}

// 'u' 2: the sizes of the card's component files 1 to n, asked 100 at a time, and the
// number of them found. A link in a component's place is no component file.
TEST_F(FullRackLink, CardComponentFileSizes)
{
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00000.wuc", std::string(9, 'r')));  // not a numbered component
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00001.wuc", std::string(100, 'a')));
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00002.wuc", ""));
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00101.wuc", std::string(7, 'c')));
    ASSERT_EQ(symlink(root_.path("/hd/Vesk/wud00001.wuc").c_str(), root_.path("/hd/Vesk/wud00003.wuc").c_str()), 0);
    std::vector<uint32_t> sizes(102, 0xEEEEEEEEu);
    uint32_t found = 99;
    ASSERT_EQ(WudPCMFileStat(comm(), 101, sizes.data(), &found), 1) << notices();
    EXPECT_EQ(found, 3u);
    std::vector<uint32_t> expected(101, 0);
    expected[0] = 100;
    expected[100] = 7;
    expected.push_back(0xEEEEEEEEu);  // beyond n: untouched
    EXPECT_EQ(sizes, expected);
    ASSERT_EQ(WudPCMFileStat(comm(), 0, nullptr, &found), 1) << notices();
    EXPECT_EQ(found, 0u);
    EXPECT_TRUE(server_.running());
}

// 'q': the vehicle-bus data base tree with its file sizes.
TEST_F(FullRackLink, ResourceFilesOfTheVehicleBusTree)
{
    // The ".txt" files one folder down; others are not resource files.
    ASSERT_TRUE(root_.write("/usr/setup/databases/VBus/Engine/engine.txt", std::string(40, 'e')));
    ASSERT_TRUE(root_.write("/usr/setup/databases/VBus/Body/doors.txt", std::string(7, 'd')));
    ASSERT_TRUE(root_.write("/usr/setup/databases/VBus/top.txt", "t"));
    ASSERT_TRUE(root_.write("/usr/setup/databases/VBus/Body/doors.dbc", "d"));
    ASSERT_TRUE(root_.write("/usr/setup/databases/CATP/Pump/pump.txt", "p"));
    int32_t count = 0;
    _tstrList *list = nullptr;
    uint32_t *sizes = nullptr;
    ASSERT_EQ(GetVirtResFileList(1, comm(), &count, &list, &sizes), 1) << notices();
    const std::vector<std::string> paths = texts(list);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(paths.size(), 2u);
    for (size_t i = 0; i < paths.size(); ++i) {
        const bool engine = paths[i] == "/usr/setup/databases/VBus/Engine/engine.txt";
        EXPECT_TRUE(engine || paths[i] == "/usr/setup/databases/VBus/Body/doors.txt") << paths[i];
        EXPECT_EQ(sizes[i], engine ? 40u : 7u) << paths[i];
    }
    TStrListDest(&list);
    free(sizes);
}

// Device files: written from memory, listed in their folder, read back.
TEST_F(FullRackLink, DeviceFileRoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>(i % 251);
    ASSERT_EQ(MemBufToKIVFile(shared_.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), "\\setup\\round.qem"), 1)
        << notices();
    int32_t count = 0;
    _tstrList *names = nullptr;
    ASSERT_EQ(ListKIVDirFiles(shared_.get(), "\\setup", &count, &names), 1) << notices();
    const std::vector<std::string> listed = texts(names);
    TStrListDest(&names);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "round.qem"), listed.end()) << ::testing::PrintToString(listed);
    void *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(MemBufFromKIVFile(shared_.get(), &data, &size, "\\setup\\round.qem"), 1) << notices();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(data), size), bytes);
    free(data);
}

// A coefficient file goes to "\\hsfilter" in the device's form.
TEST_F(FullRackLink, FilterFileInTheDevicesForm)
{
    const std::string pc = root_.scratch() + "/q.flt";
    {
        std::ofstream(pc) << "3 0 1.0\n0.25\n0.5\n0.25\n";
    }
    ASSERT_EQ(FTPFilterFile(1, shared_.get(), pc.c_str(), "\\hsfilter\\q.flt"), 1) << notices();
    void *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(MemBufFromKIVFile(shared_.get(), &data, &size, "\\hsfilter\\q.flt"), 1) << notices();
    // Three taps, no delay, gain 1.0, then the taps in 1/32768.
    EXPECT_EQ(std::string(static_cast<const char *>(data), size),
              std::string("\x03\x00\x00\x00\x00\x00\x80\x3F\x00\x20\x00\x40\x00\x20", 14));
    free(data);
}

// '?': the PC card's total and free bytes in the status are the simulated card's, not the
// host file system's: the size the rack states (512 MiB without a "card_size" line) less
// what the card's files take. A card beyond the record's 32-bit byte fields shows them at
// their top value.
struct CardCase {
    const char *line;
    uint64_t bytes;
};

class CardFigures : public vesk::testing::LinkDeviceTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardFigures, AreTheRacksCardLessItsFiles)
{
    const std::string rack = root_.scratch() + "/card.rack";
    {
        std::ifstream in(vesk::testing::full_rack());
        std::ofstream out(rack);
        out << in.rdbuf() << GetParam().line;
    }
    ASSERT_NO_FATAL_FAILURE(boot({}, rack));
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00001.wuc", std::string(100000, 'a')));
    uint64_t used = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_.path("/hd")))
        if (e.is_regular_file() && !e.is_symlink())
            used += (e.file_size() + 511) / 512 * 512;
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    ASSERT_EQ(ReadKIVStatus(comm(), &status, &errors, 0), 1) << notices();
    uint32_t total = 0, free = 0;
    memcpy(&total, status.PCMConfig + 36, 4);
    memcpy(&free, status.PCMConfig + 44, 4);
    auto field = [](uint64_t bytes) { return static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu)); };
    EXPECT_EQ(total, field(GetParam().bytes));
    EXPECT_EQ(free, field(GetParam().bytes - used));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CardFigures,
                         ::testing::Values(CardCase{"", 512ull << 20}, CardCase{"card_size\t1G\n", 1ull << 30},
                                           CardCase{"card_size\t6G\n", 6ull << 30}));

} // namespace
