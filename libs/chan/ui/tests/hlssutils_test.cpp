// The smart module utilities without a device: the channel list and its options, the
// pass-through editor's entries, positions, duplicates and budget, the entry dialog's
// rules, and the characterization text of both block kinds.
#include <gtest/gtest.h>

#include "hlss_fixture.h"

namespace {

using namespace hlsstest;

// These must equal the control IDs in the dialogs' templates, because the tests find and click
// controls by them.
constexpr int IDC_UTILLIST = 15009;
constexpr int IDC_UTILCOUNT = 16507;
constexpr int IDC_UTILNODE = 16530;
constexpr int IDC_OPTPASSTHRU = 16532;
constexpr int IDC_OPTBLANK = 16533;
constexpr int IDC_OPTCHARDATA = 16537;
constexpr int IDC_PTLIST = 15007;
constexpr int IDC_PTADD = 15010;
constexpr int IDC_PTDEL = 15011;
constexpr int IDC_PTEDIT = 15012;
constexpr int IDC_PTENTRY = 16536;

class HlssUtils : public HlssTest {
protected:
    // The key-value lists are freed with KeyValueListDest, while the selection list of channel
    // pointers is freed with PtrListDest.
    void TearDown() override {
        for (_ptrList *&l : lists) KeyValueListDest(&l);
        PtrListDest(&sel);
        HlssTest::TearDown();
    }
    // A reference into the deque is returned so the editor can replace the list's head and
    // TearDown still frees whatever list it ends up holding.
    _ptrList *&list(const Entries &entries) { return lists.emplace_back(kvList(entries)); }
    static std::vector<std::string> texts(_ptrList *l) {
        std::vector<std::string> out;
        for (; l != nullptr; l = l->next) {
            const auto *kv = static_cast<_keyvalue *>(l->data);
            out.push_back(std::string(kv->key) + "=" + kv->value);
        }
        return out;
    }
    // Answers the next entry dialog with the text; a refused text gets its box answered
    // and the dialog cancelled.
    void answerEntry(const std::string &expectShown, const std::string &typed, bool refused = false) {
        // The handler serves the next entry dialog to open. It checks the text the dialog starts
        // with before typing over it.
        drv.onDialog(IDD_PASSTHRUENTRY, [this, expectShown, typed, refused](CDialog &d) {
            EXPECT_EQ(text(d, IDC_PTENTRY), expectShown);
            d.SetDlgItemText(IDC_PTENTRY, typed.c_str());
            // The box answer is queued before OK is pressed, because pressing OK on a refused text
            // raises the box. Refusal leaves the dialog open, so it is then cancelled.
            if (refused) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (refused) drv.click(d, IDCANCEL);
        });
    }
    // The script is registered before DoModal runs. It must close the editor itself, or DoModal
    // does not return.
    INT_PTR runEditor(_ptrList **l, int budget, const std::function<void(CDialog &)> &script) {
        drv.onDialog(IDD_PASSTHRUEDIT, script);
        return CDlgPassThruEdit(nullptr, l, budget).DoModal();
    }
    std::deque<_ptrList *> lists;
    _ptrList *sel = nullptr;
};

TEST_F(HlssUtils, EntryDialogRules) {
    struct Case {
        const char *text;
        std::string message; // "" accepted
        const char *key;
        const char *value;
    };
    const std::string equals = T("TEXT_DLG_SM_NEED_EQUALS");
    // A key with nothing after the "UI_" prefix, a text without "=" and an empty text all get the
    // equals message. The value may be empty, and only the first "=" splits, so "b=c" stays the
    // value. A key with a character outside the allowed set, or without the prefix, gets the
    // bad-character message naming the prefix.
    const Case cases[] = {
        {"UI_=5", equals, "", ""},
        {"UI_", equals, "", ""},
        {"", equals, "", ""},
        {"UI_a=", "", "UI_a", ""},
        {"UI_a=b=c", "", "UI_a", "b=c"},
        {"UI_a-b=1", F("TEXT_PASSTHRU_KEYWORD_BAD_CHAR", "UI_a-b", "UI_"), "", ""},
        {"Gain=1", F("TEXT_PASSTHRU_KEYWORD_BAD_CHAR", "Gain", "UI_"), "", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // Boxes from the previous case are cleared, so each case sees only its own message.
        drv.boxes.clear();
        _keyvalue *entry = nullptr;
        answerEntry("UI_", k.text, !k.message.empty());
        // The prefix passed as the last argument is also the text the dialog opens with.
        const INT_PTR r = CDlgPassThruEntry(nullptr, nullptr, &entry, "UI_").DoModal();
        if (k.message.empty()) {
            EXPECT_EQ(r, IDOK);
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->key, k.key);
            EXPECT_STREQ(entry->value, k.value);
            EXPECT_TRUE(drv.boxes.empty());
            // An accepted entry belongs to the caller, which frees its key, its value and the
            // entry itself.
            free(entry->key);
            free(entry->value);
            free(entry);
        } else {
            EXPECT_EQ(r, IDCANCEL);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        }
    }
}

TEST_F(HlssUtils, EditorAddsAtTheSelectedLineAndDeletesAfterAsking) {
    _ptrList *&l = list({{"UI_One", "1"}, {"UI_Two", "2"}});
    const INT_PTR r = runEditor(&l, 500, [&](CDialog &d) {
        HWND lines = item(d, IDC_PTLIST)->m_hWnd;
        // The editor shows one "key=value" line per entry plus an empty last line, and starts with
        // the first line selected.
        EXPECT_EQ(drv.items(lines), (std::vector<std::string>{"UI_One=1", "UI_Two=2", ""}));
        EXPECT_EQ(static_cast<CListBox *>(item(d, IDC_PTLIST))->GetCurSel(), 0);
        // The empty last line appends.
        drv.clickLine(lines, 2);
        answerEntry("UI_", "UI_Three=3");
        drv.click(item(d, IDC_PTADD)->m_hWnd);
        // The first entry selected: the new one goes before it.
        drv.clickLine(lines, 0);
        answerEntry("UI_", "UI_Zero=0");
        // With an entry selected, Add inserts the new entry before it, so UI_Zero becomes the
        // first line.
        drv.click(item(d, IDC_PTADD)->m_hWnd);
        EXPECT_EQ(drv.items(lines),
                  (std::vector<std::string>{"UI_Zero=0", "UI_One=1", "UI_Two=2", "UI_Three=3", ""}));
        // Edit replaces in place; the empty line has nothing to edit or delete.
        drv.clickLine(lines, 2);
        answerEntry("UI_Two=2", "UI_Two=22");
        drv.click(item(d, IDC_PTEDIT)->m_hWnd);
        // The empty line has nothing to edit or delete: neither click opens a dialog or a box.
        drv.clickLine(lines, 4);
        drv.click(item(d, IDC_PTEDIT)->m_hWnd);
        drv.click(item(d, IDC_PTDEL)->m_hWnd);
        // Delete asks; "No" keeps, "Yes" removes.
        drv.clickLine(lines, 1);
        drv.answerBox(IDNO);
        drv.click(item(d, IDC_PTDEL)->m_hWnd);
        drv.answerBox(IDYES);
        drv.click(item(d, IDC_PTDEL)->m_hWnd);
        EXPECT_EQ(drv.items(lines), (std::vector<std::string>{"UI_Zero=0", "UI_Two=22", "UI_Three=3", ""}));
        // After the deletion the selection is back on the first line.
        EXPECT_EQ(static_cast<CListBox *>(item(d, IDC_PTLIST))->GetCurSel(), 0);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"UI_Zero=0", "UI_Two=22", "UI_Three=3"}));
    // Both delete attempts asked about UI_One, the "No" answer as well as the "Yes".
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_DLG_SM_DELETE_ASK", "UI_One"),
                                                    F("TEXT_DLG_SM_DELETE_ASK", "UI_One")}));
}

