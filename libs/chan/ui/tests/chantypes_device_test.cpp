// The channel types' dialogs inside a started test library: the setup with the boards is
// opened by the library, channels are entered through their entries by name (the Cat ECM
// messages by group add), and the setup is saved and opened again with what the dialogs
// set; the digital displays run on the fake device's model, and end without a stop when
// the link fails. Vehicle bus channels come from a module's data base and are set up and
// group-edited before the setup is saved, and one is shown live.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "boardstack.h"
#include "chandlg.h"
#include "devicemodel.h"
#include "digsampling.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "mfc/afxtest.h"
#include "qem_hardmods.h"
#include "chanboards.h"
#include "genvirt.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemmsiop.h"
#include "qemupkeep.h"
#include "virtboards.h"
#include "virtdlg.h"

QEM_CAPI int32_t XDMS_DIGPCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int32_t XDMS_VBUSGroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count);
QEM_CAPI int32_t XDMS_VBUSConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_VBUSGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_VBUSDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                  int32_t flag);
QEM_CAPI int32_t XDMS_UDBINDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);

namespace {

constexpr int IDC_BIT1 = 15201;
constexpr int IDC_INPUTBIT = 15162;
constexpr int IDC_FILLS = 16512;
constexpr int IDC_BWIDVM = 15221;
constexpr int IDC_SIXWIRE = 15157;
constexpr int IDC_SIMFILE = 16306;

// The real-types installation with the high-level and thermocouple types as well.
std::string installation() {
    const std::string dir = qemgolden::realChannelInstallation();
    if (dir.empty())
        return dir;
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    const std::string last = "Chan_10=DIO_Bitwise_Input XDMS_DIOBWI qemmschn.dll\n";
    const size_t at = res.find(last), count = res.find("NumChanMods=10\n");
    if (at == std::string::npos || count == std::string::npos)
        return "";
    res.insert(at + last.size(), "Chan_11=High_Level XDMS_HILEV qemmschn.dll\n"
                                 "Chan_12=Isolated_Thermocouple XDMS_ISOTC qemmschn.dll\n"
                                 "Chan_13=Thermocouple XDMS_STDTC qemmschn.dll\n"
                                 "Chan_14=Low_Level XDMS_LOLEV qemmschn.dll\n"
                                 "Chan_15=Universal_Digital_Input XDMS_UDBIN qemmschn.dll\n"
                                 "Chan_16=Function_Generator XDSIMFG qemmschn.dll\n"
                                 "Chan_17=Simulated_File XDSIMFIL qemmschn.dll\n"
                                 "Chan_18=Simulated_Message XDSIMMSG qemmschn.dll\n"
                                 "Chan_19=Vehicle_Bus XDMS_VBUS qemmschn.dll\n"
                                 "Chan_20=Cat_PCM XDMS_CATPCM qemmschn.dll\n"
                                 "Chan_21=Cat_ECM XDMS_CATECM qemmschn.dll\n"
                                 "Chan_22=MPB_Serial XDMS_MPBSER qemmschn.dll\n"
                                 "Chan_23=DIO_GPS XDMS_DIOGPS qemmschn.dll\n"
                                 "Chan_24=DIO_Vehicle_Bus XDMS_DIOVBB qemmschn.dll\n"
                                 "Chan_25=Cat_ECM_Message XDCATECMMSG qemmschn.dll\n");
    res.replace(count, strlen("NumChanMods=10\n"), "NumChanMods=25\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

// The key's value in the setup section of the channel whose first ID is `id`.
std::string key(const std::string &setup, const std::string &id, const std::string &name) {
    const size_t at = setup.find("\nID_1=" + id + "\n");
    if (at == std::string::npos)
        return "<no channel " + id + ">";
    const size_t start = setup.rfind("\n[", at), end = setup.find("\n[", at);
    const std::string section = setup.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t k = section.find("\n" + name + "=");
    if (k == std::string::npos)
        return "<no " + name + ">";
    const size_t v = k + name.size() + 2;
    return section.substr(v, section.find('\n', v) - v);
}

// A key of a saved channel and the value it must hold.
struct Key {
    const char *id;
    const char *name;
    std::string value;
};
void expectKeys(const std::string &setup, const std::vector<Key> &keys) {
    for (const Key &k : keys)
        EXPECT_EQ(key(setup, k.id, k.name), k.value) << k.id << " " << k.name << "\n" << setup;
}

class ChanTypesDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(install_.empty());
        // The fixture's channel library keeps aliases of some of these types' names: the
        // transducer library is found first.
        chn_ = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(chn_, nullptr) << dlerror();
        in = std::make_unique<qemfixture::Instance>(
            true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH, QEMMSUTLUI_PATH, QEMMSCHNUI_PATH}));
        ASSERT_TRUE(in->loaded()) << in->error();
        ASSERT_NE(in->handle(), nullptr);
        ASSERT_TRUE(in->host().loadMessages(QEMMSCHN_MESSAGE_FILE));
        ASSERT_TRUE(
            mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        drv.pump();
        device.set_responder(&model);
        model.setExtension(&sampling);
        model.state().nvram = vesk::testing::DeviceModel::nvBlock();
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
    }
    void TearDown() override {
        if (SharedGlobal.CommLink != nullptr)
            NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        model.setExtension(nullptr);
        device.set_responder(nullptr);
        for (const auto &f : drv.failures)
            ADD_FAILURE() << f;
        mainWnd.DestroyWindow();
        app.m_pMainWnd = nullptr;
        in.reset();
        if (chn_ != nullptr)
            dlclose(chn_);
        std::error_code ec;
        std::filesystem::remove_all(install_, ec);
    }
    void settle() {
        IsDirty = 0;
        SharedGlobal.UnusedChanWarnMode = 3;
    }
    // A new channel of the type through its setup entry, as the frame adds one: the record
    // is made as the loader makes it and joins the setup's list when accepted.
    int add(const char *prefix, const std::function<void()> &script) {
        _genchan *c = make(prefix);
        if (c == nullptr)
            return -1;
        script();
        using Config = int32_t (*)(_genchan *, int32_t, const char *, const char *);
        const int r = qemhost::Host::function<Config>((std::string(prefix) + "Config").c_str())(c, 1, nullptr, nullptr);
        if (r == 1) {
            PChanMod->AddItem(1 << 20, c); // at the end
            UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);
        } else {
            call(prefix, "Destroy", c);
            free(c);
        }
        return r;
    }
    // The type's group add by its entry's name, as the frame runs it: the channels made
    // join the setup's list; the count made, or -1.
    int groupAdd(const char *prefix, const std::function<void()> &script) {
        int type = -1;
        for (int i = 0; i < SharedGlobal.NumChanMods; ++i)
            if (strcmp(SharedGlobal.ChanMods[i].prefix, prefix) == 0)
                type = i;
        EXPECT_GE(type, 0) << prefix;
        if (type < 0)
            return -1;
        script();
        using GroupAdd = int32_t (*)(int32_t, TSharedGlobal *, _genchan **, int32_t *);
        _genchan *first = nullptr;
        int32_t count = 0;
        if (!qemhost::Host::function<GroupAdd>((std::string(prefix) + "GroupAdd").c_str())(type, &SharedGlobal,
                                                                                            &first, &count) ||
            first == nullptr)
            return -1;
        PChanMod->AddBlockItems(1 << 20, first);
        UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);
        return count;
    }
    // A record of the type on node "nodeA" as the loader makes it, in no list.
    _genchan *make(const char *prefix) {
        int type = -1;
        for (int i = 0; i < SharedGlobal.NumChanMods; ++i)
            if (strcmp(SharedGlobal.ChanMods[i].prefix, prefix) == 0)
                type = i;
        EXPECT_GE(type, 0) << prefix;
        if (type < 0)
            return nullptr;
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->TypeIdx = type;
        c->Prefix = SharedGlobal.ChanMods[type].prefix;
        c->Shared = &SharedGlobal;
        call(prefix, "Init", c);
        snprintf(c->NodeName, sizeof c->NodeName, "nodeA");
        return c;
    }
    // A new channel of the type from the default type's row, only named in its dialog.
    int addNamed(const char *prefix, int row, UINT dialog, const char *id) {
        return addFilled(prefix, row, dialog, [&](CDialog &d) { typeIn(d, IDC_CHANID, id); });
    }
    // A channel added through its first page, after the default type's row when row is not
    // negative: the page filled, then closed with OK.
    int addFilled(const char *prefix, int row, UINT dialog, const std::function<void(CDialog &)> &fill) {
        return add(prefix, [&] {
            if (row >= 0)
                chooseDefault(row);
            drv.onDialog(dialog, [&](CDialog &d) {
                fill(d);
                drv.click(d, IDOK);
            });
        });
    }
    // A channel of the list through its setup entry, as the frame edits one: a working
    // copy goes through the pages while the channel is out of the list; the copy takes
    // its place when accepted. The entry's result.
    int edit(_genchan *source, const std::function<void()> &script) {
        const long at = PChanMod->GetPositionByID(source);
        EXPECT_GE(at, 0);
        auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
        memcpy(static_cast<void *>(copy), source, sizeof(_genchan));
        copy->Next = nullptr;
        using Copy = int32_t (*)(_genchan *, _genchan *, int32_t);
        qemhost::Host::function<Copy>((std::string(source->Prefix) + "Copy").c_str())(source, copy, 2);
        PChanMod->DeleteItem(static_cast<int32_t>(at));
        UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
        script();
        using Config = int32_t (*)(_genchan *, int32_t, const char *, const char *);
        const int r = qemhost::Host::function<Config>((std::string(source->Prefix) + "Config").c_str())(copy, 2, nullptr,
                                                                                                      nullptr);
        PChanMod->AddItem(static_cast<int32_t>(at), r ? copy : source);
        DestQEMChanMode(r ? source : copy);
        UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);
        return r;
    }
    // No message box came up on the way.
    void expectNoBoxes() {
        for (const auto &b : drv.boxes)
            ADD_FAILURE() << b.text;
    }
    // The meter, once shown, is closed before its first tick, which then ends it without
    // a read; `shown` tells that it came up.
    void closeMeter(bool *shown) {
        drv.onDialog(410, [this, shown](CDialog &d) {
            *shown = true;
            drv.pump(); // the start the dialog posted
            drv.click(d, IDCANCEL);
            drv.advance(1000); // the tick that closes reads nothing
        });
    }
    using DisplayEntry = int32_t (*)(_genchan *, _netnode *, long, int32_t, float, int32_t);
    // The channel's display through its entry on node "nodeA", its board checks left out as
    // a run's display does: what the entry answers, or -1 when the node is not found.
    int32_t display(DisplayEntry entry, _genchan *c) {
        _netnode *node = nullptr;
        int nodeIndex = 0;
        SetupNetNodeByName(&SharedGlobal, "nodeA", &node, &nodeIndex);
        EXPECT_NE(node, nullptr);
        if (node == nullptr)
            return -1;
        return entry(c, node, nodeIndex, 1, SharedGlobal.MasterSampleRate, 1);
    }
    // The display ended with the device's sub-link closed.
    static void expectSubLinkClosed() {
        ASSERT_NE(SharedGlobal.CommLink, nullptr);
        EXPECT_EQ(SharedGlobal.CommLink->Link, nullptr);
    }
    static void call(const char *prefix, const char *op, _genchan *c) {
        using Op = int32_t (*)(_genchan *);
        qemhost::Host::function<Op>((std::string(prefix) + op).c_str())(c);
    }
    // Picks the default type's row in the list selection.
    void chooseDefault(int row) {
        drv.onDialog(429, [this, row](CDialog &d) {
            drv.clickLine(d.GetDlgItem(IDC_LISTSELECT)->m_hWnd, row);
            drv.click(d, IDOK);
        });
    }
    void typeIn(CDialog &d, int id, const std::string &t) {
        d.SetDlgItemText(id, "");
        drv.type(d.GetDlgItem(id)->m_hWnd, t.c_str());
    }
    void pick(CDialog &d, int id, int row) { drv.pick(d.GetDlgItem(id)->m_hWnd, row); }
    // The golden setup with the boards, and the extra channel sections.
    // Extra boards follow as hardware items 8 and on.
    static std::string withBoards(const std::string &channels = "", int count = 0, const std::string &extra = "",
                                  int extraCount = 0) {
        std::string s = qemgolden::setup();
        const std::string from = "NumHardItems=1\n";
        s.replace(s.find(from), from.size(), "NumHardItems=" + std::to_string(7 + extraCount) + "\n");
        if (count > 0) {
            const std::string chans = "NumChanItems=2\n";
            s.replace(s.find(chans), chans.size(), "NumChanItems=" + std::to_string(2 + count) + "\n");
        }
        const std::string first = "[ChanItem_1]";
        s.insert(s.find(first), qemfixture::channelBoards(2) + extra);
        s.insert(s.find("[SoftItem_1]"), channels);
        return s;
    }
    _genchan *channel(const char *id) {
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
            if (c->NumIDs > 0 && strcmp(c->IDs[0], id) == 0)
                return c;
        return nullptr;
    }

    std::string install_ = installation();
    void *chn_ = nullptr;
    vesk::testing::FakeDevice device;
    vesk::testing::DeviceModel model;
    vesk::testing::BoardStack stack;
    vesk::testing::DigitalSampling sampling{&stack};
    std::unique_ptr<qemfixture::Instance> in;
    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
};

