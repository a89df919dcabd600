// The virtual channels' group add on the installation fixture's data bases: which data
// base is read, what is offered, what the selection takes or refuses, and what the chosen
// rows become (their connectors, IDs, data types, ranges and calibration).
#include <gtest/gtest.h>

#include <map>

#include "qemupkeep.h"
#include "virt_fixture.h"
#include "virtboards.h"

QEM_CAPI int32_t XDMS_VBUSGroupAdd(int32_t, TSharedGlobal *, _genchan **, int32_t *);
QEM_CAPI int32_t XDMS_CATPCMGroupAdd(int32_t, TSharedGlobal *, _genchan **, int32_t *);
QEM_CAPI int32_t XDMS_CATECMGroupAdd(int32_t, TSharedGlobal *, _genchan **, int32_t *);
QEM_CAPI int32_t XDMS_MPBSERGroupAdd(int32_t, TSharedGlobal *, _genchan **, int32_t *);
QEM_CAPI int32_t XDMS_DIOGPSGroupAdd(int32_t, TSharedGlobal *, _genchan **, int32_t *);
QEM_CAPI int32_t XDMS_DIOVBBGroupAdd(int32_t, TSharedGlobal *, _genchan **, int32_t *);

namespace {

using virttest::VirtTest;

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

class VirtAdd : public VirtTest {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        if (HasFatalFailure()) return;
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s/install", QEMFIXTURE_DIR);
        for (int i = 0; i < 6; ++i) {
            snprintf(mods[i].prefix, sizeof mods[i].prefix, "%s", virttest::kVirtTypes[i].prefix);
            snprintf(mods[i].name, sizeof mods[i].name, "%s", virttest::kVirtTypes[i].prefix);
        }
        g->ChanMods = mods;
        g->NumChanMods = 6;
    }
    void TearDown() override {
        for (_genchan *c : added) DestQEMChanMode(c);
        VirtTest::TearDown();
    }
    // Runs the kind's group add (1 to 6); the new channels, kept for the tear down.
    std::vector<_genchan *> add(int kind, int expect = 1) {
        using Fn = int32_t (*)(int32_t, TSharedGlobal *, _genchan **, int32_t *);
        static const Fn entries[] = {nullptr,           XDMS_VBUSGroupAdd,   XDMS_CATPCMGroupAdd, XDMS_CATECMGroupAdd,
                                     XDMS_MPBSERGroupAdd, XDMS_DIOGPSGroupAdd, XDMS_DIOVBBGroupAdd};
        _genchan *head = reinterpret_cast<_genchan *>(1);
        int32_t count = -1;
        EXPECT_EQ(entries[kind](kind - 1, g.get(), &head, &count), expect);
        std::vector<_genchan *> out;
        for (_genchan *c = head; expect == 1 && c != nullptr; c = c->Next) {
            out.push_back(c);
            added.push_back(c);
        }
        EXPECT_EQ(count, static_cast<int32_t>(out.size()));
        if (expect == 0) {
            EXPECT_EQ(head, nullptr);
        }
        return out;
    }
    // Answers the list box selection of 457 with the lines and OK.
    void chooseLines(std::vector<int> lines, std::vector<std::string> *shown = nullptr) {
        drv.onDialog(IDD_VIRTDBLIST, [this, lines, shown](CDialog &d) {
            auto *list = static_cast<CListBox *>(item(d, IDC_LISTSELECT));
            if (shown != nullptr) *shown = drv.items(list->m_hWnd);
            for (int l : lines) list->SetSel(l, TRUE);
            drv.click(d, IDOK);
        });
    }
    // Answers 474 with the rows clicked (control held after the first) and OK.
    void chooseRows(std::vector<int> rows) {
        drv.onDialog(IDD_VIRTDBVIEW, [this, rows](CDialog &d) {
            for (size_t i = 0; i < rows.size(); ++i) drv.clickRow(item(d, IDC_VIRTDBROWS)->m_hWnd, rows[i], i ? static_cast<UINT>(MK_CONTROL) : 0u);
            drv.click(d, IDOK);
        });
    }
    // The setup's channels, listed.
    void listAll(const std::vector<_genchan *> &chans) {
        for (_genchan *c : chans) list(c);
    }

    TBaseModuleEntry mods[6] = {};
    std::vector<_genchan *> added;
};

