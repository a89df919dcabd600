// The Cat ECM message channels' group add: the first data base line only, the message
// entries (bit length 0) on the connectors numbered after their rows, the selection
// dialog's refusals, and the IDs a data base gives or the add generates.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "msgmod_fixture.h"

// The group add's C entry, called by add() and looked up by name in the last test.
QEM_CAPI int32_t XDCATECMMSGGroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count);

namespace {

using dlgtest::MsgModTest;

// ID of the channel selection dialog.
constexpr UINT kSelect = 457;
// Ten tab-separated column names, in the order Row fills them.
const char *const kHeader = "description\tinterface\tunits\tdataformat\tbitlength\tbitpos\toffset\tscale\tdataframesize\tid";

// A data base row: description, interface, bit length and id (the other columns fixed).
std::string Row(const char *description, const char *iface, int bits, const char *id) {
    // Units stay empty, data format U, bit position 0, offset 0, scale 1, frame size 8; Row("A",
    // "ECM", 0, "M") gives "A\tECM\t\tU\t0\t0\t0\t1\t8\tM".
    return std::string(description) + "\t" + iface + "\t\tU\t" + std::to_string(bits) + "\t0\t0\t1\t8\t" + id;
}

class CatEcmAdd : public MsgModTest {
protected:
    // A Cat ECM module on "Node1" with its interfaces, each with one data base.
    _genhard *module(const char *id, const std::vector<std::pair<std::string, std::string>> &interfaces) {
        return msgModule("MS_CATECM", id, interfaces);
    }
    void dataBase(const std::string &iface, const std::string &name, const std::vector<std::string> &rows,
                  const char *header = kHeader) {
        // Files go under tmp/CatE_db/<interface>/<name>.txt with CRLF line ends; binary mode keeps
        // them unchanged.
        const std::string path = tmp + "/CatE_db/" + iface + "/" + name + ".txt";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::string text = std::string(header) + "\r\n";
        for (const auto &r : rows) text += r + "\r\n";
        std::ofstream(path, std::ios::binary) << text;
    }
    void TearDown() override {
        // Channels made by the add are released before the base teardown.
        freeMade();
        MsgModTest::TearDown();
    }
    int add() {
        // Any earlier result is released first, so made and count describe only this call; -1 is
        // passed as the type index.
        freeMade();
        return XDCATECMMSGGroupAdd(-1, g.get(), &made, &count);
    }
    void freeMade() {
        while (made != nullptr) {
            // Next is read before the channel is destroyed and freed.
            _genchan *next = made->Next;
            XDCATECMMSGDestroy(made);
            free(made);
            made = next;
        }
        // count is reset with the list, so it never refers to freed channels.
        count = 0;
    }
    std::vector<_genchan *> madeList() const {
        std::vector<_genchan *> out;
        for (_genchan *c = made; c != nullptr; c = c->Next) out.push_back(c);
        return out;
    }
    // Selects the lines and confirms.
    void choose(std::vector<int> lines, std::vector<std::string> shown = {}) {
        // lines and shown are captured by copy because the dialog runs after choose has returned.
        drv.onDialog(kSelect, [this, lines, shown](CDialog &d) {
            EXPECT_EQ(caption(d), "Select Cat ECM Input Channels");
            // An empty shown list skips the check of the offered entries.
            if (!shown.empty()) {
                EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd), shown);
            }
            auto *list = static_cast<CListBox *>(item(d, IDC_LISTSELECT));
            for (int l : lines) list->SetSel(l, TRUE);
            drv.click(d, IDOK);
        });
    }
    _genchan *made = nullptr;
    int32_t count = 0;
};

TEST_F(CatEcmAdd, MessageEntriesBecomeChannelsOnTheirRowsConnectors) {
    module("ECM1", {{"ECM", "messages"}});
    dataBase("ECM", "messages",
             {Row("Engine Speed", "ECM", 16, "rpm"), Row("Status Message", "ECM", 0, "Msg1"),
              Row("Fault Message", "ECM", 0, "Msg2")});
    // Only the rows with bit length 0 are offered; their connectors number the rows from 1, so
    // rows 2 and 3 become v002 and v003.
    choose({0, 1}, {"Node1:ECM1.v002  Status Message", "Node1:ECM1.v003  Fault Message"});
    // The add returns 1 on success and sets count to the channels made.
    ASSERT_EQ(add(), 1);
    ASSERT_EQ(count, 2);
    const auto chans = madeList();
    ASSERT_EQ(chans.size(), 2u);
    const char *const ids[] = {"Msg1", "Msg2"}, *const conns[] = {"ECM1.v002", "ECM1.v003"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        _genchan *c = chans[i];
        auto *r = static_cast<_vbusmsgxdcr *>(c->XdcrRec);
        EXPECT_STREQ(c->IDs[0], ids[i]);
        EXPECT_STREQ(c->NodeName, "Node1");
        EXPECT_STREQ(c->ConnID, conns[i]);
        EXPECT_STREQ(r->HardInterface, "ECM");
        EXPECT_STREQ(r->DataBase, "messages");
        EXPECT_NE(r->DBChecksum, 0u);
        EXPECT_STREQ(c->SpecText, "ECM");
    }
    EXPECT_STREQ(chans[1]->Description, "Fault Message");
    EXPECT_TRUE(drv.boxes.empty());
}

