// The universal digital board output data mode on the simulated board: the set-up
// switches the driven connectors' excitation by their power mode and sets their outputs,
// and later calls write only the connectors whose bit changed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applcatn/devtypes.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/udbqx01.h"
#include "modules/setups.h"
#include "sim/digboards.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

using Lines = std::vector<std::string>;

// Slot 5 holds a simulated universal digital board whose firmware model records every command in a
// transcript. The tests read that transcript to see which connectors were written.
class BitOutUdb : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-bwo-udb", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
        logbook_.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook_.data());
        e_sv_logbook_reset();
        rack_ = std::make_unique<vesk::testing::BoardRack>(sv_);
        // The relation row carries the version and serial values that rack_->add receives. Each
        // set hands back the row to keep using, and TearDown frees it.
        row_ = e_rel_new(0, 0);
        row_ = e_rel_set_value(row_, "version", "v3.0");
        row_ = e_rel_set_value(row_, "serial", "QXUDB.01-0001");
        row_ = e_rel_set_value(row_, "db_serial", "");
        board_ = &rack_->add(5, 24, "UDB_5", sv_udb_setup, 16, row_);
        // The firmware model is attached before UDBQX01_init, so the init and every later call
        // talk to it.
        board_->model.firmware = std::make_unique<SimUdbFirmware>(board_->model, 24, "", "UDB", "");
        UDBQX01_init(5);
        // Settling lets the queued board traffic finish before a test takes its transcript mark.
        rack_->settle();
        node_reset_count();
        node_allocate();
        node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        node_get(0, 264);
        node_get(1, 264);
    }
    void TearDown() override
    {
        if (slot_.state)
            slot_.finish(slot_.state);
        vesk::testing::release_module_slot(slot_);
        node_table_free();
        node_reset_count();
        // UDBQX01_init left a board object in slot 5. Each channel's queued frames and pending
        // fill frame are freed, then the board, and the slot pointer is cleared.
        if (auto *b = static_cast<UdbBoard *>(Sys_SlotArray[5].object)) {
            for (UdbConnector &k : b->ioc)
                for (UdbChannel &c : k.ch) {
                    while (auto *f = static_cast<DataFrame *>(list_pop(c.queue)))
                        frame_free(f);
                    if (c.fill)
                        frame_free(c.fill);
                    list_free(c.queue);
                }
            free(b);
            Sys_SlotArray[5].object = nullptr;
        }
        rack_.reset();
        e_rel_free(row_);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    void step(uint8_t a, uint8_t b)
    {
        // Node 0's frame is {0, a}, so it is true exactly when a is non-zero. Node 1's frame has
        // the single sample b.
        vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(std::vector<uint8_t>{0, a}));
        vesk::testing::publish_frame(node_get(1, 0), vesk::testing::samples(std::vector<uint8_t>{b}));
        vesk::testing::step_module(slot_);
        // Settling after the step puts the step's commands into the transcript before commands()
        // reads it.
        rack_->settle();
    }
    // The output and excitation commands the board received since `from`.
    Lines commands(size_t from)
    {
        Lines out;
        const Lines &t = board_->model.transcript;
        // Only output and excitation lines from index from onward are kept, so other traffic and
        // earlier set-up lines never count.
        for (size_t k = from; k < t.size(); ++k)
            if (t[k].find("OUTPUT_SINK") != std::string::npos || t[k].find("EXCITATION") != std::string::npos)
                out.push_back(t[k]);
        return out;
    }

    std::string root_;
    e_Server *sv_ = nullptr;
    std::vector<unsigned char> logbook_;
    std::unique_ptr<vesk::testing::BoardRack> rack_;
    vesk::testing::BoardRack::Board *board_ = nullptr;
    e_Relation *row_ = nullptr;
    ModuleSlot slot_{};
};

TEST_F(BitOutUdb, ExcitationAtSetUpThenOnlyChangedConnectors)
{
    // The mark is taken before set-up, so at_setup includes the excitation commands.
    const size_t start = board_->model.transcript.size();
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"NumInputChs", "2"}, {"inode.0", "0"}, {"inode.1", "1"}, {"Bit.0", "1"}, {"Bit.1", "2"},
        {"OutputMode.0", "1"}, {"OutputMode.1", "3"}, {"PowerMode.0", "0"}, {"PowerMode.1", "1"},
        {"InitBitState", "4"}, {"ToggleCount", "1"}, {"Connector", "UDB_5"}};
    ASSERT_TRUE(vesk::testing::set_up_module(slot_, setup_MS_UDBBWO, keys)) << vesk::testing::log_text();
    rack_->settle();
    // Bit.0=1 maps to connector IOC1 and Bit.1=2 to IOC2. PowerMode 0 gives 5V and 1 gives 12V.
    // InitBitState 4 is mask 4, the bit of connector 3.
    const Lines at_setup = commands(start);
    // Connectors 1 and 2 are driven (2 at 12 V); connector 3 only has a bit of InitBitState.
    for (const char *want : {"SET LUN=IOC1 EXCITATION=5V", "SET LUN=IOC2 EXCITATION=12V"})
        EXPECT_NE(std::find(at_setup.begin(), at_setup.end(), want), at_setup.end()) << want;
    for (const std::string &l : at_setup)
        EXPECT_EQ(l.find("IOC3"), std::string::npos) << l;

    size_t mark = board_->model.transcript.size();
    step(0, 0);
    // Both inputs are false and the bits start off, so no connector's bit changes and nothing is
    // sent.
    EXPECT_TRUE(commands(mark).empty()) << "nothing changed";
    step(1, 0);
    // The mark still precedes the previous empty step, so the single command here comes from
    // step(1, 0).
    EXPECT_EQ(commands(mark).size(), 1u);
    EXPECT_NE(commands(mark)[0].find("LUN=IOC1 OUTPUT_SINK="), std::string::npos) << commands(mark)[0];
    mark = board_->model.transcript.size();
    // Input 0 stays true and input 1 turns true in latching mode 3, so only connector 2 changes.
    step(1, 1);
    ASSERT_EQ(commands(mark).size(), 1u);
    EXPECT_NE(commands(mark)[0].find("LUN=IOC2 OUTPUT_SINK="), std::string::npos) << commands(mark)[0];
    mark = board_->model.transcript.size();
    step(0, 0);  // connector 2 latched: only connector 1 goes back
    ASSERT_EQ(commands(mark).size(), 1u);
    EXPECT_NE(commands(mark)[0].find("LUN=IOC1 OUTPUT_SINK="), std::string::npos) << commands(mark)[0];
    // The whole sequence must leave no error entry in the logbook.
    EXPECT_EQ(vesk::testing::log_text().find("ERR_@"), std::string::npos) << vesk::testing::log_text();
}

} // namespace
