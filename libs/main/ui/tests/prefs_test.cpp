// The display and general preference commands: each dialog starts from the shared
// record, refuses what its checks refuse while keeping the entries, and an OK rewrites
// exactly its group's keys of [Defaults]; Cancel leaves record and ini alone.
#include <gtest/gtest.h>

#include <functional>

#include "mainui_fixture.h"
#include "shim.h"

namespace {

using namespace mainuitest;

// Exercises four preference commands, each a dialog filled from SharedGlobal. OK writes that
// dialog's group of keys into [Defaults] of the user ini, while Cancel writes nothing. The Prefs
// fixture enables profile writes, writes kIniBefore and fills the record with values unlike the
// ini's, so that a rewritten key or an untouched field shows in a text compare of the file and a
// memcmp of the record. Tests reach each command through kCommands and drive its dialog from an
// onDialog script, which must end the dialog with OK or Cancel. In EdgesOfEachDialog the record is
// shared across edges, so stored values and accepted changes carry over to later edges.
enum : int {
    kBlack = 2401, kWhite = 2408, kRed = 2404, kScreenBlack = 2409, kScreenWhite = 2410, kAutoScale = 6128,
    kGrid = 6127, kPrerun = 2415, kModeBar = 6403, kModeScope = 6405, kStripScroll = 6332,
    kDvmStatic = 2440, kDvmScroll = 2441, kDvmExtended = 2442, kCalSpan = 2503, kClock = 2504, kShunt = 2505,
    kVerifyCtrl = 2502, kAomTab = 2514,
};

// Lines of other groups and sections around the keys a command may write.
const char kIniBefore[] = "[Defaults]\n"
                          "ScopeTraceColor=100\n"
                          "NetworkAddr=10.0.0.9\n"
                          "RTDisplayMode=2\n"
                          "CalToFSPercent=12.5\n"
                          "\n"
                          "[NetNodeList]\n"
                          "NetNodeCount=0\n";

class Prefs : public MainUiTest {
protected:
    // After a fatal failure in the base setup there is nothing to build on, so the rest is
    // skipped.
    void SetUp() override {
        MainUiTest::SetUp();
        if (HasFatalFailure())
            return;
        // Profile writes stay enabled for the whole test; TearDown turns them off again.
        TAPI_Unix_EnableProfileWrites(1);
        ini = in->path("QemMS.ini");
        // kIniBefore holds [Defaults] keys from several groups plus another section, so a test can
        // see exactly which lines a command touched.
        qemfixture::writeAll(ini, kIniBefore);
        TSharedGlobal &g = SharedGlobal;
        // Record values that differ from the ini's, so that a rewritten key shows.
        g.ScopeTraceColor = 100, g.ScopeScreenColor = 64, g.ScopeAutoScale = 1, g.ScopeGridLines = 0;
        g.ScopePrerunLine = 1;
        g.RTDisplayMode = 3, g.RTDispTraceColor = 600, g.RTDispScreenColor = 0, g.RTDispStripMode = 2;
        g.RTDispGridLines = 1;
        g.GrpDvmDisplayMode = 3;
        g.UseDescLabel = 1, g.VerifyCtrlStep = 0, g.CalToFSPercent = 25.0f, g.ShuntDevPercent = 1.5f;
        g.ClockDelta = 10.0f, g.ChainAutoRange2Stop = 0, g.ChainDeMux2Upload = 1, g.UnusedChanWarnMode = 2;
        g.AOMFileFormatPref = 3, g.PromptForRunDesc = 1, g.VerifyInitPCMPurge = 0, g.AllowInitNoCal = 0;
        g.SetCommOnFileOpen = 1;
    }
    void TearDown() override {
        TAPI_Unix_EnableProfileWrites(0);
        MainUiTest::TearDown();
    }
    std::string iniNow() const { return qemfixture::readAll(ini); }

public:
    // Empties the field first, so the typed text replaces the old value instead of joining it.
    void type(CDialog &d, int id, const char *text) {
        d.SetDlgItemText(id, "");
        drv.type(d.GetDlgItem(id)->m_hWnd, text);
    }
    void clickIn(CDialog &d, int id) { drv.click(d.GetDlgItem(id)->m_hWnd); }
    // Path of the QemMS.ini the fixture writes before each test.
    std::string ini;
};

// One preference command: a name for traces, the template of the dialog it opens, and how to run
// it on the document.
struct Command {
    const char *name;
    UINT dialog;
    std::function<int32_t(QemMainWin &)> run;
};
// Edge::command and HelpOpensEachDialogsPage index this array, so its order matters.
const Command kCommands[] = {
    {"scope", 939, [](QemMainWin &d) { return d.DoPrefScope(); }},
    {"run-time display", 933, [](QemMainWin &d) { return d.DoPrefRTDisplay(); }},
    {"group DVM", 937, [](QemMainWin &d) { return d.DoPrefGroupDvm(); }},
    {"general", 934, [](QemMainWin &d) { return d.DoPrefGeneral(); }},
};

TEST_F(Prefs, OkRewritesExactlyItsGroupsKeysInOrder) {
    // Keys found are rewritten in place, the others follow the section's last line in
    // the group's order.
    const std::string after[] = {
        "[Defaults]\nScopeTraceColor=100\nNetworkAddr=10.0.0.9\nRTDisplayMode=2\nCalToFSPercent=12.5\n"
        "ScopeScreenColor=64\nScopeAutoScale=1\nScopeGridLines=0\nScopePrerunLine=1\n\n[NetNodeList]\nNetNodeCount=0\n",
        "[Defaults]\nScopeTraceColor=100\nNetworkAddr=10.0.0.9\nRTDisplayMode=3\nCalToFSPercent=12.5\n"
        "RTDispTraceColor=600\nRTDispScreenColor=0\nRTDispStripMode=2\nRTDispGridLines=1\n\n[NetNodeList]\n"
        "NetNodeCount=0\n",
        "[Defaults]\nScopeTraceColor=100\nNetworkAddr=10.0.0.9\nRTDisplayMode=2\nCalToFSPercent=12.5\n"
        "GrpDvmDisplayMode=3\n\n[NetNodeList]\nNetNodeCount=0\n",
        "[Defaults]\nScopeTraceColor=100\nNetworkAddr=10.0.0.9\nRTDisplayMode=2\nCalToFSPercent=25\n"
        "UseDescLabel=1\nVerifyCtrlStep=0\nShuntDevPercent=1.5\nClockDelta=10\nChainAutoRange2Stop=0\n"
        "ChainDeMux2Upload=1\nUnusedChanWarnMode=2\nAOMFileFormatPref=3\nPromptForRunDesc=1\nVerifyInitPCMPurge=0\n"
        "AllowInitNoCal=0\nSetCommOnFileOpen=1\n\n[NetNodeList]\nNetNodeCount=0\n",
    };
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        const Command &c = kCommands[i];
        SCOPED_TRACE(c.name);
        // Each command starts from the same file.
        qemfixture::writeAll(ini, kIniBefore);
        std::string title;
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            // The caption is read before OK, while the dialog is still open.
            title = caption(dlg);
            drv.click(dlg, IDOK);
        });
        // 1 means OK was taken.
        EXPECT_EQ(c.run(*doc), 1);
        EXPECT_FALSE(title.empty());
        // For general, CalToFSPercent=12.5 is rewritten where it stood as 25, the record's 25.0f
        // printed without a fraction. Its other keys follow that line, before the blank line that
        // ends [Defaults].
        EXPECT_EQ(iniNow(), after[i]);
        EXPECT_TRUE(drv.boxes.empty());
    }
}