// A module without interfaces gets the no-hardware-interface message; a data base with only a
// non-message row, or with no rows, gets the all-added message.
TEST_F(CatEcmAdd, NothingToOfferEndsWithItsMessage) {
    struct Case {
        bool configured;
        std::vector<std::string> rows;
        std::string told;
    };
    const Case cases[] = {
        {false, {}, F("TEXT_DLG_VIRT_NO_HARDIF", "Cat ECM", "Cat ECM")},
        {true, {Row("Engine Speed", "ECM", 16, "rpm")}, F("TEXT_DLG_VIRT_ALL_ADDED", "ECM1", "ECM")},
        {true, {}, F("TEXT_DLG_VIRT_ALL_ADDED", "ECM1", "ECM")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.told);
        // Boards are cleared so each case sees exactly one module.
        boards.clear();
        if (k.configured) module("ECM1", {{"ECM", "values"}});
        else module("ECM1", {});
        dataBase("ECM", "values", k.rows);
        drv.boxes.clear();
        drv.answerBox(IDOK);
        EXPECT_EQ(add(), 0);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{k.told});
    }
}

TEST_F(CatEcmAdd, OnlyTheFirstDataBaseLineIsRead) {
    module("ECM1", {{"ECM", "messages"}, {"ECM2", "other"}});
    dataBase("ECM", "messages", {Row("Status Message", "ECM", 0, "Msg1")});
    dataBase("ECM2", "other", {Row("Other Message", "ECM2", 0, "Oth1"), Row("More", "ECM2", 0, "Oth2")});
    // The second interface's data base is never offered; only the first one's row appears, as
    // v001.
    choose({0}, {"Node1:ECM1.v001  Status Message"});
    ASSERT_EQ(add(), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(static_cast<_vbusmsgxdcr *>(made->XdcrRec)->HardInterface, "ECM");
}

TEST_F(CatEcmAdd, MissingDataBaseFileIsTold) {
    module("ECM1", {{"ECM", "gone"}});
    drv.answerBox(IDOK);
    EXPECT_EQ(add(), 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    // The message must name the missing file.
    EXPECT_NE(drv.boxes[0].text.find("gone.txt"), std::string::npos) << drv.boxes[0].text;
}

TEST_F(CatEcmAdd, GeneratedIdsSkipThoseTaken) {
    // The first row keeps its own "xid_00001"; the second row's ID is already a channel's,
    // and the number after the setup's highest is the first row's: it is passed over.
    module("ECM1", {{"ECM", "messages"}});
    // Only the existence of the channel "used" matters: it makes the second row's ID taken.
    _genchan *used = bridge("used", "br1.c01", 1000.0f, true);
    (void)used;
    dataBase("ECM", "messages",
             {Row("First", "ECM", 0, "xid_00001"), Row("Second", "ECM", 0, "used"), Row("Third", "ECM", 0, "")});
    choose({0, 1, 2});
    drv.answerBox(IDOK);
    ASSERT_EQ(add(), 1);
    const auto chans = madeList();
    ASSERT_EQ(chans.size(), 3u);
    EXPECT_STREQ(chans[0]->IDs[0], "xid_00001");
    EXPECT_STREQ(chans[1]->IDs[0], "xid_00002");
    EXPECT_STREQ(chans[2]->IDs[0], "xid_00003");
    // Two channels were renamed: the one whose ID was taken and the one with no ID.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_VIRT_RENAMED", 2, "xid_")});
}

TEST_F(CatEcmAdd, SelectionRefusesNothingChosenAndRowsWithoutTheirFields) {
    module("ECM1", {{"ECM", "messages"}});
    // The second row lacks its interface: the table's line ends before it.
    dataBase("ECM", "messages", {"Status Message\t0\tMsg1\tECM", "Broken Message\t0\tMsgB"},
             "description\tbitlength\tid\tinterface");
    // Three boxes are answered in order: the refusal of an empty selection and two from the second
    // OK, the last being the removal notice.
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.onDialog(kSelect, [&](CDialog &d) {
        auto *list = static_cast<CListBox *>(item(d, IDC_LISTSELECT));
        EXPECT_EQ(text(d, 16506), "Data Base = messages");
        EXPECT_EQ(text(d, 16507), "Count = 0");
        // OK with nothing selected is refused and the dialog stays open.
        drv.click(d, IDOK);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_VIRT_NONE_SELECTED", "Cat ECM")});
        list->SetSel(0, TRUE);
        list->SetSel(1, TRUE);
        // The second OK drops the broken row from the selection and keeps the dialog open with a
        // count of 1.
        drv.click(d, IDOK);
        ASSERT_EQ(drv.boxes.size(), 3u);
        EXPECT_EQ(drv.boxes[2].text, F("TEXT_DLG_VIRT_REMOVED", 1));
        EXPECT_EQ(list->GetSelCount(), 1);
        EXPECT_EQ(text(d, 16507), "Count = 1");
        // Cancel ends the add with 0 and no channels.
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(add(), 0);
    EXPECT_EQ(made, nullptr);
}

// The entry must be exported under its plain name and found in the global scope.
TEST_F(CatEcmAdd, EntryIsFoundByName) { EXPECT_NE(dlsym(RTLD_DEFAULT, "XDCATECMMSGGroupAdd"), nullptr); }

} // namespace
