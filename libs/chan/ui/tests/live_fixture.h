// The live displays' tests: the fake device's control sub-link answering from signals,
// a sub-link open on it, and channels on the kinds' own records.
#pragma once

#include <deque>

#include "dlg_fixture.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "livedlg.h"
#include "livereads.h"
#include "qem_xdcrrecs.h"
#include "qemmsiop.h"
#include "vesk/testing/fields.h"

namespace livetest {

using dlgtest::DlgTest;
using vesk::testing::FakeDevice;
using vesk::testing::LiveReadModel;
using vesk::testing::Signal;

// Each test gets a fake device that answers reads from the model, and a comm object whose network
// is created and whose control link is open. Channels made by channel() live in a deque, so
// pointers already handed out stay valid when more channels are added.
class LiveTest : public DlgTest {
protected:
    void SetUp() override {
        // The fake device's port and its responder are wired before the base setup runs, and are
        // unwired only after the base teardown.
        IopSetTestPort(device.port());
        device.set_responder(&model);
        DlgTest::SetUp();
        // If the base setup failed fatally, the comm object is not created, and TearDown then
        // skips the link shutdown because CommLink stays null.
        if (HasFatalFailure()) return;
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
        // ControlLinkOpen must return 1, or the test stops here with the link half made.
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    }
    void TearDown() override {
        // Shutdown runs in the reverse order of setup: sub-link, node, comm object, then network.
        // Nulling CommLink afterwards keeps a repeated teardown from closing twice.
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            DestroyNetworkObject();
            g->CommLink = nullptr;
        }
        // Frees the single id string and the id array that channel() allocated for each record.
        for (_genchan &c : records) {
            if (c.IDs != nullptr) free(c.IDs[0]);
            free(c.IDs);
        }
        DlgTest::TearDown();
        device.set_responder(nullptr);
        IopSetTestPort(0);
    }

    // A channel on a record of the kind: calibrated 2 x + 1 when asked, full scale
    // -500..500 lbf, signal units "volts".
    _genchan *channel(const char *id, const char *conn, void *record, bool calibrated = true,
                      const char *prefix = nullptr) {
        // Value-initialized, so any field not set below, such as CalDate on an uncalibrated
        // channel, stays zeroed.
        _genchan &c = records.emplace_back();
        // The prefix is stored as the caller's pointer, not copied, so it must outlive the
        // channel.
        c.Prefix = const_cast<char *>(prefix);
        c.IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c.IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        // An id longer than QEM_ID_SIZE - 1 characters is cut short by snprintf.
        snprintf(c.IDs[0], QEM_ID_SIZE, "%s", id);
        c.NumIDs = 1;
        c.Shared = g.get();
        c.XdcrRec = record;
        vesk::testing::CopyField(c.ConnID, conn);
        snprintf(c.Units, sizeof c.Units, "lbf");
        c.FSMin = -500.0f;
        c.FSMax = 500.0f;
        c.SampleRate = 1000.0f;
        if (calibrated) snprintf(c.CalDate, sizeof c.CalDate, "2026-12-01");
        // The record must begin with a _genxdcr layout, since the calibration and signal units are
        // written through this cast.
        auto *gen = static_cast<_genxdcr *>(record);
        gen->CalSlope = 2.0f;
        gen->CalIntercept = 1.0f;
        snprintf(gen->SigUnits, sizeof gen->SigUnits, "volts");
        return &c;
    }
    std::string shown(CDlgGenericDVM &d) const { return d.ValueText(); }
    // A dialog counts as closed once the driver no longer finds a template with its id.
    bool closed(UINT id) const { return drv.findTemplate(id) == nullptr; }

    FakeDevice device;
    LiveReadModel model;
    std::deque<_genchan> records;
    int failed = -1;
};

} // namespace livetest
