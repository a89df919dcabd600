// The test library's dialogs in their first state, as PNG in the build tree's gallery:
// those opened by the document's operations on the fake device, then the run, storage
// and data-set dialogs on records of the test's own.
#include <gtest/gtest.h>

#include "diagdlgs.h"
#include "mainui_fixture.h"
#include "rundlgs.h"
#include "wuddlgs.h"

namespace {

using namespace mainuitest;

// An empty subclass, so the gallery's test runs under its own fixture name on the shared main-UI
// setup.
class MainGallery : public MainUiTest {};

// Each shot opens one dialog by its template number and writes it as a PNG under the given name;
// the fixture's shot fails on an empty path or a file of 1000 bytes or less.
TEST_F(MainGallery, EveryDialogInItsFirstState) {
    {
        // The model is changed under its lock because the link's thread reads the same state while
        // the document talks to the device.
        std::lock_guard<std::mutex> lock(model.mutex());
        DeviceModel::State &s = model.state();
        // With run[1] set the device reports an initialised test, so the status dialog opens on a
        // run; the settings shots further down need these flags cleared again.
        s.run[1] = s.run[3] = 1;
        // The explicit length of five writes the name without a terminating zero, into exactly the
        // five bytes it replaces.
        s.runParms.replace(48, 5, std::string("bench", 5));
        s.runParms.replace(40, 2, FakeDevice::u16(3));
        s.runParms.replace(424, 4, FakeDevice::u32(3725));
        s.runParms.replace(4, 2, FakeDevice::u16(1));
        s.pcmConfig.replace(0, 4, FakeDevice::u32(1));
        s.pcmConfig.replace(36, 4, FakeDevice::u32(1000000000u));
        s.pcmConfig.replace(44, 4, FakeDevice::u32(600000000u));
        s.pcmConfig.replace(52, 4, FakeDevice::u32(1));
        s.tail[5] = 123456789u;
    }
    // Two files on the model's RAM disk, named like the five bytes written into the run
    // parameters.
    model.putFile("\\data\\bench.wud", std::string(4321, 'w'));
    model.putFile("\\setup\\bench.tci", "x");
    ASSERT_EQ(doc->OpenNetwork(), 1);
    TSpeKIVTestStatus status{};
    TGenKIVRunState request{};
    char data[256] = {}, setup[256] = {};
    long size = 0;
    // The status, request, paths and size are only out-parameters for the call; nothing here reads
    // them afterwards.
    shot(916, "dlg916_test_status", [&] { doc->DoGetStatus_Main(&status, &request, data, setup, &size); });
    doc->CloseNetwork();
    // The settings refuse while a test is initialized: the device is idle for them.
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = model.state().run[3] = 0;
        model.state().nvram.replace(23, 2, std::string("\x05\x02", 2));
        model.state().nvram[14] = 1;
    }
    ASSERT_EQ(doc->OpenNetwork(), 1);
    shot(901, "dlg901_master_rate", [&] { doc->DoSetKIVRate(0); });
    shot(902, "dlg902_reset_options", [&] { doc->DoSetResetOpts(0, 0); });
    shot(927, "dlg927_digital_io", [&] { doc->DoSetKIVDigitalIO(0); });
    shot(928, "dlg928_aom_invert", [&] { doc->DoSetKIVAOMInvert(0); });
    doc->CloseNetwork();
    // Taken after the link has been closed again.
    shot(929, "dlg929_control_panel", [&] { doc->DoPanel(); });