TEST_F(ChanTypesDevice, DialogsChannelsAreSavedAndOpenedAgain) {
    ASSERT_EQ(in->open("start.qem", withBoards()), 1) << in->log();
    settle();

    // Processor board inputs on bits 3 and 7, one DIO bank input on bit 12.
    ASSERT_EQ(addFilled("XDMS_DIGBWI", -1, 425,
                        [&](CDialog &d) {
                            typeIn(d, IDC_BIT1 + 2, "door");
                            typeIn(d, IDC_BIT1 + 6, "brake");
                            pick(d, IDC_SAMPLERATE, 0);
                        }),
              1);
    ASSERT_EQ(addFilled("XDMS_DIOBWI", -1, 435,
                        [&](CDialog &d) {
                            typeIn(d, IDC_BIT1 + 11, "horn");
                            pick(d, IDC_SAMPLERATE, 0);
                        }),
              1);
    // Pulse rate on the processor board; frequency on the DIO board's first counter
    // counting its second input bit.
    ASSERT_EQ(addNamed("XDMS_DIGPC", 2, 426, "rpm"), 1);
    ASSERT_EQ(addFilled("XDMS_DIOPC", 1, 470,
                        [&](CDialog &d) {
                            EXPECT_EQ(drv.items(d.GetDlgItem(IDC_CONNECTOR)->m_hWnd),
                                      (std::vector<std::string>{"nodeA:DIO1", "nodeA:DIO2"}));
                            typeIn(d, IDC_CHANID, "shaft");
                            pick(d, IDC_INPUTBIT, 1);
                        }),
              1);
    ASSERT_EQ(addNamed("XDMS_HILEV", 2, 450, "supply"), 1);
    ASSERT_EQ(addFilled("XDMS_ISOTC", 1, 468,
                        [&](CDialog &d) {
                            typeIn(d, IDC_CHANID, "oven");
                            drv.click(d.GetDlgItem(IDC_FILLS)->m_hWnd);
                        }),
              1);
    ASSERT_EQ(addNamed("XDMS_STDTC", 2, 484, "exhaust"), 1);
    expectNoBoxes();

    ASSERT_EQ(in->save("made.qem"), 1) << in->log();
    const std::string saved = qemfixture::readAll(in->path("made.qem"));
    expectKeys(saved, {
        {"door", "Bit_1", "3"},
        {"door", "Bit_2", "7"},
        {"horn", "Bit_1", "12"},
        {"rpm", "XdcrMode", "Pulse Rate"},
        {"rpm", "Connector", "MPB_0.c01"},
        {"shaft", "XdcrMode", "Frequency"},
        {"shaft", "Connector", "DIO1.apc1"},
        {"shaft", "PulseCountSource_1_1", "2"},
        {"supply", "XdcrMode", "1"},
        {"oven", "TCType", "3"},
        {"oven", "DoInvalidFills", "1"},
        {"exhaust", "TCType", "2"},
        {"exhaust", "DoInvalidFills", "0"},
    });

    // Opened again, the records and the DIO board hold the same.
    ASSERT_EQ(in->openFile("made.qem"), 1) << in->log();
    settle();
    _genchan *door = channel("door"), *shaft = channel("shaft"), *oven = channel("oven");
    ASSERT_NE(door, nullptr);
    ASSERT_NE(shaft, nullptr);
    ASSERT_NE(oven, nullptr);
    ASSERT_EQ(door->NumIDs, 2);
    EXPECT_STREQ(door->IDs[1], "brake");
    EXPECT_EQ(static_cast<_digbwixdcr *>(door->XdcrRec)->Bits[1], 7);
    int32_t bank = -1, counter = -1;
    uint16_t source = 0;
    ASSERT_EQ(GetDioDigPCHardConfig(shaft, &bank, &counter, &source), 1);
    EXPECT_EQ(bank, 0);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(source, 2);
    EXPECT_EQ(static_cast<_gentcxdcr *>(oven->XdcrRec)->TCType, 3);
    EXPECT_EQ(static_cast<_gentcxdcr *>(oven->XdcrRec)->DoInvalidFills, 1);
}

