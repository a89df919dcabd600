// The state mapper and the viscous flow made through their dialogs inside a started
// test library: the setup is opened by the library, the two channels are entered by
// their entries' names, the setup is saved and opened again, and a test initialisation
// against the fake device's model hands the device the files the dialogs checked.
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "devicemodel.h"
#include "golden_setups.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "mfc/afxtest.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemmsiop.h"
#include "qemupkeep.h"
#include "recordingmain.h"
#include "softdlg.h"

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace {

// Control IDs of the two dialogs' own fields, used with typeIn and pickId beside the shared
// IDC_SOFT_ ones; kTemp and kFile2 appear only in the viscous flow's dialog, kLatch and kDefault
// only in the state mapper's.
enum : int {
    kFile = 21015,
    kTemp = 21021,
    kFile2 = 21031,
    kLatch = 21504,
    kDefault = 21502,
};

// The golden installation with the two types registered from the computed channel
// library beside its smoothing filter.
std::string installation() {
    // An empty directory here makes SetUp's first assertion fail, because install_ is set when the
    // fixture is constructed, before SetUp runs.
    const std::string dir = qemgolden::hardwareInstallation();
    if (dir.empty())
        return dir;
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    const std::string from = "NumSoftMods=2\n", last = "Soft_2=Smoothing SMOOTH qemmssft.dll\n";
    // Both lines must be present: the count is raised and the two entries go right after the
    // Soft_2 line, so a file laid out differently gives "" instead of a half-edited registry.
    const size_t at = res.find(from), lat = res.find(last);
    if (at == std::string::npos || lat == std::string::npos)
        return "";
    // The insertion is done before the count is replaced, so `at` still points at the count
    // whenever the count comes before the Soft_2 line; both count strings have the same length, so
    // the replacement moves nothing after it.
    res.insert(lat + last.size(),
               "Soft_3=State_Mapper STATEMAP qemmssft.dll\nSoft_4=Viscous_Flow CATVFLOW qemmssft.dll\n");
    res.replace(at, from.size(), "NumSoftMods=4\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

// The hardware comparison with the device is the hardware list's own (tested with it).
class Doc : public qemfixture::RecordingMain {
public:
    // Returning 1 lets DoInit go past the hardware comparison without judging it.
    int32_t VerifyTestHardware() override { return 1; }
};

class MapFlowDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // install_ is "" when the golden installation or its registry lines were missing.
        ASSERT_FALSE(install_.empty());
        in = std::make_unique<qemfixture::Instance>(
            true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH, QEMMSUTLUI_PATH, QEMMSSFTUI_PATH}));
        ASSERT_TRUE(in->loaded()) << in->error();
        ASSERT_NE(in->handle(), nullptr);
        ASSERT_TRUE(
            mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        drv.pump();
        doc = std::make_unique<Doc>();
        // From here on the fake device answers from model, and IopSetTestPort sends the library's
        // connection to the device's port on the loopback address set below.
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        // The device's clock and the host's agree: 2026-01-01 12:00:00.
        struct tm t {};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_hour = 12;
        // timegm reads the fields as UTC, so the host's clock does not depend on the machine's
        // time zone.
        in->host().setWallClock(timegm(&t));
        // The model's state is written under its mutex, which it shares with the device's
        // responder.
        std::lock_guard<std::mutex> lock(model.mutex());
        const int clock[9] = {0, 0, 12, 1, 0, 4, 126, 0, 0};
        memcpy(model.state().clock, clock, sizeof clock);
    }
    void TearDown() override {
        // The link is closed while the test port still points at the fake device; only then is the
        // port detached.
        if (SharedGlobal.CommLink != nullptr)
            NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        in->host().resetWallClock();
        doc.reset();
        // The driver's failures are reported here rather than where they happened, so one failing
        // dialog step does not stop the rest of the test.
        for (const auto &f : drv.failures)
            ADD_FAILURE() << f;
        mainWnd.DestroyWindow();
        app.m_pMainWnd = nullptr;
        in.reset();
        std::error_code ec;
        // The error_code overload keeps a directory that cannot be removed from throwing inside
        // TearDown.
        std::filesystem::remove_all(install_, ec);
    }
    void open(const std::string &name, const std::string &text) {
        ASSERT_EQ(in->open(name, text), 1) << in->log();
        settle();
    }
    void settle() {
        // Called after every open, so these shared settings and the dirty flag do not depend on
        // what the opened setup left in them.
        IsDirty = 0;
        SharedGlobal.VerifyCtrlStep = 0;
        SharedGlobal.UnusedChanWarnMode = 3;
        SharedGlobal.ClockDelta = 10.0f;
        SharedGlobal.RemoteControlMode = 0;
        SharedGlobal.DIO_RemoteControlMode = 0;
        SharedGlobal.DoRemoteRamDisk = 0;
    }
    // A new computed channel of the type through its entry, as the frame adds one: the
    // record is made as the loader makes it and joins the setup's list on OK.
    int add(const char *prefix, UINT dialog, std::function<void(CDialog &)> fill) {
        int type = -1;
        // The type index is the position of the prefix in the registry; if the prefix appears
        // twice, the last match wins.
        for (int i = 0; i < SharedGlobal.NumSoftMods; ++i)
            if (strcmp(SharedGlobal.SoftMods[i].prefix, prefix) == 0)
                type = i;
        EXPECT_GE(type, 0) << prefix;
        if (type < 0)
            return -1;
        // calloc zeroes the record, as a fresh record would be, before Init fills in the type's
        // own parts.
        auto *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
        s->TypeIdx = type;
        s->Prefix = SharedGlobal.SoftMods[type].prefix;
        s->Shared = &SharedGlobal;
        call(prefix, "Init", s);
        // nodeA is the node of the processor board added in the test, so the channel belongs to
        // that node.
        snprintf(s->NodeName, sizeof s->NodeName, "nodeA");
        // The handler runs when dialog `dialog` opens inside Config below, so the captured fill is
        // still alive; it always ends with OK.
        drv.onDialog(dialog, [&](CDialog &d) {
            fill(d);
            drv.click(d, IDOK);
        });
        using Config = int32_t (*)(_gensoft *, CWnd *);
        const int r = qemhost::Host::function<Config>((std::string(prefix) + "Config").c_str())(s, &mainWnd);
        if (r == 1) {
            // 1 << 20 is far past any list length, so the item goes at the end, and the global
            // list is rebuilt at once.
            PSoftMod->AddItem(1 << 20, s); // at the end
            UpdateGlbSoftList(&SharedGlobal, 1, nullptr);
        } else {
            // A refused record was never listed, so it is destroyed through its type and freed
            // here.
            call(prefix, "Destroy", s);
            free(s);
        }
        return r;
    }
    static void call(const char *prefix, const char *op, _gensoft *s) {
        using Op = int32_t (*)(_gensoft *);
        qemhost::Host::function<Op>((std::string(prefix) + op).c_str())(s);
    }
    void typeIn(CDialog &d, int id, const std::string &t) {
        // The field is cleared first, so the typed keys replace the text instead of adding to it.
        d.SetDlgItemText(id, "");
        drv.type(d.GetDlgItem(id)->m_hWnd, t.c_str());
    }
    void pickId(CDialog &d, int id, const std::string &channel) {
        const auto all = drv.items(d.GetDlgItem(id)->m_hWnd);
        // Rows are matched by their first word alone, and the first match is picked; when nothing
        // matches, the test records a failure and goes on.
        for (size_t i = 0; i < all.size(); ++i)
            if (SftFirstWord(all[i]) == channel) {
                drv.pick(d.GetDlgItem(id)->m_hWnd, static_cast<int>(i));
                return;
            }
        ADD_FAILURE() << "no channel " << channel << " in " << id;
    }

    std::string install_ = installation();
    std::unique_ptr<qemfixture::Instance> in;
    std::unique_ptr<Doc> doc;
    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
    FakeDevice device;
    DeviceModel model;
    // Declared after device, so the device is constructed first and destroyed last.
    SteppedClock clock{&device};
};