TEST_F(Prefs, CancelLeavesRecordAndIniUntouched) {
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        // A copy of the whole record, compared byte for byte afterwards.
        const TSharedGlobal before = SharedGlobal;
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            // Every entry changed, then thrown away.
            for (int id : {kWhite, kScreenWhite, kAutoScale, kGrid, kPrerun, kModeScope, kStripScroll, kDvmStatic,
                           kVerifyCtrl, kAomTab})
                if (dlg.GetDlgItem(id) != nullptr)
                    clickIn(dlg, id);
            drv.click(dlg, IDCANCEL);
        });
        // Cancel gives 0.
        EXPECT_EQ(c.run(*doc), 0);
        EXPECT_EQ(memcmp(&before, &SharedGlobal, sizeof before), 0);
        EXPECT_EQ(iniNow(), kIniBefore);
    }
}

// The ini cannot be written (its folder is gone): OK tells the failure and the dialog stays
// open with the record as it was; Cancel then ends the command with nothing changed.
TEST_F(Prefs, AnIniThatCannotBeWrittenIsToldAndKeepsTheDialogOpen) {
    // A file inside a folder that does not exist.
    const std::string unwritable = in->path("gone") + "/QemMS.ini";
    snprintf(SharedGlobal.Paths[QEM_PATH_USERINI], sizeof SharedGlobal.Paths[QEM_PATH_USERINI], "%s",
             unwritable.c_str());
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        const TSharedGlobal before = SharedGlobal;
        // Boxes from the previous command are cleared so that exactly one is counted for this one.
        drv.boxes.clear();
        bool stillOpen = false;
        bool recordKept = false;
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            for (int id : {kGrid, kModeScope, kDvmStatic, kVerifyCtrl})
                if (dlg.GetDlgItem(id) != nullptr)
                    clickIn(dlg, id);
            // The answer is queued before OK so that the failure box is dismissed.
            drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            // Still the same open dialog after the failed OK.
            stillOpen = ::IsWindow(dlg.m_hWnd) && drv.findTemplate(c.dialog) == dlg.m_hWnd;
            // The record is unchanged even though entries were changed before OK.
            recordKept = memcmp(&before, &SharedGlobal, sizeof before) == 0;
            drv.click(dlg, IDCANCEL);
        });
        EXPECT_EQ(c.run(*doc), 0);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(recordKept);
        ASSERT_EQ(drv.boxes.size(), 1u);
        // The message names the path that could not be written.
        EXPECT_EQ(drv.boxes[0].text, "PC file write failure <" + unwritable + ">.");
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(memcmp(&before, &SharedGlobal, sizeof before), 0);
        // No file was created at that path.
        EXPECT_FALSE(std::filesystem::exists(unwritable));
    }
}