// Channels of the setup opened again keep their own connectors: the bit-wise inputs their
// bank, a pulse counter its counter even when the group's first one is free. The DIO
// board's firmware "DIO" counts on bank A only, so only bank A's groups are offered.
TEST_F(ChanTypesDevice, ReopenedChannelsKeepTheirConnectors) {
    ASSERT_EQ(in->open("start.qem", withBoards()), 1) << in->log();
    settle();
    ASSERT_EQ(addFilled("XDMS_DIGBWI", -1, 425,
                        [&](CDialog &d) {
                            typeIn(d, IDC_BIT1 + 2, "door");
                            pick(d, IDC_SAMPLERATE, 0);
                        }),
              1);
    ASSERT_EQ(addFilled("XDMS_DIOBWI", -1, 435,
                        [&](CDialog &d) {
                            typeIn(d, IDC_BIT1 + 11, "horn");
                            pick(d, IDC_SAMPLERATE, 0);
                        }),
              1);
    ASSERT_EQ(addNamed("XDMS_DIOPC", 1, 470, "first"), 1);
    ASSERT_EQ(addNamed("XDMS_DIOPC", 1, 470, "shaft"), 1);
    _genchan *shaft = channel("shaft");
    ASSERT_NE(shaft, nullptr);
    EXPECT_STREQ(shaft->ConnID, "DIO1.apc2");
    // The group's first counter is free again.
    _genchan *first = channel("first");
    ASSERT_NE(first, nullptr);
    DestQEMChanMode(PChanMod->DeleteItem(static_cast<int32_t>(PChanMod->GetPositionByID(first))));
    UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);

    const struct {
        const char *id;
        UINT dialog;
        const char *connector;
    } bitwise[] = {{"door", 425, "nodeA:MPB_0.bwi"}, {"horn", 435, "nodeA:DIO1.abwi"}};
    for (const auto &k : bitwise) {
        SCOPED_TRACE(k.id);
        _genchan *c = channel(k.id);
        ASSERT_NE(c, nullptr);
        const std::string before = c->ConnID;
        EXPECT_EQ(edit(c,
                       [&] {
                           drv.onDialog(k.dialog, [&](CDialog &d) {
                               const auto rows = drv.items(d.GetDlgItem(IDC_CONNECTOR)->m_hWnd);
                               EXPECT_NE(std::find(rows.begin(), rows.end(), k.connector), rows.end());
                               CString shown;
                               d.GetDlgItemText(IDC_CONNECTOR, shown);
                               EXPECT_EQ(shown.str(), k.connector);
                               drv.click(d, IDOK);
                           });
                       }),
                  1);
        EXPECT_STREQ(channel(k.id)->ConnID, before.c_str());
    }
    EXPECT_EQ(edit(shaft,
                   [&] {
                       drv.onDialog(470, [&](CDialog &d) {
                           for (int g = 0; g < 9; ++g)
                               EXPECT_EQ(d.GetDlgItem(17040 + g)->IsWindowEnabled() != FALSE, g < 3) << "group " << g;
                           drv.click(d, IDOK);
                       });
                   }),
              1);
    EXPECT_STREQ(channel("shaft")->ConnID, "DIO1.apc2");
    expectNoBoxes();
}