TEST_F(MapFlowDevice, DialogsChannelsReachTheDevice) {
    std::string s = qemgolden::setup();
    const std::string from = "NumHardItems=1\n";
    // The count goes from 1 to 2 to include the [HardItem_2] section appended below.
    s.replace(s.find(from), from.size(), "NumHardItems=2\n");
    // The node's processor board, of a model that synchronises with other devices.
    open("start.qem", s + "[HardItem_2]\nPrefix=MS_MPB\nNodeName=nodeA\nID=MPB_0\nCode=v4.8\nSN=QXMPB.12-0001\n"
                          "PCMCardState=0\n\n");

    // The three files go in the instance's directory; their full paths are what the dialogs store
    // and what the saved setup must name.
    const std::string map = in->path("gears.txt"), meter = in->path("meter.cal"), oil = in->path("oil.fld");
    const std::string mapText = "0 1 5\n1 2 6\n";
    qemfixture::writeAll(map, mapText);
    qemfixture::writeAll(meter, softtest::kGoldenMeterFile);
    qemfixture::writeAll(oil, softtest::kGoldenOilFile);

    // 1 means the dialog accepted the entries and the record joined the setup's list.
    ASSERT_EQ(add("STATEMAP", 508,
                  [&](CDialog &d) {
                      pickId(d, IDC_SOFT_INPUT, "a");
                      typeIn(d, IDC_SOFT_ID, "State");
                      typeIn(d, IDC_SOFT_DESC, "Gear");
                      typeIn(d, IDC_SOFT_TYPE, "Gear");
                      typeIn(d, IDC_SOFT_UNITS, "step");
                      typeIn(d, IDC_SOFT_FSMIN, "0");
                      typeIn(d, IDC_SOFT_FSMAX, "6");
                      typeIn(d, kFile, map);
                      typeIn(d, kDefault, "0");
                      typeIn(d, kLatch, "0.5");
                  }),
              1);
    ASSERT_EQ(add("CATVFLOW", 520,
                  [&](CDialog &d) {
                      pickId(d, IDC_SOFT_INPUT, "a");
                      pickId(d, kTemp, "b");
                      typeIn(d, IDC_SOFT_ID, "Flow");
                      typeIn(d, IDC_SOFT_DESC, "Oil flow");
                      typeIn(d, kFile, meter);
                      typeIn(d, kFile2, oil);
                  }),
              1);
    // The streamed text is evaluated only when the check fails, and then boxes[0] exists.
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;

    // Saved by the library and opened again, as an engineer starts a test another day.
    ASSERT_EQ(in->save("made.qem"), 1) << in->log();
    const std::string saved = qemfixture::readAll(in->path("made.qem"));
    EXPECT_NE(saved.find("Prefix=STATEMAP"), std::string::npos) << saved;
    EXPECT_NE(saved.find("FileName=" + map), std::string::npos) << saved;
    EXPECT_NE(saved.find("FileName2=" + oil), std::string::npos) << saved;
    ASSERT_EQ(in->openFile("made.qem"), 1) << in->log();
    settle();
    // Records are cleared, so the notices checked below come only from DoInit.
    in->host().clearRecords();

    const int init = doc->DoInit();
    for (const auto &n : in->host().notices())
        ADD_FAILURE() << n.text;
    ASSERT_EQ(init, 1) << in->log();
    // The names of the files the device received are gathered only for the failure messages.
    const auto files = model.files();
    std::string names;
    for (const auto &f : files)
        names += f.first + " ";
    // Each file as the dialog checked it, with the name it came from.
    const std::string smb = model.file("\\statemap\\fil1.smb");
    // 2u * 12u ties the binary file's 24 bytes to the two rows of mapText.
    EXPECT_EQ(smb.size(), 2u * 12u) << names;
    EXPECT_EQ(model.file("\\statemap\\fil1.sma"), mapText + "\nFile = " + map) << names;
    const std::string cal = model.file("\\catflow\\fil1.cal"), fld = model.file("\\catfluid\\fil1.fld");
    // rfind(x, 0) == 0 checks that the file starts with the golden contents; the name it came from
    // follows after them.
    EXPECT_EQ(cal.rfind(softtest::kGoldenMeterFile, 0), 0u) << names << cal;
    EXPECT_NE(cal.find("File = " + meter), std::string::npos) << cal;
    EXPECT_EQ(fld.rfind(softtest::kGoldenOilFile, 0), 0u) << names << fld;
    EXPECT_NE(fld.find("File = " + oil), std::string::npos) << fld;
    // The script names the same files.
    const std::string script = model.file("\\batch\\test.bat");
    EXPECT_NE(script.find("PROF_set %ch_State FileVesk fil1.smb"), std::string::npos) << script;
    EXPECT_NE(script.find("PROF_set %ch_Flow FileVesk fil1.cal"), std::string::npos) << script;
    EXPECT_NE(script.find("PROF_set %ch_Flow FileVesk2 fil1.fld"), std::string::npos) << script;
    // The network opened by DoInit is closed here; TearDown also closes any link still open.
    doc->CloseNetwork();
}

} // namespace
