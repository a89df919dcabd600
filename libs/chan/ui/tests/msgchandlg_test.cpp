// The bus message channels' dialog: the free message connector of a vehicle bus board or
// DIO vehicle bus bank and its first hardware interface, the Cat ECM channel held to its
// own connector and checked against its data base, the ID rules, and the entries found
// by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "msgmod_fixture.h"

// Declares the three message channel config entries with C linkage and tests the dialog they open
// (template 433). Each entry takes the channel, a mode and two order strings, which are null here;
// mode 1 makes a new channel and mode 2 edits one. The tests show a return of 1 when the dialog
// was accepted and 0 otherwise. The fixture's module helper builds virtual modules on "Node1"
// through MsgModTest, pairing each interface with the data base "engine", and msgChan creates a
// channel of a 1-based type. Tests cover the connector offered, the ID checks, Cat ECM limited to
// editing and checked against its data base, and that each entry resolves through dlsym.
QEM_CAPI int32_t XDVBUSMSGConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDDIOVBMMSGConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDCATECMMSGConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);

namespace {

using dlgtest::MsgModTest;

constexpr UINT kDialog = 433;
// These are 1-based indexes into msgChan's kTypes, so their order must match that table.
constexpr int kVBus = 1, kCatEcm = 2, kDioVbm = 3;

class MsgChanDlg : public MsgModTest {
protected:
    // A virtual module on "Node1" with its hardware interfaces (each with one data base of
    // the checksum) and its message connector free or taken.
    _genhard *module(const char *prefix, const char *id, std::vector<std::string> interfaces, bool msgFree = true,
                     uint32_t checksum = 0x1234) {
        std::vector<std::pair<std::string, std::string>> named;
        for (const std::string &name : interfaces) named.emplace_back(name, "engine");
        return msgModule(prefix, id, named, msgFree, checksum);
    }
    _genchan *msgChan(int type) {
        static const struct {
            const char *prefix;
            int32_t (*init)(_genchan *);
        } kTypes[] = {{"XDVBUSMSG", XDVBUSMSGInit}, {"XDCATECMMSG", XDCATECMMSGInit}, {"XDDIOVBMMSG", XDDIOVBMMSGInit}};
        // type - 1 indexes kTypes, so only 1 to 3 are valid.
        _genchan *c = newChan(kTypes[type - 1].prefix, kTypes[type - 1].init);
        return c;
    }
    static _vbusmsgxdcr *rec(_genchan *c) { return static_cast<_vbusmsgxdcr *>(c->XdcrRec); }
};

TEST_F(MsgChanDlg, NewChannelTakesTheFreeMessageConnectorAndItsFirstInterface) {
    struct Case {
        int type;
        const char *prefix;
        const char *caption;
        int32_t (*entry)(_genchan *, int32_t, const char *, const char *);
    };
    const Case cases[] = {
        {kVBus, "MS_VBUS", "Vehicle Bus Message Channel", XDVBUSMSGConfig},
        {kDioVbm, "MS_DIOVBB", "DIO VBM Message Channel", XDDIOVBMMSGConfig},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.prefix);
        // Modules from the previous case would otherwise be offered too.
        boards.clear();
        module(k.prefix, "VB1", {}, true);
        module(k.prefix, "VB2", {"J1939", "CAN"}, true);
        _genchan *c = msgChan(k.type);
        drv.onDialog(kDialog, [&](CDialog &d) {
            EXPECT_EQ(caption(d), k.caption);
            // A module without interfaces is not offered.
            EXPECT_EQ(drv.items(item(d, IDC_CONNECTOR)->m_hWnd), std::vector<std::string>{"Node1:VB2"});
            EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:VB2");
            EXPECT_TRUE(enabled(d, IDC_CONNECTOR));
            typeIn(d, IDC_CHANID, "bus1");
            typeIn(d, IDC_DESCRIPTION, "Engine bus");
            drv.click(d, IDOK);
        });
        // Mode 1 creates the channel. Its first interface, J1939, fills both HardInterface and
        // SpecText.
        EXPECT_EQ(k.entry(c, 1, nullptr, nullptr), 1);
        EXPECT_STREQ(c->IDs[0], "bus1");
        EXPECT_STREQ(c->NodeName, "Node1");
        EXPECT_STREQ(c->ConnID, "VB2");
        EXPECT_STREQ(c->Description, "Engine bus");
        EXPECT_STREQ(rec(c)->HardInterface, "J1939");
        EXPECT_STREQ(c->SpecText, "J1939");
        EXPECT_TRUE(drv.boxes.empty());
    }
}