// One dialog case: record values to set before opening, check states the dialog must show, text
// typed and controls clicked before OK, and then either the expected refusal box or the checks for
// an accepted OK.
struct Edge {
    const char *name;
    size_t command; // index into kCommands
    std::function<void(TSharedGlobal &)> stored;
    std::vector<std::pair<int, int>> shown; // button, check state at start
    std::vector<std::pair<int, const char *>> typed;
    std::vector<int> clicks;
    const char *refusal; // null: accepted
    UINT icon;
    std::function<void(const TSharedGlobal &)> after; // when accepted
    const char *written;                               // a line the ini must hold after OK
};

TEST_F(Prefs, EdgesOfEachDialog) {
    // The scope case starts from the record's trace 100 and screen 64, shown as kBlack + 1 and
    // kScreenWhite checked. The run-time case starts from 600 and 0, shown as kBlack + 4 and
    // kScreenBlack. Both then set white for trace and screen alike.
    const Edge edges[] = {
        {"scope white on white", 0, nullptr, {{kBlack + 1, 1}, {kScreenWhite, 1}, {kAutoScale, 1}}, {}, {kWhite, kGrid},
         "The trace and screen colors for the scope display must be different.", MB_ICONWARNING, nullptr, nullptr},
        {"run-time white on white", 1, nullptr, {{kBlack + 4, 1}, {kScreenBlack, 1}}, {}, {kWhite, kScreenWhite},
         "The trace and screen colors for the scope display must be different.", MB_ICONWARNING, nullptr, nullptr},
        {"unknown trace code kept", 0, [](TSharedGlobal &g) { g.ScopeTraceColor = 700; },
         {{kBlack, 0}, {kRed, 0}, {kWhite, 0}, {kBlack + 7, 0}}, {}, {}, nullptr, 0,
         [](const TSharedGlobal &g) { EXPECT_EQ(g.ScopeTraceColor, 700); }, "ScopeTraceColor=700"},
        {"run-time mode out of the table kept", 1, [](TSharedGlobal &g) { g.RTDisplayMode = 7; },
         {{kModeBar, 0}, {kModeScope, 0}}, {}, {}, nullptr, 0,
         [](const TSharedGlobal &g) { EXPECT_EQ(g.RTDisplayMode, 7); }, "RTDisplayMode=7"},
        {"group DVM mode 0 shows the scroll list", 2, [](TSharedGlobal &g) { g.GrpDvmDisplayMode = 0; },
         {{kDvmStatic, 0}, {kDvmScroll, 1}, {kDvmExtended, 0}}, {}, {}, nullptr, 0,
         [](const TSharedGlobal &g) { EXPECT_EQ(g.GrpDvmDisplayMode, 2); }, "GrpDvmDisplayMode=2"},
        {"group DVM mode 7 shows the scroll list", 2, [](TSharedGlobal &g) { g.GrpDvmDisplayMode = 7; },
         {{kDvmScroll, 1}}, {}, {}, nullptr, 0, [](const TSharedGlobal &g) { EXPECT_EQ(g.GrpDvmDisplayMode, 2); },
         "GrpDvmDisplayMode=2"},
        {"general limits accepted", 3, nullptr, {{kVerifyCtrl, 0}}, {{kCalSpan, "50"}, {kClock, "1000"}, {kShunt, "0"}},
         {kAomTab}, nullptr, 0,
         [](const TSharedGlobal &g) {
             // The bounds are inclusive: 50 and 1000 pass where 50.5 and 1001 fail below, and a
             // shunt of 0 passes where -1 fails.
             EXPECT_EQ(g.CalToFSPercent, 50.0f);
             EXPECT_EQ(g.ClockDelta, 1000.0f);
             EXPECT_EQ(g.ShuntDevPercent, 0.0f);
             // Clicking kAomTab moves AOMFileFormatPref from the record's 3 to 2.
             EXPECT_EQ(g.AOMFileFormatPref, 2);
         },
         "ClockDelta=1000"},
        {"span 0", 3, nullptr, {}, {{kCalSpan, "0"}}, {},
         "Minimum calibration span percent of full scale span must be a positive value <= 50.0.", MB_ICONINFORMATION,
         nullptr, nullptr},
        {"span 50.5", 3, nullptr, {}, {{kCalSpan, "50.5"}}, {},
         "Minimum calibration span percent of full scale span must be a positive value <= 50.0.", MB_ICONINFORMATION,
         nullptr, nullptr},
        // What is not one number is refused as a field is, before the limits.
        {"span abc", 3, nullptr, {}, {{kCalSpan, "abc"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"span 10xyz", 3, nullptr, {}, {{kCalSpan, "10xyz"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"span empty", 3, nullptr, {}, {{kCalSpan, ""}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"clock 0.5", 3, nullptr, {}, {{kClock, "0.5"}}, {},
         "Allowable clock difference must range between 1 and 1000 minutes.", MB_ICONINFORMATION, nullptr, nullptr},
        {"clock 1001", 3, nullptr, {}, {{kClock, "1001"}}, {},
         "Allowable clock difference must range between 1 and 1000 minutes.", MB_ICONINFORMATION, nullptr, nullptr},
        {"clock abc", 3, nullptr, {}, {{kClock, "abc"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"clock 10xyz", 3, nullptr, {}, {{kClock, "10xyz"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"clock lone minus", 3, nullptr, {}, {{kClock, "-"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"shunt -1", 3, nullptr, {}, {{kShunt, "-1"}}, {},
         "Allowable shunt calibration deviation is not properly defined.", MB_ICONINFORMATION, nullptr, nullptr},
        {"shunt abc", 3, nullptr, {}, {{kShunt, "abc"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
        {"shunt 1e40x", 3, nullptr, {}, {{kShunt, "1e40x"}}, {}, "Please enter a number.", 0, nullptr, nullptr},
    };
    for (const Edge &e : edges) {
        SCOPED_TRACE(e.name);
        // Each edge starts from a fresh ini, but not from a fresh record.
        qemfixture::writeAll(ini, kIniBefore);
        if (e.stored)
            e.stored(SharedGlobal);
        // Taken after stored, so a refused edge must keep the stored value.
        const TSharedGlobal before = SharedGlobal;
        drv.boxes.clear();
        std::vector<std::pair<int, int>> shown;
        bool stillOpen = false;
        std::vector<std::string> keptTexts;
        drv.onDialog(kCommands[e.command].dialog, [&](CDialog &dlg) {
            for (const auto &s : e.shown)
                shown.emplace_back(s.first, check(dlg, s.first));
            for (const auto &[id, text] : e.typed)
                type(dlg, id, text);
            for (int id : e.clicks)
                clickIn(dlg, id);
            // Only a refusal shows a box to answer.
            if (e.refusal != nullptr)
                drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            // An accepted OK ends the dialog, so nothing more is done with it.
            if (e.refusal == nullptr)
                return;
            // Refused: still open with what the user entered.
            stillOpen = ::IsWindow(dlg.m_hWnd) && drv.findTemplate(kCommands[e.command].dialog) == dlg.m_hWnd;
            for (const auto &t : e.typed)
                keptTexts.push_back(text(dlg, t.first));
            // Controls clicked before the refused OK are still checked afterwards.
            for (int id : e.clicks)
                EXPECT_EQ(check(dlg, id), 1) << id;
            // Cancel ends the refused dialog, so the command returns 0.
            drv.click(dlg, IDCANCEL);
        });
        const int32_t done = kCommands[e.command].run(*doc);
        EXPECT_EQ(shown, e.shown);
        if (e.refusal != nullptr) {
            EXPECT_EQ(done, 0);
            EXPECT_TRUE(stillOpen);
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, e.refusal);
            // The framework's refusal of a field that holds no number carries the
            // program's caption and no icon.
            if (std::string(e.refusal).rfind("Please enter", 0) != 0) {
                EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
            }
            // Refusals of a non-number expect icon 0.
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, e.icon);
            for (size_t i = 0; i < e.typed.size(); ++i)
                EXPECT_EQ(keptTexts[i], e.typed[i].second);
            // A refusal changes neither the record nor the ini.
            EXPECT_EQ(memcmp(&before, &SharedGlobal, sizeof before), 0);
            EXPECT_EQ(iniNow(), kIniBefore);
        } else {
            EXPECT_EQ(done, 1);
            EXPECT_TRUE(drv.boxes.empty());
            e.after(SharedGlobal);
            // The newlines on both sides make this match only a whole line, so ClockDelta=1000
            // cannot match inside a longer value.
            EXPECT_TRUE(contains(iniNow(), std::string("\n") + e.written + "\n")) << iniNow();
        }
    }
}

TEST_F(Prefs, HelpOpensEachDialogsPage) {
    const std::string helpFile = in->path("QemMS.hlp");
    // Each expected page is created as QemMS.help/<context>.html beside QemMS.hlp, the path set on
    // the app below.
    std::filesystem::create_directories(in->path("QemMS.help"));
    // Command index to help context: scope 1281, run-time display 1282, group DVM 1285, general
    // 1280.
    const std::pair<size_t, DWORD> pages[] = {{0, 1281}, {1, 1282}, {2, 1285}, {3, 1280}};
    for (const auto &[command, context] : pages)
        qemfixture::writeAll(in->path("QemMS.help/" + std::to_string(context) + ".html"), "help");
    app.m_pszHelpFilePath = helpFile.c_str();
    for (const auto &[command, context] : pages) {
        SCOPED_TRACE(context);
        drv.helpPages.clear();
        drv.onDialog(kCommands[command].dialog, [&](CDialog &dlg) {
            // Clicking control 6001 must lead to exactly one help page before the dialog is
            // cancelled.
            drv.click(dlg, 6001);
            drv.click(dlg, IDCANCEL);
        });
        // Cancel after help still returns 0.
        EXPECT_EQ(kCommands[command].run(*doc), 0);
        ASSERT_EQ(drv.helpPages.size(), 1u);
        EXPECT_TRUE(contains(drv.helpPages[0], "/" + std::to_string(context) + ".html")) << drv.helpPages[0];
    }
    // m_pszHelpFilePath points into helpFile, a local that ends with this test, so the app's
    // pointer is cleared.
    app.m_pszHelpFilePath = nullptr;
}

// Every key of the table from an ini without [Defaults]: the library's reader and the
// display reader together give each default.
TEST_F(Prefs, NoDefaultsSectionGivesEveryDefault) {
    // Fills the 44 bytes from RTDisplayMode on with 0x55, so values SetUp left there cannot pass
    // for defaults; the readers must overwrite them.
    memset(&SharedGlobal.RTDisplayMode, 0x55, sizeof(int32_t) * 11);
    // Only another section, with no [Defaults] at all.
    qemfixture::writeAll(ini, "[NetNodeList]\nNetNodeCount=0\n");
    _TAPI_GetIniFileParms();
    _TAPI_GetIniDisplayParms();
    const TSharedGlobal &g = SharedGlobal;
    // Int and float fields alike are widened to double, so one table and EXPECT_DOUBLE_EQ cover
    // every key.
    const struct {
        const char *key;
        double got, want;
    } keys[] = {
        {"ScopeTraceColor", double(g.ScopeTraceColor), 400}, {"ScopeScreenColor", double(g.ScopeScreenColor), 0},
        {"ScopeAutoScale", double(g.ScopeAutoScale), 0}, {"ScopeGridLines", double(g.ScopeGridLines), 0},
        {"ScopePrerunLine", double(g.ScopePrerunLine), 0}, {"RTDisplayMode", double(g.RTDisplayMode), 1},
        {"RTDispTraceColor", double(g.RTDispTraceColor), 400}, {"RTDispScreenColor", double(g.RTDispScreenColor), 0},
        {"RTDispStripMode", double(g.RTDispStripMode), 1}, {"RTDispGridLines", double(g.RTDispGridLines), 1},
        {"GrpDvmDisplayMode", double(g.GrpDvmDisplayMode), 2}, {"UseDescLabel", double(g.UseDescLabel), 0},
        {"VerifyCtrlStep", double(g.VerifyCtrlStep), 1}, {"CalToFSPercent", double(g.CalToFSPercent), 10},
        {"ShuntDevPercent", double(g.ShuntDevPercent), 1}, {"ClockDelta", double(g.ClockDelta), 10},
        {"ChainAutoRange2Stop", double(g.ChainAutoRange2Stop), 0},
        {"ChainDeMux2Upload", double(g.ChainDeMux2Upload), 0},
        {"UnusedChanWarnMode", double(g.UnusedChanWarnMode), 1},
        {"AOMFileFormatPref", double(g.AOMFileFormatPref), 3}, {"PromptForRunDesc", double(g.PromptForRunDesc), 1},
        {"VerifyInitPCMPurge", double(g.VerifyInitPCMPurge), 1}, {"AllowInitNoCal", double(g.AllowInitNoCal), 0},
        {"SetCommOnFileOpen", double(g.SetCommOnFileOpen), 1},
        {"DefPipeFrameSize_5x", double(g.DefPipeFrameSize_5x), 1},
        {"DoInitFSCheckLLB", double(g.DoInitFSCheckLLB), 1}, {"DoInitFSCheckHLS", double(g.DoInitFSCheckHLS), 1},
        {"DoInitFSCheckBRG", double(g.DoInitFSCheckBRG), 1}, {"TrackTimHisMinMax", double(g.TrackTimHisMinMax), 0},
        {"DoRemoteRamDisk", double(g.DoRemoteRamDisk), 0},
        {"UseDefaultLLBCalFilters", double(g.UseDefaultLLBCalFilters), 1},
        {"LLBShuntCalModePref", double(g.LLBShuntCalModePref), 3},
        {"RemoteControlMode", double(g.RemoteControlMode), 0}, {"RemoteRunStopInBit", double(g.RemoteRunStopInBit), 1},
        {"RemoteRunningOutBit", double(g.RemoteRunningOutBit), 7},
        {"RemoteAlarmOutBit", double(g.RemoteAlarmOutBit), 8},
        {"RemoteRAMMemLowOutBit", double(g.RemoteRAMMemLowOutBit), 9},
        {"RemotePCMMemLowOutBit", double(g.RemotePCMMemLowOutBit), 10},
        {"RemoteRAMMemLowPercent", double(g.RemoteRAMMemLowPercent), 10},
        {"RemotePCMMemLowPercent", double(g.RemotePCMMemLowPercent), 10},
        {"DIO_RemoteControlMode", double(g.DIO_RemoteControlMode), 0},
        {"DIO_RemoteRunStopInBit", double(g.DIO_RemoteRunStopInBit), 9},
        {"DIO_RemoteRunningOutBit", double(g.DIO_RemoteRunningOutBit), 5},
        {"DIO_RemoteAlarmOutBit", double(g.DIO_RemoteAlarmOutBit), 6},
        {"DIO_RemoteRAMMemLowOutBit", double(g.DIO_RemoteRAMMemLowOutBit), 7},
        {"DIO_RemotePCMMemLowOutBit", double(g.DIO_RemotePCMMemLowOutBit), 8},
        {"DIO_RemoteRAMMemLowPercent", double(g.DIO_RemoteRAMMemLowPercent), 10},
        {"DIO_RemotePCMMemLowPercent", double(g.DIO_RemotePCMMemLowPercent), 10},
    };
    for (const auto &k : keys)
        EXPECT_DOUBLE_EQ(k.got, k.want) << k.key;
}

} // namespace
