// The link library's real-time plot in a run of the real device server ("-qem"): the link
// job sets the test up and runs it with the loop timer and the master clock
// stepped, and while the run goes on the library reads the generators' extremes and
// captures a block of each.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivmstack.h"
#include "linkjob.h"
#include "qemhost.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"

namespace {

constexpr uint32_t kTicks = 0x803C;
constexpr uint32_t kCapture = 64;

class DeviceRun : public vesk::testing::ServerTest {
protected:
    void TearDown() override
    {
        if (shared_) {
            if (shared_->CommLink != nullptr)
                NetNodeClose(shared_.get());
            FreeMiStCommObject(shared_.get());
        }
        DestroyNetworkObject();
        IopSetTestPort(0);
        vesk::testing::ServerTest::TearDown();
    }
    // One loop tick, the master clock 400 ticks (40 ms at 10 kHz) on before it.
    void step()
    {
        const std::string window = root().path("/dev/mem");
        sim_window_poke16(window, kTicks, static_cast<uint16_t>(sim_window_peek16(window, kTicks) + 400));
        ASSERT_TRUE(server().step_ticks(1));
        ASSERT_TRUE(server().wait_ticks_taken());
    }
    // The library's plot session: extremes of both generators, then a block of each.
    std::vector<std::string> plot()
    {
        std::vector<std::string> errors;
        if (NetNodePrefOpen(shared_.get(), 0) != 0 || RTPlotLinkOpen(shared_.get(), 0) != 1)
            return {"the plot link does not open"};
        for (int i = 0; i < 5; ++i)
            step();
        for (uint32_t node : {0u, 1u})
            if (SetRTDispMinMaxChanActive(shared_.get(), 1, node) != 1)
                errors.push_back("node " + std::to_string(node) + " is not tracked");
        for (int i = 0; i < 30; ++i)
            step();
        float mins[2] = {}, maxs[2] = {};
        uint8_t busy = 9, power = 9;
        if (ReadRTDispMinMaxChs(shared_.get(), 2, mins, maxs, &busy, &power) != 1 || busy || power)
            errors.push_back("the extremes are not read");
        // The generators: "a" 2 sin + 1, "b" a square wave of 3 about 0.5.
        if (mins[0] != -1.0f || maxs[0] != 3.0f)
            errors.push_back("extremes of a: " + std::to_string(mins[0]) + ", " + std::to_string(maxs[0]));
        if (mins[1] != -2.5f || maxs[1] != 3.5f)
            errors.push_back("extremes of b: " + std::to_string(mins[1]) + ", " + std::to_string(maxs[1]));
        const char *ids[] = {"a", "b"};
        for (uint32_t node : {0u, 1u}) {
            if (StartRTDispBlockChan(shared_.get(), node, kCapture, &busy, &power) != 1 || busy || power) {
                errors.push_back("no capture of node " + std::to_string(node));
                continue;
            }
            float v[kCapture] = {};
            uint8_t ready = 0;
            for (int i = 0; i < 200 && !ready; ++i) {
                step();
                if (ReadRTDispBlockChan(shared_.get(), node, sizeof v, v, &ready, &busy, &power, nullptr, nullptr) != 1)
                    break;
            }
            if (!ready) {
                errors.push_back("the capture of node " + std::to_string(node) + " did not complete");
                continue;
            }
            // The capture starts at the next frame: some phase of the generator.
            bool matched = false;
            for (uint32_t phase = 0; phase < 8 && !matched; ++phase) {
                matched = true;
                for (uint32_t k = 0; k < kCapture && matched; ++k)
                    matched = v[k] == vesk::linkjob::generator_value(ids[node], phase + k);
            }
            if (!matched)
                errors.push_back(std::string("the block of ") + ids[node] + " is not the generator's");
        }
        // A link that ends without switching anything off (its display closed without the
        // end command, or the link dropped) leaves nothing on: the next link finds the
        // interface free. Both nodes are still tracked, and a capture is left armed.
        if (StartRTDispBlockChan(shared_.get(), 0, kCapture, &busy, &power) != 1 || busy || power)
            errors.push_back("no capture armed at the end");
        if (RTPlotLinkInUse(shared_.get()) != 1)
            errors.push_back("the interface is not in use while the link has it");
        const auto reopen = [&](const char *after) {
            RTPlotLinkClose(shared_.get());
            if (RTPlotLinkOpen(shared_.get(), 0) != 1)
                errors.push_back(std::string("the plot link does not open again after ") + after);
            else if (RTPlotLinkInUse(shared_.get()) != 0)
                errors.push_back(std::string("the interface is still in use after ") + after);
        };
        reopen("a link closed with its channels on");
        // The end command does the same on a link that stays.
        if (SetRTDispMinMaxChanActive(shared_.get(), 1, 1) != 1 || RTPlotLinkEnd(shared_.get()) != 1)
            errors.push_back("no session to end");
        reopen("the end command");
        RTPlotLinkClose(shared_.get());
        NetNodeClose(shared_.get());
        return errors;
    }

    qemhost::Host host_;
    std::unique_ptr<TSharedGlobal> shared_;
};

TEST_F(DeviceRun, PlotExtremesAndCapturesComeFromTheGenerators)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root(), vesk::testing::kEmptyHardwareDatabase, 4u << 20));
    ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
    ASSERT_TRUE(root().write("/hd/Vesk/.keep", ""));
    ASSERT_TRUE(root().write("/hd/yub/.keep", ""));
    ASSERT_TRUE(start_server({"-qem"}, {{"VESK_SIM_CLOCK", "manual"}}));

    std::string error;
    ASSERT_TRUE(host_.load({QEMMSUTL_PATH, KIVMSTACK_PATH}, &error)) << error;
    ASSERT_TRUE(host_.loadAllMessages());
    ASSERT_TRUE(host_.installRecordingHooks());
    shared_ = std::make_unique<TSharedGlobal>();
    snprintf(shared_->Paths[4], QEM_PATH_LEN, "%s", "/opt/qem");
    ASSERT_NE(CreateMiStCommObject(shared_.get()), nullptr);
    snprintf(shared_->CommPrefs->NetworkAddr, sizeof shared_->CommPrefs->NetworkAddr, "127.0.0.1");
    shared_->CommPrefs->ConnectTimeout = 5.0f;
    shared_->CommPrefs->SockBufsize = 61440;
    shared_->MasterSampleRate = 100000.0f;
    IopSetTestPort(KIV_LINK_PORT);
    IopSetRequestCap(0);

    std::ostringstream out;
    vesk::linkjob::Options o;
    o.step = [this] { step(); };
    o.out = &out;
    o.plot = [this] { return plot(); };
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    EXPECT_TRUE(r.ok) << out.str() << "\nserver:\n" << server().log();
}

} // namespace