    // Three runs as parallel arrays, indexed alike; the third has a first of 0 and a count of 0.
    const uint16_t numbers[] = {1, 2, 3};
    const uint32_t bytes[] = {1200, 86000, 4100}, first[] = {1, 3, 0}, count[] = {2, 1, 0};
    const uint32_t card[] = {1048576, 524288, 2097152};
    const TWudRunList runs{24576, 3, numbers, bytes, first, count, 3, card};
    int32_t defName = 0, complete = 0, allKw = 1;
    // Two of the four selection slots are filled, so the first two runs start selected and the
    // last two slots stay zero.
    long selCount = 2, selection[4] = {0, 1};
    shot(926, "main_926_upload_options", [&] {
        CDlgUploadOptions(&mainWnd, &defName, &complete, &allKw, runs, &selCount, selection).DoModal();
    });
    int choice = 1;
    shot(925, "main_925_wud_file_options",
         [&] { CDlgWudFileOptions(&mainWnd, "KeltoVeskPCMDataFile-v1.1", &choice).DoModal(); });
    int kwChoice = 2, mapIndex = 1, rezeroRun = 1;
    shot(924, "main_924_keyword_options",
         [&] { CDlgWudKeywordOptions(&mainWnd, &kwChoice, &mapIndex, &rezeroRun).DoModal(); });
    std::vector<TWudMsgChannel> chans(3);
    const char *names[] = {"GpsPosition", "CanBus_Engine", "driver_notes"};
    // Channel i gets run i+1 and multiples of i+1: 88, 176 and 264 messages, 6160, 12320 and 18480
    // bytes; only the second has type 1, and the third is not valid.
    for (size_t i = 0; i < chans.size(); ++i) {
        snprintf(chans[i].name, sizeof chans[i].name, "%s", names[i]);
        chans[i].run = static_cast<uint16_t>(i + 1);
        chans[i].type = i == 1 ? 1 : 0;
        chans[i].messages = 88 * static_cast<uint32_t>(i + 1);
        chans[i].totalBytes = 6160 * static_cast<uint32_t>(i + 1);
        chans[i].valid = i != 2;
    }
    shot(923, "main_923_message_channels",
         [&] { CDlgMsgChanOptions(&mainWnd, "/tmp/test.wud", nullptr, 0, chans).DoModal(); });
    _tstrList *lines = nullptr;
    TStrListAdd(&lines, "\\data\\test.wud 0x00000400 1200 []");
    TStrListAdd(&lines, "\\setup\\test.qem 0x00000cf0 5120 [S]");
    TStrListAdd(&lines, "\\batch\\test.bat 0x00002130 840 []");
    drv.answerBox(IDOK); // the verdict on the listing, shown over the table
    shot(932, "main_932_ram_disk_status", [&] { CDlgRAMDiskStatus(&mainWnd, lines).DoModal(); });
    // The list is destroyed only after the dialog has returned.
    TStrListDest(&lines);
    char description[64] = {};
    shot(912, "main_912_start_test_run", [&] { CDlgStartTestRun(&mainWnd, 7, 63, description).DoModal(); });
    // The setup starts at 1,000,000 bytes, the same default the FTP test expects to see in the
    // size box.
    uint32_t ftpSize = 1000000;
    int verify = 1, log = 0;
    shot(930, "main_930_ftp_test_setup", [&] { CDlgFTPTestSetup(&mainWnd, &ftpSize, &verify, &log).DoModal(); });
    shot(931, "main_931_ftp_test", [&] {
        // No log file is given and the paths lie under /tmp; the shot captures only the dialog's
        // first state.
        CDlgFTPTest(&mainWnd, "/tmp/FileVesk.txt", "\\data\\FileVesk.txt", "/tmp/FileVesk.chk", nullptr, 1, 1000000)
            .DoModal();
    });
    // Four of the eight triggers are defined (0, 1, 2 and 4), and the two set states (1 and 4)
    // both fall on defined ones.
    const int32_t defined[8] = {1, 1, 1, 0, 1, 0, 0, 0};
    int32_t states[8] = {0, 1, 0, 0, 1, 0, 0, 0};
    shot(913, "main_913_interactive_triggers",
         [&] { CDlgInteractiveTriggers(&mainWnd, defined, states).DoModal(); });
}

} // namespace
