// The processor board output data mode on the simulated processor board: the set-up
// prepares the board's outputs and every processing call writes its output register,
// which holds the complement of the switched-on bits.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "applcatn/mpb_e10.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "modules/bitout.h"
#include "modules/setups.h"
#include "vesk/bdev.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

// Each test starts from a fresh 1 MiB ramdisk tree, the register file, an in-process server with
// its own logbook, a board rack, the processor board in slot 0 and two input nodes; TearDown
// undoes these in reverse order.
class BitOutBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-bwo", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        ASSERT_NE(e_reg_map(), nullptr);
        sv_ = vesk::testing::make_server();
        sys_set_server(sv_);
        logbook_.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook_.data());
        e_sv_logbook_reset();
        rack_ = std::make_unique<vesk::testing::BoardRack>(sv_);
        // The slot name must match the test's Connector key "MPB_0". Kind 255 is the same kind the
        // board fixture gives a processor board.
        snprintf(Sys_SlotArray[0].name, SYS_SLOT_NAME_LEN, "MPB_0");
        Sys_SlotArray[0].kind = 255;
        Sys_SlotArray[0].client = -1;
        MPB_E10_init(0, 7, nullptr);
        board_ = MPB_E10_get_board(0);
        ASSERT_NE(board_, nullptr);
        node_reset_count();
        // Both nodes are allocated before the table is created, so the table holds nodes 0 and 1.
        // The inode.0 and inode.1 keys name these two nodes.
        node_allocate();
        node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        node_get(0, 264);
        node_get(1, 264);
    }
    void TearDown() override
    {
        // A refused set-up leaves state null, so finish runs only after a successful one.
        if (slot_.state)
            slot_.finish(slot_.state);
        vesk::testing::release_module_slot(slot_);
        node_table_free();
        node_reset_count();
        // MPB_E10_init made the board object, so the fixture drains its input and counter queues
        // and frees the object itself.
        list_free(board_->input_queue);
        for (auto *q : board_->counter_queue)
            list_free(q);
        free(board_);
        // Resetting the slot to its default keeps the next test from finding this board there.
        Sys_SlotArray[0] = BoardSlot{};
        rack_.reset();
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
        e_reg_unmap();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    void step(uint8_t a, uint8_t b)
    {
        // Each node gets a one-sample frame, and then the module runs once. a and b are the truth
        // of inputs 0 and 1.
        vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(std::vector<uint8_t>{a}));
        vesk::testing::publish_frame(node_get(1, 0), vesk::testing::samples(std::vector<uint8_t>{b}));
        vesk::testing::step_module(slot_);
    }

    std::string root_;
    e_Server *sv_ = nullptr;
    std::vector<char> logbook_;
    std::unique_ptr<vesk::testing::BoardRack> rack_;
    MPB_E10_Board *board_ = nullptr;
    ModuleSlot slot_{};
};

TEST_F(BitOutBoard, ProcessorBoardRegisterFollowsTheOutputWord)
{
    // Outputs all off at rest (the register's bits set): the switched-on bits show as zeros.
    board_->saved_outputs = 0xFFFF;
    const uint16_t saved = board_->saved_outputs;
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"NumInputChs", "2"}, {"inode.0", "0"}, {"inode.1", "1"}, {"Bit.0", "1"}, {"Bit.1", "3"},
        {"OutputMode.0", "1"}, {"OutputMode.1", "3"}, {"InitBitState", "2"}, {"ToggleCount", "1"},
        {"Connector", "MPB_0"}};
    ASSERT_TRUE(vesk::testing::set_up_module(slot_, setup_MS_DIGBWO, keys)) << vesk::testing::log_text();
    // Set-up prepares the board's outputs exactly once.
    EXPECT_EQ(board_->outputs_prepared, 1);
    // A Bit key of k drives mask 1 << (k - 1), and InitBitState 2 is mask 2. The image holds the
    // complement: 0xFFFF & ~2 = 0xFFFD.
    EXPECT_EQ(board_->output_image, static_cast<uint16_t>(saved & ~2u));
    step(1, 0);
    // Input 0 on (Bit 1, mask 1) plus the undriven InitBitState mask 2 gives word 3, so the
    // register reads 0xFFFC.
    EXPECT_EQ(e_reg_read16(MPB_REG_OUTPUTS), static_cast<uint16_t>(saved & ~3u));
    step(0, 1);  // bit 1 off, bit 3 latched on
    EXPECT_EQ(e_reg_read16(MPB_REG_OUTPUTS), static_cast<uint16_t>(saved & ~6u));
    step(0, 0);
    // Mode 3 keeps mask 4 latched after its input goes false, so the word stays 6.
    EXPECT_EQ(e_reg_read16(MPB_REG_OUTPUTS), static_cast<uint16_t>(saved & ~6u));
}

} // namespace