TEST_F(VirtAdd, WhichDataBaseIsRead) {
    // No configured data base: the hardware message.
    virtBoard(107, "VB1", Range(1, 128));
    drv.answerBox(IDOK);
    add(1, 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_GENVIRT_NO_HARDCONFIG", "Vehicle Bus", "Vehicle Bus")});
    // No free connector at all: said first.
    drv.boxes.clear();
    virtBoard(111, "SER1", {}, {{"J1708", {"serial"}}});
    drv.answerBox(IDOK);
    add(4, 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_CONN_AVAIL", "MPB Serial")});
    // One data base: straight to the selection.
    drv.boxes.clear();
    virtBoard(117, "GPS1", Range(1, 128), {{"NMEA", {"gps"}}});
    std::vector<std::string> shown;
    chooseLines({2}, &shown);
    auto made = add(5);
    EXPECT_EQ(shown, (std::vector<std::string>{"Latitude", "Longitude", "Ground Speed"}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_STREQ(made[0]->Description, "Ground Speed");
    EXPECT_STREQ(made[0]->ConnID, "GPS1.v001");
    EXPECT_STREQ(made[0]->IDs[0], "GndSpd");
    EXPECT_STREQ(rec(made[0])->DataBase, "gps");
    EXPECT_EQ(rec(made[0])->DBChecksum, 0x5B8Bu);
    EXPECT_TRUE(drv.boxes.empty());
    // Two: dialog 456 lists them; Cancel adds nothing, the second reads its own file.
    virtBoard(117, "GPS2", Range(1, 128), {{"NMEA2", {"gps2"}}});
    drv.onDialog(IDD_VIRTIFSELECT, [this](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd),
                  (std::vector<std::string>{"Node1 : GPS1 : NMEA : gps", "Node1 : GPS2 : NMEA2 : gps2"}));
        drv.click(d, IDCANCEL);
    });
    add(5, 0);
    drv.onDialog(IDD_VIRTIFSELECT, [this](CDialog &d) { drv.doubleClickLine(item(d, IDC_LISTSELECT)->m_hWnd, 1); });
    chooseLines({0}, &shown);
    made = add(5);
    EXPECT_EQ(shown, std::vector<std::string>{"Altitude"});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_STREQ(made[0]->ConnID, "GPS2.v001");
    // A data base the installation lacks, or a name that would leave its directory.
    for (const char *name : {"gone", "..\\..\\QemMS"}) {
        SCOPED_TRACE(name);
        drv.boxes.clear();
        virtBoard(108, "PCMX", Range(1, 254), {{"PCM", {name}}});
        drv.answerBox(IDOK);
        add(2, 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_GENVIRT_NO_DBFILE",
                                                         ("CatP_db/PCM/" + std::string(name) + ".txt").c_str(),
                                                         g->Paths[QEM_PATH_INSTALL])});
        boards.back().Prefix = const_cast<char *>("MS_NONE");
    }
}

