// The hardware window's Query through the real libraries on the fake device: the boards
// the device lists fill the window node by node, the master's data bases of the queried
// kinds are fetched into the installation.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "boardstack.h"
#include "databases.h"
#include "itemwnd.h"
#include "device_fixture.h"
#include "vesk/testing/qem_item_fixture.h"

namespace {

using qemtest::readFile;

using vesk::testing::BoardStack;
using vesk::testing::DataBaseFiles;
using vesk::testing::DeviceModel;

// Fixture that runs the real hardware window against the fake device. The device model answers
// data base requests through `bases`, and the installation path points at a scratch directory for
// the whole test. TearDown closes the window before putting the saved installation path back.
class HardQueryDevice : public DeviceProgramTest {
protected:
    // Hands the fake device model the data base files as its extension, so the device answers data
    // base transfers from `bases`, whose `requests()` the tests read back.
    DeviceModel::Extension *extension() override { return &bases; }
    void SetUp() override {
        DeviceProgramTest::SetUp();
        // A fatal failure in the base setup may leave no running program, so the shared paths are
        // not touched.
        if (HasFatalFailure())
            return;
        // The fetched data bases go into an installation of the test's own.
        snprintf(savedInstall_, sizeof savedInstall_, "%s", SharedGlobal.Paths[QEM_PATH_INSTALL]);
        install_ = scratch_ + "/install";
        // mkdir makes no parents, so the empty suffix comes first and creates the installation
        // directory itself before its three data base subdirectories.
        for (const char *d : {"", "/VBus_db", "/MSer_db", "/DGPS_db"})
            mkdir((install_ + d).c_str(), 0700);
        // From here on, every fetch lands under the scratch installation; `savedInstall_` keeps
        // the old value for TearDown.
        snprintf(SharedGlobal.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", install_.c_str());
        // The device lists the boards in the order they are added here, and the first test expects
        // the window lines and the shared list in exactly this order.
        stack.add(BoardStack::processor("MPB1"));
        stack.add(BoardStack::lowLevel("LL1"));
        stack.add(BoardStack::bridge("BR1"));
        model.putFile(DataBaseFiles::path(1, "J1939", "fleet"), "Name\tBits\nspeed\t16\n");
    }
    void TearDown() override {
        // Restoring only when the program started keeps TearDown from touching shared state that
        // SetUp never changed. The window goes first because it still refers to the shared state.
        if (app_ != nullptr) {
            if (CHardModule *m = hardModule())
                m->DestroyChild();
            snprintf(SharedGlobal.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", savedInstall_);
        }
        DeviceProgramTest::TearDown();
    }
    // The cast yields null when the hardware module is of another class; TearDown checks for that,
    // open() does not.
    static CHardModule *hardModule() { return dynamic_cast<CHardModule *>(PHardMod); }
    CHardFrame *open() {
        hardModule()->CreateChild();
        return hardModule()->Child();
    }
    std::vector<std::string> boards() const {
        std::vector<std::string> out;
        // Each board becomes its ID and prefix joined by a space, for example "MPB1 MS_MPB", in
        // shared list order.
        for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
            out.push_back(std::string(h->BoardID) + " " + h->Prefix);
        return out;
    }

    BoardStack stack;
    // Members are built in declaration order, so `stack` exists before `bases` keeps its address;
    // `model` comes from the base fixture.
    DataBaseFiles bases{model, &stack};
    std::string install_;
    char savedInstall_[QEM_PATH_LEN] = {};
};

TEST_F(HardQueryDevice, TheListedBoardsFillTheWindowAndTheMastersDataBasesAreFetched) {
    CHardFrame *f = open();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(drv.items(f->list.m_hWnd).empty());
    const std::string fetched = "Name\tBits\nspeed\t16\n";
    model.putFile(DataBaseFiles::path(1, "J1939", "fleet"), fetched);
    // One OK is queued for the single message box the upload raises.
    drv.answerBox(IDOK);
    drv.click(*f, kBtnQuery);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                              "A new Vehicle Bus data base file <J1939/fleet> has been uploaded from the Vesk."}));
    EXPECT_EQ(boards(), (std::vector<std::string>{"MPB1 MS_MPB", "LL1 MS_LOLEV", "BR1 MS_BRIDGE"}));
    const auto lines = drv.items(f->list.m_hWnd);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    // rfind with position 0 is a starts-with test: only the node and the connector are checked,
    // not the rest of the line.
    EXPECT_EQ(lines[0].rfind("127.0.0.1\tMPB1\t", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("127.0.0.1\tLL1\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("127.0.0.1\tBR1\t", 0), 0u) << lines[2];
    EXPECT_EQ(f->GetSelIdx(), 0);
    // The device saw one upload, and it falls between the first kind's query and the next, since
    // only that kind holds a file.
    EXPECT_EQ(bases.requests(),
              (std::vector<std::string>{"q 1", "U " + DataBaseFiles::path(1, "J1939", "fleet"), "q 4", "q 5"}));
    EXPECT_EQ(readFile(install_ + "/VBus_db/J1939/fleet.txt"), fetched);
    // Fetching a data base marks the setup as modified.
    EXPECT_EQ(IsDirty, 1);
    EXPECT_TRUE(drv.enabled(f->GetDlgItem(kBtnQuery)->m_hWnd));
    // The firmware notes of the query, in the work directory under their own name, are
    // written for a person: no message keys.
    const std::string notes = readFile(std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/Vesk_FirmwareUpdateInfo.txt");
    EXPECT_NE(notes, "");
    EXPECT_EQ(notes.find("<[["), std::string::npos) << notes;
    EXPECT_EQ(qemtest::namesWithBackslash(SharedGlobal.Paths[QEM_PATH_WORKDIR]), std::vector<std::string>{});
}

TEST_F(HardQueryDevice, AFetchedDataBaseReplacesTheInstalledOneOnlyWhenItDiffersAndIsWanted) {
    CHardFrame *f = open();
    ASSERT_NE(f, nullptr);
    // The first case writes the installed file directly, so its directory must exist beforehand.
    mkdir((install_ + "/VBus_db/J1939").c_str(), 0700);
    const std::string installed = install_ + "/VBus_db/J1939/fleet.txt";
    const std::string question = "A new version of the Vehicle Bus data base file <J1939/fleet> exists on the Vesk.";
    struct Case {
        const char *name;
        std::string onDevice;
        int answer; // 0: no question
        std::string kept;
    };
    // The cases share the installed file and run in order: "changed, refused" keeps "b\n" only
    // because "changed, taken" wrote it before.
    const Case cases[] = {
        {"the same", "a\n", 0, "a\n"},
        {"changed, taken", "b\n", IDYES, "b\n"},
        {"changed, refused", "c\n", IDNO, "b\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.boxes.clear();
        // Only the first case installs a copy equal to what the device holds, so no question is
        // asked.
        if (std::string(c.name) == "the same")
            std::ofstream(installed) << "a\n";
        model.putFile(DataBaseFiles::path(1, "J1939", "fleet"), c.onDevice);
        // Queued answers are used in order, so the data base question takes its answer before the
        // boards message takes the OK queued below.
        if (c.answer != 0)
            drv.answerBox(c.answer);
        // From the second query on, the same boards are told as the setup's own.
        if (&c != cases)
            drv.answerBox(IDOK);
        drv.click(*f, kBtnQuery);
        const std::vector<std::string> told = boxTexts();
        // The expected box count adds one for the question and one for the boards message. "the
        // same" expects 0+0=0, and "changed, refused" expects 1+1=2.
        ASSERT_EQ(told.size(), (c.answer != 0 ? 1u : 0u) + (&c != cases ? 1u : 0u))
            << ::testing::PrintToString(told);
        if (c.answer != 0) {
            EXPECT_EQ(told[0].rfind(question, 0), 0u) << told[0];
        }
        EXPECT_EQ(readFile(installed), c.kept);
        // No scratch copy is left beside the data base.
        EXPECT_NE(access((install_ + "/VBus_db/J1939/fleet.tmp").c_str(), F_OK), 0);
    }
    // Three repeated queries of the same device still leave three lines, so the boards are not
    // added twice.
    EXPECT_EQ(drv.items(f->list.m_hWnd).size(), 3u);
}

} // namespace