TEST_F(MsgChanDlg, NoFreeMessageConnectorEndsBeforeTheDialog) {
    struct Case {
        bool msgFree;
        std::vector<std::string> interfaces;
    };
    // One case has a taken message connector and the other a free one on a module without
    // interfaces.
    const Case cases[] = {{false, {"J1939"}}, {true, {}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.msgFree);
        boards.clear();
        module("MS_VBUS", "VB1", k.interfaces, k.msgFree);
        _genchan *c = msgChan(kVBus);
        drv.boxes.clear();
        // The box appears inside the call, and no dialog script is registered because the entry
        // must end before opening it.
        drv.answerBox(IDOK);
        EXPECT_EQ(XDVBUSMSGConfig(c, 1, nullptr, nullptr), 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_MSG_CONN", "")});
    }
}

TEST_F(MsgChanDlg, OkKeepsTheDialogOpenUntilTheEntriesAreGood) {
    module("MS_VBUS", "VB1", {"J1939"});
    // Made only so that the ID "taken" is already in use.
    _genchan *other = bridge("taken", "br1.c01", 1000.0f, true);
    (void)other;
    _genchan *c = msgChan(kVBus);
    // One answer for each of the two refused OK clicks.
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.onDialog(kDialog, [&](CDialog &d) {
        typeIn(d, IDC_CHANID, "taken");
        drv.click(d, IDOK);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_ID_USED")});
        typeIn(d, IDC_CHANID, "9bad id");
        drv.click(d, IDOK);
        // The second ID is refused as well; only the count of boxes is checked, not its text.
        EXPECT_EQ(drv.boxes.size(), 2u);
        typeIn(d, IDC_CHANID, "bus2");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDVBUSMSGConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(c->IDs[0], "bus2");
}

TEST_F(MsgChanDlg, EditWithoutAFreeConnectorAsksForOne) {
    module("MS_VBUS", "VB1", {"J1939"}, false);
    _genchan *c = msgChan(kVBus);
    // An existing channel pointing at "VB9", which no module offers.
    setID(c, "bus3");
    snprintf(c->NodeName, sizeof c->NodeName, "Node1");
    snprintf(c->ConnID, sizeof c->ConnID, "VB9");
    drv.answerBox(IDOK);
    drv.onDialog(kDialog, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_CHANID), "bus3");
        EXPECT_EQ(text(d, IDC_CONNECTOR), "");
        // OK is refused with TEXT_DLG_NO_CONNECTOR, and the user then cancels, so the entry
        // returns 0.
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(XDVBUSMSGConfig(c, 2, nullptr, nullptr), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_NO_CONNECTOR")});
}

TEST_F(MsgChanDlg, CatEcmChannelsComeOnlyFromTheGroupAdd) {
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        _genchan *c = msgChan(kCatEcm);
        // New (1) and mode 3 both return 0 with neither dialog nor box.
        EXPECT_EQ(XDCATECMMSGConfig(c, mode, nullptr, nullptr), 0);
    }
    EXPECT_TRUE(drv.boxes.empty());
}

TEST_F(MsgChanDlg, CatEcmEditKeepsItsConnectorAndChecksItsDataBase) {
    struct Case {
        const char *dataBase;
        uint32_t checksum;
        bool accepted;
    };
    // Only the interface's own data base name with the module's checksum is accepted; any other
    // pair draws one box and the user cancels.
    const Case cases[] = {{"engine", 0x1234, true}, {"engine", 0x9999, false}, {"trans", 0x1234, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.dataBase << " " << k.checksum);
        boards.clear();
        module("MS_CATECM", "ECM1", {"CDL"});
        _genchan *c = msgChan(kCatEcm);
        setID(c, "msg1");
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "ECM1.v004");
        snprintf(rec(c)->HardInterface, sizeof rec(c)->HardInterface, "CDL");
        snprintf(rec(c)->DataBase, sizeof rec(c)->DataBase, "%s", k.dataBase);
        rec(c)->DBChecksum = k.checksum;
        drv.boxes.clear();
        if (!k.accepted) drv.answerBox(IDOK);
        drv.onDialog(kDialog, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Cat ECM Message Channel");
            EXPECT_EQ(drv.items(item(d, IDC_CONNECTOR)->m_hWnd), std::vector<std::string>{"Node1:ECM1.v004"});
            EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:ECM1.v004");
            // The connector is shown but cannot be changed, so ConnID stays the same in every
            // case.
            EXPECT_FALSE(enabled(d, IDC_CONNECTOR));
            drv.click(d, IDOK);
            if (!k.accepted) drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(XDCATECMMSGConfig(c, 2, nullptr, nullptr), k.accepted ? 1 : 0);
        EXPECT_EQ(drv.boxes.size(), k.accepted ? 0u : 1u);
        EXPECT_STREQ(c->ConnID, "ECM1.v004");
    }
}

TEST_F(MsgChanDlg, EntriesAreFoundByName) {
    // RTLD_DEFAULT searches the global symbol table, so each entry must be exported under its
    // plain name.
    for (const char *name : {"XDVBUSMSGConfig", "XDDIOVBMMSGConfig", "XDCATECMMSGConfig"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

} // namespace