TEST_F(HlssUtils, EditorRefusesDuplicatesAndEntriesOverTheBudget) {
    struct Case {
        Entries entries;
        int budget;
        std::string message; // "" accepted
    };
    const Case cases[] = {
        {{{"UI_Gain", "1"}, {"UI_Note", "x"}, {"UI_Gain", "2"}}, 500, F("TEXT_DLG_SM_DUPLICATE", "UI_Gain")},
        {{{"UI_Gain", "1"}, {"UI_GAIN", "2"}}, 500, ""},
        // UI_A with 4 characters fills a budget of 12; 5 pass it by one.
        {{{"UI_A", "abcd"}}, 12, ""},
        {{{"UI_A", "abcde"}}, 12, F("TEXT_DLG_SM_OVER_LIMIT", 1)},
        {{}, 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.budget);
        drv.boxes.clear();
        _ptrList *&l = list(k.entries);
        const INT_PTR r = runEditor(&l, k.budget, [&](CDialog &d) {
            // Delete is enabled only when the list holds an entry.
            EXPECT_EQ(enabled(d, IDC_PTDEL), !k.entries.empty());
            // When the OK check refuses the list, the box is answered and the still-open editor is
            // cancelled, so DoModal returns IDCANCEL.
            if (!k.message.empty()) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (!k.message.empty()) drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(r, k.message.empty() ? IDOK : IDCANCEL);
        EXPECT_EQ(boxTexts(), k.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.message});
    }
}

TEST_F(HlssUtils, LongEntryIsShownEditedAndKeptWhole) {
    const std::string value(400, 'v');
    _ptrList *&l = list({{"UI_Long", value}});
    // The entry costs 4 + 7 + 400 = 411 bytes, well within a budget of 2042, so no box interrupts
    // the edit.
    runEditor(&l, 2042, [&](CDialog &d) {
        HWND lines = item(d, IDC_PTLIST)->m_hWnd;
        EXPECT_EQ(drv.items(lines)[0], "UI_Long=" + value);
        drv.clickLine(lines, 0);
        answerEntry("UI_Long=" + value, "UI_Long=" + value + "w");
        drv.click(item(d, IDC_PTEDIT)->m_hWnd);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(texts(l), std::vector<std::string>{"UI_Long=" + value + "w"});
}

TEST_F(HlssUtils, UtilitiesListTheChannelsAndCheckTheSelection) {
    _genchan *a = hlss("half", "SS1.c02", 2, kHalfSN);
    _genchan *b = hlss("uni", "SS1.c04", 4, kUniversalSN);
    PtrListAdd(&sel, a);
    PtrListAdd(&sel, b);
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "Node1");
    drv.onDialog(IDD_SMARTMODUTILS, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Smart Modules Utilities");
        EXPECT_EQ(text(d, IDC_UTILNODE), "Network Node = Node1");
        HWND rows = item(d, IDC_UTILLIST)->m_hWnd;
        EXPECT_EQ(drv.cell(rows, 0, 0), "half");
        EXPECT_EQ(drv.cell(rows, 0, 1), "SS1.c02");
        // Column 2 counts the module's pass-through entries: 2 for the half-bridge module, 0 for
        // the universal one.
        EXPECT_EQ(drv.cell(rows, 0, 2), "2") << "the module's pass-through entries";
        EXPECT_EQ(drv.cell(rows, 1, 2), "0");
        EXPECT_EQ(drv.selection(rows), (std::vector<int>{0, 1}));
        EXPECT_EQ(text(d, IDC_UTILCOUNT), "Count = 2");
        EXPECT_FALSE(enabled(d, 16535));
        // One module at a time for the editor and the characterization data.
        for (int option : {IDC_OPTPASSTHRU, IDC_OPTCHARDATA}) {
            drv.click(item(d, option)->m_hWnd);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
        }
        // Blank asks first; "No" writes nothing (no device is there to be written).
        drv.click(item(d, IDC_OPTBLANK)->m_hWnd);
        drv.answerBox(IDNO);
        drv.click(d, IDOK);
        // The editor's budget is what the channel's settings leave of the module.
        drv.click(item(d, IDC_OPTPASSTHRU)->m_hWnd);
        // Clicking row 0 alone narrows the selection to one module, and the count follows.
        drv.clickRow(rows, 0);
        EXPECT_EQ(text(d, IDC_UTILCOUNT), "Count = 1");
        drv.onDialog(IDD_PASSTHRUEDIT, [&](CDialog &e) {
            HWND lines = e.GetDlgItem(IDC_PTLIST)->m_hWnd;
            EXPECT_EQ(drv.items(lines), (std::vector<std::string>{"UI_Gain=2", "UI_Note=spare", ""}));
            drv.clickLine(lines, 2);
            answerEntry("UI_", "UI_Extra=1");
            drv.click(e.GetDlgItem(IDC_PTADD)->m_hWnd);
            drv.click(e, IDOK);
        });
        drv.click(d, IDOK);
        // The count column shows the three entries the editor returned.
        EXPECT_EQ(drv.cell(rows, 0, 2), "3");
        EXPECT_EQ(drv.selection(rows), (std::vector<int>{0}));
        // Nothing selected.
        drv.clickRow(rows, 0, static_cast<UINT>(MK_CONTROL));
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    CDlgSmartModUtils(nullptr, 2, sel, &node, 0).DoModal();
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{T("TEXT_DLG_SM_ONE_AT_A_TIME"), T("TEXT_DLG_SM_ONE_AT_A_TIME"),
                                                    T("TEXT_DLG_SM_BLANK_ASK"),
                                                    F("TEXT_GENVIRT_NONE_SELECTED", "Smart Module")}));
    // The editor worked on a copy: the hardware setup's module keeps its entries.
    EXPECT_EQ(texts(moduleAt("SS1", 2)->UserData), (std::vector<std::string>{"UI_Gain=2", "UI_Note=spare"}));
}

TEST_F(HlssUtils, CharacterizationTextOfBothBlockKinds) {
    // Writes the float's bits least significant byte first into four bytes at the given offset.
    auto put32 = [](std::vector<uint8_t> &b, size_t at, float f) {
        uint32_t v = 0;
        memcpy(&v, &f, sizeof v);
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::vector<uint8_t> bridge(kSmartBridgeCharBytes, 0);
    memcpy(bridge.data(), "SMSTRF1DA-0001", 14);
    // Eight floats at offsets 32 to 63 hold 1.5 to 8.5, which appear in order as the two
    // excitations, the four gains and the two shunts.
    for (int i = 0; i < 8; ++i) put32(bridge, 32 + 4 * static_cast<size_t>(i), 1.5f + static_cast<float>(i));
    memset(bridge.data() + 64, 'C', 8); // a CV text without its NUL
    // The CV field is cut at its 8 bytes, so the text shows exactly eight C's, not what follows in
    // the block.
    EXPECT_EQ(SmartCharDataText(1, bridge.data(), bridge.size()),
              "SN = SMSTRF1DA-0001\nCV = CCCCCCCC\nExcit  5 = 1.5\nExcit 10 = 2.5\nGain 10 @ 5V Excit   = 3.5\n"
              "Gain 10 @ 10V Excit  = 4.5\nGain 100 @ 5V Excit  = 5.5\nGain 100 @ 10V Excit = 6.5\n"
              "Shunt  50K = 7.5\nShunt 100K = 8.5\n");

    std::vector<uint8_t> tc(kSmartTCCharBytes, 0);
    memset(tc.data(), 'S', 32); // a serial filling its field
    put32(tc, 32, 0.25f);
    put32(tc, 36, -1.0f);
    // Bytes 40 and 41 form a little-endian signed 16-bit value, so 0xFE, 0xFF reads as -2.
    tc[40] = 0xFE; // slope deviation -2
    tc[41] = 0xFF;
    tc[42] = 7; // offset 7
    memcpy(tc.data() + 44, "v2", 2);
    // The 32-character serial is shown whole although it has no terminating NUL. The offset is
    // listed before the slope deviation even though it is stored after it.
    EXPECT_EQ(SmartCharDataText(5, tc.data(), tc.size()),
              "SN = " + std::string(32, 'S') +
                  "\nCV = v2\nD/A Gain   = 0.25\nCJC Offset = -1\nA/D Offset = 7\nA/D Slope Deviation = -2\n");

    // Type 0 is neither block kind and gives an empty text.
    EXPECT_EQ(SmartCharDataText(0, bridge.data(), bridge.size()), "");
    EXPECT_EQ(SmartCharDataText(5, tc.data(), tc.size() - 1), "") << "a short block shows nothing";
}

} // namespace
