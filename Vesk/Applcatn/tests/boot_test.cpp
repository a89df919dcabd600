// The slot table the boot builds from the hardware database, and the slot files.
#include "applcatn/boot.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

class BootSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("boot-test", 1048576);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        rdsk_mount(1, nullptr);
        memset(Sys_SlotArray, 0, sizeof Sys_SlotArray);
        mkdir((root_ + "/var").c_str(), 0755);
        mkdir((root_ + "/var/state").c_str(), 0755);
    }
    void TearDown() override
    {
        for (BoardSlot &s : Sys_SlotArray)
            e_rel_free(s.row);
        memset(Sys_SlotArray, 0, sizeof Sys_SlotArray);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    void write_hw(const std::string &text)
    {
        FILE *f = fopen((root_ + "/var/state/hw.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::string root_;
};

// Line order gives the slots; the first matching prefix wins ("MPBSer" before "MPB"); an
// invisible line takes no slot and the next board moves up; unknown names are dropped.
TEST_F(BootSlots, HardwareDatabaseFillsSlotsInLineOrder)
{
    write_hw("tcename\taddress\ttcevisible\n"
             "MPB_0\t0\t\n"
             "Brg_3\t3\t0\n"
             "Mystery_1\t1\t1\n"
             "MPBSer\t\t1\n"
             "Brg_4\t4\t1\n");
    EXPECT_EQ(boot_read_hardware_database(3), 3);
    const struct {
        const char *name;
        uint32_t kind;
        int16_t address;
        uint16_t list_flag;
        uint32_t settings;
    } want[] = {{"MPB_0", 255, 0, 1, 1024}, {"MPBSer", 254, 0, 0, 41376}, {"Brg_4", 23, 4, 1, 7368}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(Sys_SlotArray[i].name, want[i].name);
        EXPECT_EQ(Sys_SlotArray[i].kind, want[i].kind);
        EXPECT_EQ(Sys_SlotArray[i].address, want[i].address);
        EXPECT_EQ(Sys_SlotArray[i].list_flag, want[i].list_flag);
        EXPECT_EQ(Sys_SlotArray[i].settings_size, want[i].settings);
        EXPECT_EQ(Sys_SlotArray[i].client, -1);
        EXPECT_NE(Sys_SlotArray[i].row, nullptr);
    }
    EXPECT_EQ(Sys_SlotArray[3].kind, 0u);
}

TEST_F(BootSlots, LiteEditionUsesItsOwnKindCodes)
{
    write_hw("tcename\taddress\nMPB\t0\nBrg_2\t2\nHiLev_1\t1\n");
    EXPECT_EQ(boot_read_hardware_database(2), 2);
    EXPECT_EQ(Sys_SlotArray[0].kind, 4351u);
    EXPECT_EQ(Sys_SlotArray[1].kind, 4119u);
}

// Boards beyond the table's 32 slots are dropped, never written past its end.
TEST_F(BootSlots, MoreBoardsThanSlotsAreDropped)
{
    std::string hw = "tcename\taddress\n";
    for (int i = 0; i < 40; ++i)
        hw += "Brg_" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
    write_hw(hw);
    EXPECT_EQ(boot_read_hardware_database(3), SYS_SLOT_COUNT);
    EXPECT_STREQ(Sys_SlotArray[SYS_SLOT_COUNT - 1].name, "Brg_31");
}

// After a format every slot with a settings size gets its file; has-settings follows
// the files that exist.
TEST_F(BootSlots, SlotFilesAreMadeAfterAFormatOnly)
{
    write_hw("tcename\taddress\nMPB_0\t0\nPower\t\nBrg_3\t3\n");
    ASSERT_EQ(boot_read_hardware_database(3), 3);
    boot_check_slot_files(0);
    EXPECT_EQ(Sys_SlotArray[0].has_settings, 0);
    boot_check_slot_files(1);
    RdskFileEntry *mpb = rdsk_find_file("\\system\\.MPB_0", RDSK_QUIET, nullptr);
    RdskFileEntry *brg = rdsk_find_file("\\system\\.Brg_3", RDSK_QUIET, nullptr);
    ASSERT_NE(mpb, nullptr);
    ASSERT_NE(brg, nullptr);
    EXPECT_EQ(rdsk_file_size(mpb, RDSK_QUIET, nullptr), 1024u);
    EXPECT_EQ(rdsk_file_size(brg, RDSK_QUIET, nullptr), 7368u);
    EXPECT_EQ(rdsk_find_file("\\system\\.Power", RDSK_QUIET, nullptr), nullptr);
    EXPECT_EQ(Sys_SlotArray[0].has_settings, 1);
    EXPECT_EQ(Sys_SlotArray[1].has_settings, 0);
    EXPECT_EQ(Sys_SlotArray[2].has_settings, 1);
}

} // namespace