TEST_F(VirtAdd, CatEcmOffersOnlyValueEntries) {
    virtBoard(109, "ECM1", Range(1, 128), {{"ECM", {"messages"}}});
    drv.answerBox(IDOK);
    add(3, 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_GENVIRT_ALL_ADDED", "ECM1", "ECM")});
    // Value entries only, each on its row's connector.
    boards.back().Prefix = const_cast<char *>("MS_NONE");
    drv.boxes.clear();
    virtBoard(109, "ECM2", Range(1, 128), {{"ECM", {"engine"}}});
    std::vector<std::string> shown;
    chooseLines({0, 1}, &shown);
    const auto made = add(3);
    EXPECT_EQ(shown, (std::vector<std::string>{"Node1:ECM2.v001  Engine Speed", "Node1:ECM2.v003  Engine Load"}));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_STREQ(made[1]->ConnID, "ECM2.v003");
    EXPECT_EQ(made[1]->ChanDataType, 264) << "Cat channels output their raw type";
}

TEST_F(VirtAdd, CatPcmRowsSitOnTheirConnectors) {
    virtBoard(108, "PCM1", Range(1, 254), {{"PCM", {"engine"}}});
    std::vector<std::string> shown;
    chooseLines({0, 1}, &shown);
    auto made = add(2);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], "Node1:PCM1.v001  Boost Pressure");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_STREQ(made[0]->ConnID, "PCM1.v001");
    EXPECT_STREQ(made[0]->NodeName, "Node1");
    EXPECT_STREQ(made[1]->ConnID, "PCM1.v002");
    // The manual calibration row, field by field.
    const _genvirtxdcr *r = rec(made[1]);
    EXPECT_EQ(r->ManualCal, 1);
    EXPECT_EQ(r->PCMAVTCal, 0);
    EXPECT_STREQ(r->Gen.SigUnits, "Counts");
    EXPECT_EQ(r->SrcDataBitLength, 16);
    EXPECT_EQ(r->Gen.Step[0].Mode, 2);
    EXPECT_EQ(r->Gen.Step[1].Mode, 3);
    EXPECT_EQ(r->Gen.Step[0].EngValue, -10.0f);
    EXPECT_EQ(r->Gen.Step[1].EngValue, 250.0f);
    EXPECT_EQ(r->Gen.Step[0].SigValue, 5.0f);
    EXPECT_EQ(r->Gen.Step[1].SigValue, 4000.0f);
    EXPECT_NE(made[1]->CalDate[0], '\0');
    EXPECT_EQ(r->DBChecksum, 0xB527u);
    // Adding the same data base again offers only the rows whose connectors are free.
    frees.back()[0] = frees.back()[1] = 0;
    shown.clear();
    drv.onDialog(IDD_VIRTDBLIST, [&](CDialog &d) {
        shown = drv.items(item(d, IDC_LISTSELECT)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    add(2, 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"Node1:PCM1.v003  Exhaust Temperature",
                                               "Node1:PCM1.v004  Rack Position", "Node1:PCM1.v005  Timing Advance"}));
    // A row short of a calibration column leaves the selection; the rest stays chosen.
    drv.boxes.clear();
    drv.onDialog(IDD_VIRTDBLIST, [&](CDialog &d) {
        auto *list = static_cast<CListBox *>(item(d, IDC_LISTSELECT));
        list->SetSel(1, TRUE);
        list->SetSel(2, TRUE);
        drv.answerBox(IDOK);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        EXPECT_EQ(drv.selection(list->m_hWnd), std::vector<int>{1});
        EXPECT_EQ(text(d, IDC_VIRTDBCOUNT), "Count = 1");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    made = add(2);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_GENVIRT_NO_DBVALUE", "Timing Advance", "calsig2"),
                                                    F("TEXT_GENVIRT_DESELECTED", 1),
                                                    F("TEXT_GENVIRT_RENAMED", 1, "xid_")}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_STREQ(made[0]->ConnID, "PCM1.v004");
    EXPECT_STREQ(made[0]->IDs[0], "xid_00001") << "a row without an ID";
    EXPECT_EQ(rec(made[0])->SrcDataBitLength, 16);
}

TEST_F(VirtAdd, VehicleBusRowsAndTheirIDs) {
    virtBoard(107, "VB1", Range(1, 128), {{"CAN", {"engine", "trans"}}});
    // An existing generated ID and an existing data base ID.
    _genchan *old = virt(107, "xid_00007", "VB1.v100");
    _genchan *taken = virt(107, "OilP", "VB1.v101");
    listAll({old, taken});
    drv.onDialog(IDD_VIRTIFSELECT, [this](CDialog &d) { drv.click(d, IDOK); });
    drv.onDialog(IDD_VIRTDBVIEW, [this](CDialog &d) {
        EXPECT_EQ(caption(d), "Select Vehicle Bus Input Channels");
        EXPECT_EQ(text(d, IDC_VIRTDBNAME), "Data Base = engine");
        HWND rows = item(d, IDC_VIRTDBROWS)->m_hWnd;
        EXPECT_EQ(drv.cell(rows, 5, 1), "");       // an empty ID is there, only empty
        EXPECT_EQ(drv.cell(rows, 0, 3), "0x18EA00FE");
        EXPECT_EQ(drv.cell(rows, 7, 1), "(8?)");   // short row: no ID
        EXPECT_EQ(drv.cell(rows, 7, 3), "(n/a)");
        // Sorted by description the duplicate-ID rows keep their own entries.
        drv.clickHeader(rows, 0);
        std::map<std::string, int> at;
        for (int r = 0; r < 10; ++r) at[drv.cell(rows, r, 0)] = r;
        const std::vector<int> pick = {at["Coolant Temperature"], at["Oil Pressure"], at["Fuel Rate"],
                                       at["Fuel Economy"], at["Throttle Position"]};
        for (size_t i = 0; i < pick.size(); ++i) drv.clickRow(rows, pick[i], i ? static_cast<UINT>(MK_CONTROL) : 0u);
        EXPECT_EQ(text(d, IDC_VIRTDBCOUNT), "Count = 5");
        drv.click(d, IDOK);
    });
    drv.answerBox(IDOK);
    const auto made = add(1);
    ASSERT_EQ(made.size(), 5u);
    std::map<std::string, _genchan *> by;
    for (_genchan *c : made) by[c->Description] = c;
    ASSERT_EQ(by.size(), 5u);
    // Listed by description, Fuel Economy comes first and keeps the ID both rows have.
    EXPECT_STREQ(by["Fuel Economy"]->IDs[0], "Dup1");
    EXPECT_STREQ(by["Fuel Rate"]->IDs[0], "xid_00008");
    EXPECT_EQ(rec(by["Fuel Economy"])->DataBitPosition, 16) << "its own row, not the first with its ID";
    EXPECT_EQ(rec(by["Fuel Rate"])->DataBitPosition, 0);
    // Taken, duplicate and missing IDs are numbered above the highest existing one, apart.
    std::vector<std::string> renamed;
    for (_genchan *c : made)
        if (strncmp(c->IDs[0], "xid_", 4) == 0) renamed.push_back(c->IDs[0]);
    EXPECT_EQ(renamed, (std::vector<std::string>{"xid_00008", "xid_00009", "xid_00010"}));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_GENVIRT_RENAMED", 3, "xid_")});
    // Each on the next free connector, in selection order.
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(std::string(made[i]->ConnID), FormatString("VB1.v%03d", static_cast<int>(i + 1)));
    // "U" 8 bits with an invalid value outside its range: the range's maximum.
    const _genvirtxdcr *cool = rec(by["Coolant Temperature"]);
    EXPECT_EQ(cool->SigDataType, 264u);
    EXPECT_EQ(cool->SigDataMin, -40.0f);
    EXPECT_EQ(cool->SigDataMax, 215.0f);
    EXPECT_EQ(cool->Invalid, 215.0f);
    // "U" 12 bits: 16-bit type and range; min = max = 0 keeps the computed range.
    const _genvirtxdcr *oil = rec(by["Oil Pressure"]);
    EXPECT_EQ(oil->SigDataType, 272u);
    EXPECT_EQ(oil->SigDataMin, 0.0f);
    EXPECT_EQ(oil->SigDataMax, 65535.0f * 4.0f);
    EXPECT_EQ(by["Oil Pressure"]->ChanDataType, 32) << "querying types output floats";
    // The setup's first channel of the type gives the rate.
    for (_genchan *c : made) EXPECT_EQ(c->SampleRate, 10.0f);
}

TEST_F(VirtAdd, SelectionRefusals) {
    virtBoard(107, "VB1", {1, 2, 3}, {{"CAN", {"engine"}}});
    drv.onDialog(IDD_VIRTDBVIEW, [this](CDialog &d) {
        HWND rows = item(d, IDC_VIRTDBROWS)->m_hWnd;
        drv.answerBox(IDOK);
        drv.click(d, IDOK); // nothing chosen
        for (int r : {0, 1, 2, 3}) drv.clickRow(rows, r, r ? static_cast<UINT>(MK_CONTROL) : 0u);
        drv.answerBox(IDOK);
        drv.click(d, IDOK); // four for three connectors
        drv.clickRow(rows, 0);
        drv.clickRow(rows, 6, MK_CONTROL); // unsupported format
        drv.clickRow(rows, 7, MK_CONTROL); // short of columns
        drv.answerBox(IDOK);
        drv.answerBox(IDOK);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        EXPECT_EQ(drv.selection(rows), std::vector<int>{0});
        EXPECT_EQ(text(d, IDC_VIRTDBCOUNT), "Count = 1");
        drv.click(d, IDOK);
    });
    const auto made = add(1);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{F("TEXT_GENVIRT_NONE_SELECTED", "Vehicle Bus"),
                                        F("TEXT_GENVIRT_MAX_CHANS", 3, "Vehicle Bus"),
                                        F("TEXT_GENVIRT_BAD_DATATYPE", "Odometer Text", "X", 32L),
                                        F("TEXT_GENVIRT_NO_DBVALUE", "Battery Voltage", "mask"),
                                        F("TEXT_GENVIRT_DESELECTED", 2)}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_STREQ(made[0]->IDs[0], "EngSpd");
    // No channel in the setup: the highest listed querying rate above 0.99 Hz.
    int16_t count = 0;
    const char *const *rates = GetChanSampleRateList(g.get(), 107, &count, nullptr);
    float expect = strtof(rates[0], nullptr);
    for (int i = count - 1; i >= 0; --i)
        if (strtof(rates[i], nullptr) > 0.99f) {
            expect = strtof(rates[i], nullptr);
            break;
        }
    EXPECT_EQ(made[0]->SampleRate, expect);
}

} // namespace