TEST_F(ChanTypesDevice, DisplaysStartSamplingOnTheDeviceAndStopIt) {
    // The processor board as the device reports it: the setup's model, code and serial.
    vesk::testing::StackBoard mpb = vesk::testing::BoardStack::processor("MPB_0");
    mpb.serial = "QXMPB.01-1";
    stack.add(mpb);
    ASSERT_EQ(in->open("shown.qem", withBoards(qemgolden::counterChannel(3, "rpm", "100"), 1)), 1) << in->log();
    settle();
    _genchan *rpm = channel("rpm");
    ASSERT_NE(rpm, nullptr);
    // A new bit-wise channel on the board's input lines, its first bit named.
    _genchan *in1 = make("XDMS_DIGBWI");
    ASSERT_NE(in1, nullptr);
    snprintf(in1->ConnID, sizeof in1->ConnID, "MPB_0.bwi");
    in1->SampleRate = 100.0f;

    // The bit-wise dialog's D&VM: the tester opens on the started sampling and is closed.
    bool tested = false;
    drv.onDialog(415, [&](CDialog &d) {
        tested = true;
        drv.click(d, IDCANCEL);
    });
    drv.onDialog(425, [&](CDialog &d) {
        EXPECT_EQ(drv.items(d.GetDlgItem(IDC_CONNECTOR)->m_hWnd), std::vector<std::string>{"nodeA:MPB_0.bwi"});
        typeIn(d, IDC_BIT1, "in1");
        drv.click(d.GetDlgItem(IDC_BWIDVM)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    CDlgDigBWIChannels(1, 425, nullptr, in1, nullptr, nullptr).DoModal();
    EXPECT_TRUE(tested);
    call("XDMS_DIGBWI", "Destroy", in1);
    free(in1);
    // The pulse counter's DVM through its display entry.
    bool metered = false;
    closeMeter(&metered);
    EXPECT_EQ(display(XDMS_DIGPCDisplay, rpm), 1);
    EXPECT_TRUE(metered);
    expectNoBoxes();

    // Each display set its channel's block, started sampling and stopped it, in order.
    std::vector<std::string> order;
    for (const auto &e : model.events())
        if (!e.request.empty() && strchr("TASs", e.request[0]) != nullptr && e.request[1] == ' ')
            order.push_back(e.request);
    EXPECT_EQ(order, (std::vector<std::string>{"T 1 MPB_0 2", "S 1 MPB_0 2 option 0", "s 1 MPB_0 2", "T 1 MPB_0 8",
                                                "A 1 MPB_0 8", "S 1 MPB_0 8 option 0", "s 1 MPB_0 8"}));
    expectSubLinkClosed();
}

// The meter's read finds the connection ended under it: the display (through its entry,
// which then answers 0, or page 2's D&VM) closes the sub-link, and no stop goes to the
// board after the start; the device, still listening, hears none.
TEST_F(ChanTypesDevice, DisplayWhoseLinkFailsSkipsTheStop) {
    vesk::testing::StackBoard mpb = vesk::testing::BoardStack::processor("MPB_0");
    mpb.serial = "QXMPB.01-1";
    stack.add(mpb);
    stack.add(vesk::testing::BoardStack::udb("UDB1", 0));
    const std::string udb = "[HardItem_8]\nPrefix=MS_UDB\nNodeName=nodeA\nID=UDB1\nCode=v1.0ir7\nSN=QX.03-0001\n"
                            "ECNCount=0\nBadCharData=0\nFirmwareType=UDB\nDaughterBoard=0\n\n";
    ASSERT_EQ(in->open("fail.qem", withBoards(qemgolden::counterChannel(3, "rpm", "100"), 1, udb, 1)), 1)
        << in->log();
    settle();
    _genchan *u = make("XDMS_UDBIN");
    ASSERT_NE(u, nullptr);
    snprintf(u->ConnID, sizeof u->ConnID, "UDB1.pc02A");
    snprintf(u->HardType, sizeof u->HardType, "MS_UDB");
    u->SampleRate = 100.0f;
    u->FSMax = 1000.0f;
    struct Case {
        const char *name;
        _genchan *c;
        DisplayEntry entry; // null: page 2's D&VM
        const char *board;
    };
    const Case cases[] = {
        {"pulse counter", channel("rpm"), XDMS_DIGPCDisplay, "MPB_0"},
        {"universal digital", u, XDMS_UDBINDisplay, "UDB1"},
        {"universal digital page 2", u, nullptr, "UDB1"},
    };
    int reads = 0;
    drv.beeps = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(k.c, nullptr);
        model.clearEvents();
        // The meter's first read finds the connection closed under it.
        stack.refuse('V', ++reads);
        bool shown = false;
        drv.onDialog(410, [&](CDialog &) {
            shown = true;
            drv.pump(); // the start the dialog posted
            drv.advance(1000);
        });
        if (k.entry != nullptr) {
            EXPECT_EQ(display(k.entry, k.c), 0);
        } else {
            int back = 0, page2 = 1;
            drv.onDialog(427, [&](CDialog &d) {
                drv.click(d, IDC_DVM);
                drv.click(d, IDCANCEL);
            });
            CDlgUnivDigPage2(nullptr, k.c, k.c->XdcrRec, &back, &page2).DoModal();
        }
        EXPECT_TRUE(shown);
        // Sampling started and the read failed; no stop went to the board, on the failed
        // sub-link or on any the display opened after it (the device model and the
        // sampling record the requests of every sub-link).
        std::vector<std::string> order;
        for (const auto &e : model.events())
            if (!e.request.empty() && strchr("SsV", e.request[0]) != nullptr && e.request[1] == ' ')
                order.push_back(e.request.substr(0, e.request[0] == 'V' ? std::string::npos : 1));
        EXPECT_EQ(order, (std::vector<std::string>{"S", "V refused"}));
        // The device still hears the sub-link after the failed read: the rest of the read
        // came (naming the board) and no stop after it.
        const std::vector<std::string> after = model.afterRefusals();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after[0].find(k.board), std::string::npos) << after[0];
        EXPECT_EQ(after[0].find('s'), std::string::npos) << after[0];
        for (const auto &r : sampling.requests())
            EXPECT_FALSE(r.rfind("s ", 0) == 0 && r.find(k.board) != std::string::npos) << r;
        expectSubLinkClosed();
        // The meter told its failure by a beep, and nothing else came up.
        EXPECT_EQ(drv.beeps, reads);
    }
    expectNoBoxes();
    call("XDMS_UDBIN", "Destroy", u);
    free(u);
}

TEST_F(ChanTypesDevice, SixWireShuntIsHeldOffOnABoardWithChange1298) {
    ASSERT_EQ(in->open("ecn.qem", withBoards("", 0, qemfixture::lowLevelBoards(8), 2)), 1) << in->log();
    settle();
    struct Case {
        const char *conn;
        bool offered; // the six-wire box enabled, and the channel's setting kept
    };
    const Case cases[] = {{"LLB1.c01", true}, {"LLB2.c01", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = make("XDMS_LOLEV");
        ASSERT_NE(c, nullptr);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", k.conn);
        auto *r = static_cast<_lolevxdcr *>(c->XdcrRec);
        r->SixWireShunt = 1;
        int back = 0, page2 = 1;
        drv.onDialog(453, [&](CDialog &d) {
            EXPECT_EQ(d.GetDlgItem(IDC_SIXWIRE)->IsWindowEnabled() != FALSE, k.offered);
            EXPECT_EQ(drv.check(d.GetDlgItem(IDC_SIXWIRE)->m_hWnd), k.offered ? BST_CHECKED : BST_UNCHECKED);
            drv.click(d, IDCANCEL);
        });
        CDlgLoLevPage2(453, nullptr, c, c->XdcrRec, &back, &page2, kSetAll).DoModal();
        EXPECT_EQ(r->SixWireShunt, k.offered ? 1 : 0);
        call("XDMS_LOLEV", "Destroy", c);
        free(c);
    }
    expectNoBoxes();
}

TEST_F(ChanTypesDevice, LowLevelSimulatedAndUniversalDigitalChannelsAreSavedAndOpenedAgain) {
    const std::string udb = "[HardItem_10]\nPrefix=MS_UDB\nNodeName=nodeA\nID=UDB1\nCode=v1.0\nSN=QX.03-0001\n"
                            "ECNCount=0\nBadCharData=0\nFirmwareType=UDB\nDaughterBoard=0\n\n";
    // The virtual modules follow as hardware items 11 to 16.
    ASSERT_EQ(in->open("start.qem",
                       withBoards("", 0, qemfixture::lowLevelBoards(8) + udb + qemfixture::virtualBoards(11), 9)),
              1)
        << in->log();
    settle();
    const std::string values = in->path("replay.txt");
    qemfixture::writeAll(values, "1 2 3\n4 5\n");

    // A voltage input on the first free low-level connector.
    ASSERT_EQ(addNamed("XDMS_LOLEV", 1, 452, "volts"), 1);
    // A bit-wise input and a frequency input of the universal digital board.
    ASSERT_EQ(addNamed("XDMS_UDBIN", 1, 488, "door"), 1);
    ASSERT_EQ(addFilled("XDMS_UDBIN", 2, 488,
                        [&](CDialog &d) {
                            typeIn(d, IDC_CHANID, "wheel");
                            drv.click(d.GetDlgItem(16553)->m_hWnd); // user defined limits
                            typeIn(d, 16554, "1200");
                            typeIn(d, 16555, "-200");
                        }),
              1);
    // The simulated channels: a sine, a large message and the replay of a value file.
    ASSERT_EQ(addNamed("XDSIMFG", 1, 423, "wave"), 1);
    ASSERT_EQ(addNamed("XDSIMMSG", 1, 432, "msgs"), 1);
    ASSERT_EQ(addFilled("XDSIMFIL", -1, 424,
                        [&](CDialog &d) {
                            typeIn(d, IDC_CHANID, "replay");
                            typeIn(d, IDC_UNITS, "volts");
                            typeIn(d, IDC_SIMFILE, values);
                            // Played once, as it stands: cycles, scale, offset, decay and drift.
                            const std::pair<int, const char *> shape[] = {
                                {16310, "1"}, {16308, "1"}, {16309, "0"}, {16313, "0"}, {16314, "0"}};
                            for (const auto &[id, v] : shape) typeIn(d, id, v);
                            pick(d, IDC_SAMPLERATE, 0);
                            typeIn(d, IDC_FSMIN, "0");
                            typeIn(d, IDC_FSMAX, "10");
                        }),
              1);
    // A message channel of the vehicle bus module, on its first interface.
    ASSERT_EQ(addFilled("XDVBUSMSG", -1, 433,
                        [&](CDialog &d) {
                            EXPECT_EQ(drv.items(d.GetDlgItem(IDC_CONNECTOR)->m_hWnd),
                                      std::vector<std::string>{"nodeA:VB1"});
                            typeIn(d, IDC_CHANID, "canmsg");
                            typeIn(d, IDC_DESCRIPTION, "Engine bus");
                        }),
              1);
    // Both message rows of the Cat ECM module's data base, by group add.
    ASSERT_EQ(groupAdd("XDCATECMMSG",
                       [&] {
                           drv.onDialog(457, [&](CDialog &d) {
                               EXPECT_EQ(drv.items(d.GetDlgItem(IDC_LISTSELECT)->m_hWnd),
                                         (std::vector<std::string>{"nodeA:ECM1.v002  Engine Status Message",
                                                                   "nodeA:ECM1.v004  Diagnostic Message"}));
                               auto *list = static_cast<CListBox *>(d.GetDlgItem(IDC_LISTSELECT));
                               list->SetSel(0, TRUE);
                               list->SetSel(1, TRUE);
                               drv.click(d, IDOK);
                           });
                       }),
              2);
    expectNoBoxes();

    ASSERT_EQ(in->save("made.qem"), 1) << in->log();
    const std::string saved = qemfixture::readAll(in->path("made.qem"));
    expectKeys(saved, {
        {"canmsg", "Connector", "VB1"},
        {"canmsg", "VB_HardInterface", "CAN"},
        {"canmsg", "Description_1", "Engine bus"},
        {"EcmMsg1", "Connector", "ECM1.v002"},
        {"EcmMsg1", "VB_HardInterface", "ECM"},
        {"EcmMsg1", "VB_DataBase", "engine"},
        {"EcmMsg1", "VB_DBChecksum", "62AA"},
        {"EcmMsg2", "Connector", "ECM1.v004"},
        {"EcmMsg2", "Description_1", "Diagnostic Message"},
        {"volts", "Connector", "LLB1.c01"},
        {"door", "Connector", "UDB1.di01A"},
        {"door", "XdcrMode", "Bitwise Input"},
        {"wheel", "Connector", "UDB1.pc01A"},
        {"wheel", "XdcrMode", "Frequency"},
        {"wheel", "ThresholdMode", "User Defined"},
        {"wheel", "UpperThreshold", "1200"},
        {"wheel", "LowerThreshold", "-200"},
        {"replay", "FileName", values},
    });

    // Opened again, the records hold what the dialogs set.
    ASSERT_EQ(in->openFile("made.qem"), 1) << in->log();
    settle();
    _genchan *door = channel("door"), *wheel = channel("wheel"), *wave = channel("wave"), *msgs = channel("msgs");
    ASSERT_NE(door, nullptr);
    ASSERT_NE(wheel, nullptr);
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(msgs, nullptr);
    EXPECT_EQ(static_cast<_univdigxdcr *>(door->XdcrRec)->XdcrMode, 1);
    EXPECT_EQ(door->ChanDataType, 264);
    EXPECT_STREQ(door->CalDate, "n/a");
    EXPECT_EQ(static_cast<_univdigxdcr *>(wheel->XdcrRec)->UpperThreshold, 1200);
    EXPECT_EQ(static_cast<_univdigxdcr *>(wheel->XdcrRec)->ThresholdMode, 3);
    EXPECT_STREQ(wave->NodeName, "nodeA");
    _genchan *canmsg = channel("canmsg"), *ecm = channel("EcmMsg2");
    ASSERT_NE(canmsg, nullptr);
    ASSERT_NE(ecm, nullptr);
    EXPECT_STREQ(static_cast<_vbusmsgxdcr *>(canmsg->XdcrRec)->HardInterface, "CAN");
    EXPECT_STREQ(ecm->ConnID, "ECM1.v004");
    EXPECT_STREQ(static_cast<_vbusmsgxdcr *>(ecm->XdcrRec)->DataBase, "engine");
    EXPECT_EQ(static_cast<_vbusmsgxdcr *>(ecm->XdcrRec)->DBChecksum, 0x62AAu);
}

TEST_F(ChanTypesDevice, UniversalDigitalDisplaysStartSamplingOnTheDeviceAndStopIt) {
    stack.add(vesk::testing::BoardStack::udb("UDB1", 0));
    const std::string udb = "[HardItem_8]\nPrefix=MS_UDB\nNodeName=nodeA\nID=UDB1\nCode=v1.0ir7\nSN=QX.03-0001\n"
                            "ECNCount=0\nBadCharData=0\nFirmwareType=UDB\nDaughterBoard=0\n\n";
    ASSERT_EQ(in->open("udb.qem", withBoards("", 0, udb, 1)), 1) << in->log();
    settle();
    _genchan *c = make("XDMS_UDBIN");
    ASSERT_NE(c, nullptr);
    snprintf(c->ConnID, sizeof c->ConnID, "UDB1.pc02A");
    snprintf(c->HardType, sizeof c->HardType, "MS_UDB");
    c->SampleRate = 100.0f;
    c->FSMax = 1000.0f;
    // The display entry.
    bool entryShown = false;
    closeMeter(&entryShown);
    EXPECT_EQ(display(XDMS_UDBINDisplay, c), 1);
    EXPECT_TRUE(entryShown);
    const size_t afterEntry = sampling.requests().size();
    // Page 2's D&VM opens the node by name and prepares the setup first.
    bool pageShown = false;
    int back = 0, page2 = 1;
    drv.onDialog(427, [&](CDialog &d) {
        closeMeter(&pageShown);
        drv.click(d, IDC_DVM);
        drv.click(d, IDCANCEL);
    });
    CDlgUnivDigPage2(nullptr, c, c->XdcrRec, &back, &page2).DoModal();
    EXPECT_TRUE(pageShown);
    expectNoBoxes();

    // Each display set the block, started sampling and stopped it, in that order.
    std::vector<std::string> order;
    for (const auto &e : model.events())
        if (!e.request.empty() && strchr("TASs", e.request[0]) != nullptr && e.request[1] == ' ' &&
            e.request.find("UDB1") != std::string::npos)
            order.push_back(e.request.substr(0, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"T", "A", "S", "s", "T", "A", "S", "s"}));
    // The page asked the board for the same sampling as the entry did.
    EXPECT_EQ(sampling.requests().size(), 2 * afterEntry);
    expectSubLinkClosed();
    call("XDMS_UDBIN", "Destroy", c);
    free(c);
}

// The vehicle bus module is given a second data base by its interface setup; channels
// come from one: two rows are added, one is set up, the stale expiration of both is edited
// at once, and the setup keeps it all; a live meter of one runs on the fake device.
TEST_F(ChanTypesDevice, VirtualChannelsFromADataBaseAreEditedSavedAndOpenedAgain) {
    // The vehicle bus module starts with one of its CAN data bases.
    std::string boards = qemfixture::virtualBoards(8);
    const std::string twoBases = "NumDataBases_1=2\nDataBase_1_1=engine\nDBChecksum_1_1=ED6F\nDataBase_1_2=trans\n"
                             "DBChecksum_1_2=5DD5\n";
    ASSERT_NE(boards.find(twoBases), std::string::npos);
    boards.replace(boards.find(twoBases), twoBases.size(), "NumDataBases_1=1\nDataBase_1_1=trans\nDBChecksum_1_1=5DD5\n");
    ASSERT_EQ(in->open("virt.qem", withBoards("", 0, boards, 6)), 1) << in->log();
    settle();
    // Its hardware interface setup takes the second: the hardware library's dialogs.
    void *hardUi = dlopen(QEMMSHRDUI_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(hardUi, nullptr) << dlerror();
    _genhard *vb1 = nullptr;
    for (uint32_t i = 0; i < SharedGlobal.NumHard; ++i)
        if (strcmp(SharedGlobal.HardItems[i]->BoardID, "VB1") == 0)
            vb1 = SharedGlobal.HardItems[i];
    ASSERT_NE(vb1, nullptr);
    constexpr UINT kBusSetup = 725;
    constexpr int IDC_DBLIST = 28204, IDC_IFACE = 28207;
    drv.onDialog(kBusSetup, [&](CDialog &d) {
        CString iface;
        d.GetDlgItemText(IDC_IFACE, iface);
        EXPECT_EQ(iface.str(), "CAN");
        HWND list = d.GetDlgItem(IDC_DBLIST)->m_hWnd;
        const auto lines = drv.items(list);
        EXPECT_EQ(lines, (std::vector<std::string>{"engine", "trans"}));
        drv.clickLine(list, 0);
        drv.click(d, IDOK);
    });
    using ConfigEx = int32_t (*)(_genhard *, int32_t *, int32_t *, long **);
    int32_t remapped = -1, deleted = -1;
    long *positions = nullptr;
    EXPECT_EQ(qemhost::Host::function<ConfigEx>("MS_VBUSConfigEx")(vb1, &remapped, &deleted, &positions), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(positions, nullptr);
    free(positions);
    const _hardinterface *can = static_cast<_hardinterface *>(static_cast<_virtmod *>(vb1->ModRec)->Interfaces->data);
    ASSERT_EQ(can->NumDBs, 2);
    EXPECT_EQ(can->Checksums[0], 0xED6Fu);
    EXPECT_EQ(can->Checksums[1], 0x5DD5u);
    int type = -1;
    for (int i = 0; i < SharedGlobal.NumChanMods; ++i)
        if (strcmp(SharedGlobal.ChanMods[i].prefix, "XDMS_VBUS") == 0)
            type = i;
    ASSERT_GE(type, 0);

    // The module's CAN "engine" data base among its three, then its first and third rows.
    drv.onDialog(IDD_VIRTIFSELECT, [&](CDialog &d) {
        const auto lines = drv.items(d.GetDlgItem(IDC_LISTSELECT)->m_hWnd);
        EXPECT_EQ(lines, (std::vector<std::string>{"nodeA : VB1 : CAN : engine", "nodeA : VB1 : CAN : trans",
                                                   "nodeA : VB1 : J1708 : body"}));
        drv.doubleClickLine(d.GetDlgItem(IDC_LISTSELECT)->m_hWnd, 0);
    });
    drv.onDialog(IDD_VIRTDBVIEW, [&](CDialog &d) {
        drv.clickRow(d.GetDlgItem(IDC_VIRTDBROWS)->m_hWnd, 0);
        drv.clickRow(d.GetDlgItem(IDC_VIRTDBROWS)->m_hWnd, 2, MK_CONTROL);
        drv.click(d, IDOK);
    });
    _genchan *first = nullptr;
    int32_t count = 0;
    ASSERT_EQ(XDMS_VBUSGroupAdd(type, &SharedGlobal, &first, &count), 1);
    ASSERT_EQ(count, 2);
    PChanMod->AddBlockItems(1 << 20, first);
    UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);
    _genchan *speed = channel("EngSpd"), *oil = channel("OilP");
    ASSERT_NE(speed, nullptr);
    ASSERT_NE(oil, nullptr);

    // The speed channel set up on its first page, on a copy out of the list as the
    // channel window edits one.
    drv.onDialog(IDD_VIRTPAGE1, [&](CDialog &d) {
        typeIn(d, IDC_DESCRIPTION, "Engine RPM");
        drv.click(d, IDOK);
    });
    const int32_t at = static_cast<int32_t>(PChanMod->GetPositionByID(speed));
    auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    memcpy(static_cast<void *>(copy), speed, sizeof(_genchan));
    copy->Next = nullptr;
    using CopyOp = int32_t (*)(_genchan *, _genchan *, int32_t);
    qemhost::Host::function<CopyOp>("XDMS_VBUSCopy")(speed, copy, 2);
    PChanMod->DeleteItem(at);
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    EXPECT_EQ(XDMS_VBUSConfig(copy, 2, nullptr, nullptr), 1);
    PChanMod->AddItem(at, copy);
    DestQEMChanMode(speed);
    UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);
    speed = copy;
    // Both channels' stale expiration at once.
    _ptrList *both = nullptr;
    PtrListAdd(&both, speed);
    PtrListAdd(&both, oil);
    drv.onDialog(IDD_VIRTGRPOPTIONS, [&](CDialog &d) {
        drv.click(d.GetDlgItem(IDC_VIRTOPTSTALE)->m_hWnd);
        drv.click(d, IDOK);
    });
    drv.onDialog(IDD_VIRTGRPSTALE, [&](CDialog &d) {
        typeIn(d, IDC_VIRTSTALE, "7.5");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_VBUSGrpEdit(both), 1);
    PtrListDest(&both);
    expectNoBoxes();

    ASSERT_EQ(in->save("made.qem"), 1) << in->log();
    const std::string saved = qemfixture::readAll(in->path("made.qem"));
    expectKeys(saved, {
        {"EngSpd", "Connector", "VB1.v001"},
        {"EngSpd", "Description_1", "Engine RPM"},
        {"EngSpd", "VB_HardInterface", "CAN"},
        {"EngSpd", "VB_DataBase", "engine"},
        {"EngSpd", "VB_DBChecksum", "ED6F"},
        {"EngSpd", "VB_Request", "0x18EA00FE"},
        {"EngSpd", "VB_Expires", "7.5"},
        {"OilP", "Connector", "VB1.v002"},
        {"OilP", "Description_1", "Oil Pressure"},
        {"OilP", "VB_Expires", "7.5"},
    });
    // The module keeps both data bases with their checksums.
    const size_t module = saved.find("\nID=VB1\n");
    ASSERT_NE(module, std::string::npos);
    const std::string section = saved.substr(module, saved.find("\n[", module) - module);
    for (const char *line : {"\nNumDataBases_1=2\n", "\nDataBase_1_1=engine\n", "\nDBChecksum_1_1=ED6F\n",
                             "\nDataBase_1_2=trans\n", "\nDBChecksum_1_2=5DD5\n"})
        EXPECT_NE(section.find(line), std::string::npos) << line << section;

    // Opened again, the records hold the same.
    ASSERT_EQ(in->openFile("made.qem"), 1) << in->log();
    settle();
    speed = channel("EngSpd");
    oil = channel("OilP");
    ASSERT_NE(speed, nullptr);
    ASSERT_NE(oil, nullptr);
    EXPECT_STREQ(speed->Description, "Engine RPM");
    for (_genchan *c : {speed, oil}) EXPECT_EQ(static_cast<_genvirtxdcr *>(c->XdcrRec)->Expires, 7.5f);

    // A live meter of the speed channel: the module's blocks are the virtual channels' own
    // sizes.
    stack.xdcrBlockSize("VB1", KIV_GENVIRT_XDCR_SIZE);
    sampling.amplifierBlockSize("VB1", 28);
    bool metered = false;
    closeMeter(&metered);
    EXPECT_EQ(display(XDMS_VBUSDisplay, speed), 1);
    EXPECT_TRUE(metered);
    expectNoBoxes();
    // The device's block of the channel read, the block and the amplifier set, and the
    // start inside the measurement clock's switch; then the stop.
    std::vector<std::string> order;
    for (const auto &e : model.events())
        if (e.request.rfind("O ", 0) == 0 || e.request.find(" VB1 ") != std::string::npos)
            order.push_back(e.request);
    EXPECT_EQ(order, (std::vector<std::string>{"T 4 VB1 1", "T 4 VB1 1", "A 4 VB1 1", "O off", "S 4 VB1 1 option 0",
                                                "O on", "s 4 VB1 1"}));
    expectSubLinkClosed();
    dlclose(hardUi);
}

} // namespace
