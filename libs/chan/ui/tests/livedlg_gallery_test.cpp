// The live displays' templates in their first state, as PNG in the build tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "dlg_fixture.h"
#include "kivboards.h"
#include "livedlg.h"
#include "qem_xdcrrecs.h"

namespace {

using dlgtest::DlgTest;

// Renders each live display into the gallery without driving it, so every image shows only the
// opening state.
class LiveDlgGallery : public DlgTest {
protected:
    // Runs open through QemGalleryRender for template id. An empty path, or a file of 1000 bytes
    // or less, fails the shot. SCOPED_TRACE tags any failure with the image name.
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

// Shows a bridge channel and a low-level channel in each of the meter, scope and spectrum
// templates, then both digital input testers, then the group meter in three layouts.
TEST_F(LiveDlgGallery, EveryTemplateInItsFirstState) {
    bridgeBoard("br1", {1, 2, 3});
    _genchan *b = bridge("strain1", "br1.c01");
    snprintf(b->CalDate, sizeof b->CalDate, "2026-11-30");
    _genchan *l = lolev("volts1", "lo1.c01");
    // Every dialog writes through the same out-parameter; its value is never checked, because only
    // the rendered image matters here.
    int failed = 0;
    shot(410, "chan_410_dvm", [&] { CDlgBridgeDVM(nullptr, b, b->XdcrRec, g.get(), 1, 1.0f, &failed).DoModal(); });
    shot(402, "chan_402_lolev_dvm", [&] { CDlgLoLevDVM(nullptr, l, l->XdcrRec, g.get(), 0, 1.0f, &failed).DoModal(); });

    shot(412, "chan_412_scope", [&] {
        CDlgBridgeScope(nullptr, b, b->XdcrRec, g.get(), 1, 1, 1.0f, &failed).DoModal();
    });
    shot(403, "chan_403_lolev_scope", [&] {
        CDlgLoLevScope(nullptr, l, l->XdcrRec, g.get(), 0, 0, 1.0f, &failed).DoModal();
    });

    shot(413, "chan_413_spectrum", [&] {
        CDlgBridgeSpectrum(nullptr, b, b->XdcrRec, g.get(), 1, 1.0f, &failed).DoModal();
    });
    shot(411, "chan_411_lolev_spectrum", [&] {
        CDlgLoLevSpectrum(nullptr, l, l->XdcrRec, g.get(), 0, 1.0f, &failed).DoModal();
    });

    // The two testers differ in their first argument, template id and fifth argument, 0x3F0
    // against 0.
    shot(415, "chan_415_mpb_input_tester", [&] {
        CDlgDigInputTester(1, 415, nullptr, b, g.get(), 0x3F0, &failed).DoModal();
    });
    shot(434, "chan_434_dio_input_tester", [&] {
        CDlgDigInputTester(2, 434, nullptr, b, g.get(), 0, &failed).DoModal();
    });

    // The group meter on vehicle-bus parameters, whose bounds need no device.
    _genvirtxdcr recs[3] = {};
    // The records, channels and id strings live on the stack, so the card lists built from them
    // are freed before the test returns.
    _genchan chans[3] = {};
    char ids[3][QEM_ID_SIZE] = {"speed", "rpm", "oil_temp"};
    // Each channel's IDs points at its own slot here, a one-element array holding that channel's
    // id string.
    char *idp[3] = {ids[0], ids[1], ids[2]};
    const char *const units[3] = {"km/h", "1/min", "deg C"};
    _ptrList *list = nullptr;
    for (int i = 0; i < 3; ++i) {
        recs[i].Gen.XdcrType = 107;
        recs[i].SigDataMin = 0.0f;
        // The second parameter, rpm, spans 0..8000; the other two span 0..250.
        recs[i].SigDataMax = i == 1 ? 8000.0f : 250.0f;
        snprintf(recs[i].Gen.SigUnits, sizeof recs[i].Gen.SigUnits, "%s", units[i]);
        chans[i].Prefix = const_cast<char *>("XDMS_VBUS");
        chans[i].XdcrRec = &recs[i];
        chans[i].IDs = &idp[i];
        chans[i].NumIDs = 1;
        chans[i].Shared = g.get();
        snprintf(chans[i].NodeName, sizeof chans[i].NodeName, "Node1");
        // Connection ids come out as VB1.v40, VB1.v41 and VB1.v42.
        snprintf(chans[i].ConnID, sizeof chans[i].ConnID, "VB1.v%d", 40 + i);
        PtrListAdd(&list, &chans[i]);
    }
    TSpeKIVCardDevSet set{};
    // Builds the device set from the channel list. It is released by FreeCardDevLists before the
    // list itself is destroyed.
    CreateCardDevLists(list, &set);
    // One zeroed array serves as all three factor arguments of each group meter.
    float factors[4] = {};
    shot(414, "chan_414_group_dvm_rows", [&] {
        CDlgGroupDVM(414, nullptr, 1, g.get(), &set, factors, factors, factors, &failed).DoModal();
    });
    shot(430, "chan_430_group_dvm_list", [&] {
        CDlgGroupDVM(430, nullptr, 2, g.get(), &set, factors, factors, factors, &failed).DoModal();
    });
    shot(431, "chan_431_group_dvm_wide", [&] {
        CDlgGroupDVM(431, nullptr, 3, g.get(), &set, factors, factors, factors, &failed).DoModal();
    });
    FreeCardDevLists(&set);
    PtrListDest(&list);
}

} // namespace
