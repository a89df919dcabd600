// The virtual modules' interface setup through their extended configuration entries, on
// a scratch installation with data bases: what opens for each kind, what OK refuses and
// in which order, the interface change that channels forbid, the query rate and baud
// rate lists, and the hardware window's contract (a copy goes in and is kept only after
// a nonzero result; Cancel leaves the setup's item as it was).
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "hrdui_fixture.h"
#include "kivboards.h"
#include "qem_xdcrrecs.h"

namespace virtif_test {

using hrduitest::HardDlgTest;
using vesk::testing::StackBoard;

// Dialog template ids; kTemplates maps each kind to one of them, kCan and kPwm name the baud rate
// windows that Specifics opens, and the Gallery test renders each under its id.
constexpr UINT kBus = 725, kCatPcm = 726, kCatEcm = 727, kCan = 728, kPwm = 729, kGps = 735;
// Control ids looked up through GetDlgItem in ctl(); each test reads or drives one of the dialog's
// controls by these values.
constexpr int IDC_DBLIST = 28204, IDC_NOQUERY = 28205, IDC_RATE = 28206, IDC_IFACE = 28207, IDC_SPECIFICS = 28208,
              IDC_BAUD = 28209, IDC_OVERRIDE = 28211, IDC_TTL = 28212, IDC_RS422 = 28213, IDC_VARIABLE = 28214,
              IDC_12BIT = 28215, IDC_IMPORT = 28216, IDC_SRCADDR = 28910;

using ConfigExProc = int32_t (*)(_genhard *, int32_t *, int32_t *, long **);

// Indexed by kind, 1 to 6, so the empty entry at 0 keeps the index equal to the kind; run() calls
// the function named by the prefix followed by "ConfigEx".
const char *const kPrefixes[] = {"", "MS_VBUS", "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"};
// The template each kind's dialog opens on, by the same index; kinds 1, 4 and 6 share the vehicle
// bus template.
const UINT kTemplates[] = {0, kBus, kCatPcm, kCatEcm, kBus, kGps, kBus};

// The data bases of the scratch installation, by kind directory, interface and name.
const struct {
    // path is relative to the installation directory: the kind's data base directory, then the
    // interface, then the file; SetUp writes each under root/full.
    const char *path, *text;
} kFiles[] = {
    {"VBus_db/CAN/engine.txt", "description\tid\nEngine Speed\tEngSpd\n"},
    // A byte above 127 (a Latin-1 degree sign) counts as a negative byte in the sum.
    {"VBus_db/CAN/trans.txt", "description\tid\tunits\nGear\tGear\t\nOil Temp\tOilT\t\xB0" "C\n"},
    {"VBus_db/J1708/body.txt", "description\tid\nDoor\tDoor\n"},
    {"VBus_db/PWM/pwm.txt", "description\tid\nLamp\tLamp\n"},
    {"CatP_db/PCM/engine.txt", "description\tid\nBoost\tBoost\n"},
    {"CatE_db/ECM/engine.txt", "description\tid\nRack\tRack\n"},
    {"CatE_db/ECM/messages.txt", "description\tid\nMsg\tMsg\n"},
    {"MSer_db/RS232/ascii.txt", "description\tid\nLine\tLine\n"},
    {"DGPS_db/NMEA/gps.txt", "description\tid\nSpeed\tGpsSpd\n"},
    {"DGPS_db/NMEA2/gps2.txt", "description\tid\nHeading\tGpsHdg\n"},
};

// The sum of the bytes taken as signed, wrapping at 32 bits.
uint32_t ByteSum(const std::string &text) {
    // Each char goes through signed char, then int32_t, then uint32_t, so a byte above 127 adds
    // its negative value modulo 2^32: the degree byte 0xB0 is -80 and adds 0xFFFFFFB0, which
    // lowers the sum by 80.
    return std::accumulate(text.begin(), text.end(), 0u, [](uint32_t s, char c) {
        return s + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    });
}

// The return value and three out parameters of a ConfigEx call, each preset to a value a call is
// not expected to leave, so an expectation of 0 or nullptr shows the call wrote it.
struct Outcome {
    int32_t result = -1;
    int32_t remapped = -1, deleted = -1;
    // A non-null sentinel: tests that expect no channels to delete check it became nullptr.
    long *positions = reinterpret_cast<long *>(1);
};

// Each test gets a scratch installation in a fresh temporary directory and its own channels; run()
// drives a kind's ConfigEx with a script for its dialog.
class VirtIf : public HardDlgTest {
protected:
    void SetUp() override {
        HardDlgTest::SetUp();
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array,
        // not a literal.
        char dir[] = "/tmp/hrduivirtXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        for (const auto &f : kFiles) {
            // Every data base goes under root/full, which becomes the installation; root/empty has
            // no kind directories, for the test where no definitions exist.
            const std::filesystem::path p = root + "/full/" + f.path;
            std::filesystem::create_directories(p.parent_path());
            // Binary mode writes the bytes exactly, the 0xB0 byte included, so a checksum read
            // back from the file equals ByteSum of the same text in kFiles.
            std::ofstream(p, std::ios::binary) << f.text;
        }
        std::filesystem::create_directories(root + "/empty");
        // Tests start on the full installation; one switches to the empty one before its calls.
        useInstall("full");
    }
    void TearDown() override {
        // Releases whatever configuration parameters the ConfigEx calls loaded into g for kinds 1
        // to 6.
        for (int kind = 1; kind <= 6; ++kind)
            FreeVirtConfigFileParms(kind, g.get());
        // The channels and their transducer records were made with calloc in channel(), so they go
        // back with free.
        for (auto &c : chans) {
            free(c->XdcrRec);
            free(c);
        }
        // g->ChanItems points into the vector's storage, so it and the count are reset before the
        // fixture's base teardown runs.
        g->ChanItems = nullptr;
        g->NumChan = 0;
        HardDlgTest::TearDown();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of teardown.
        std::filesystem::remove_all(root, ec);
    }

    void useInstall(const char *which) {
        // Points g's installation path at root/full or root/empty; the dialogs look for their data
        // bases under it.
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s/%s", root.c_str(), which);
    }

    // A module of the kind, Init run, with its interfaces as a setup would have loaded them.
    _genhard *module(int kind, const char *iface = nullptr, std::vector<const char *> dbs = {}) {
        // The board id "V1" is the module name the error boxes show and the start of the ConnIDs
        // the channel tests give to channels of this module.
        StackBoard b;
        b.id = "V1";
        b.serial = "1234";
        _genhard *h = item(kPrefixes[kind], b);
        // Without an interface name the module is left as item() made it; the kinds 2, 4 and 6
        // cases then expect the dialog to configure the first definition.
        if (iface != nullptr) {
            auto *e = static_cast<_virtiface *>(calloc(1, sizeof(_virtiface)));
            snprintf(e->Name, sizeof e->Name, "%s", iface);
            e->Passive = 1;
            // CAN and PWM settings are a single float baud rate: 400000 and 41600, both entries of
            // their baud lists; a Cat PCM interface gets zeroed _catpcmsettings, and the others
            // have no settings.
            if (strcmp(iface, "CAN") == 0 || strcmp(iface, "PWM") == 0) {
                e->Settings = malloc(sizeof(float));
                *static_cast<float *>(e->Settings) = strcmp(iface, "CAN") == 0 ? 400000.0f : 41600.0f;
            } else if (kind == 2) {
                e->Settings = calloc(1, sizeof(_catpcmsettings));
            }
            for (const char *d : dbs)
                TStrListAdd(&e->DBs, d);
            e->NumDBs = static_cast<int32_t>(dbs.size());
            // One zeroed checksum slot per data base plus one, so calloc gets a nonzero count even
            // with no data bases.
            e->Checksums = static_cast<uint32_t *>(calloc(dbs.size() + 1, sizeof(uint32_t)));
            // The module ends with exactly this one interface.
            PtrListAdd(&vm(h)->Interfaces, e);
            vm(h)->NumInterfaces = 1;
        }
        return h;
    }
    static _virtmod *vm(_genhard *h) { return static_cast<_virtmod *>(h->ModRec); }
    static _virtiface *iface(_genhard *h) {
        // The first interface's record, or nullptr once the module has none, as after leaving the
        // interface unconfigured.
        return vm(h)->Interfaces != nullptr ? static_cast<_virtiface *>(vm(h)->Interfaces->data) : nullptr;
    }
    // The data base names of the first interface in list order, empty if there is no interface.
    static std::vector<std::string> dbsOf(_genhard *h) {
        std::vector<std::string> out;
        if (_virtiface *e = iface(h))
            for (_tstrList *s = e->DBs; s != nullptr; s = s->next)
                out.push_back(s->text);
        return out;
    }

    // A transducer channel of the type on the module's connector n, made from a data base
    // of the interface.
    void channel(const char *prefix, int xdcrType, const char *conn, const char *hardInterface) {
        // Both allocations are zeroed, so every field the test does not set reads as 0 or an empty
        // string.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        auto *r = static_cast<_genvirtxdcr *>(calloc(1, sizeof(_genvirtxdcr)));
        r->Gen.XdcrType = xdcrType;
        snprintf(r->HardInterface, sizeof r->HardInterface, "%s", hardInterface);
        c->XdcrRec = r;
        // The prefix is stored as given, not copied; the callers pass string literals, which
        // outlive the test.
        c->Prefix = const_cast<char *>(prefix);
        snprintf(c->NodeName, sizeof c->NodeName, "%s", hrduitest::kNode);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        chans.push_back(c);
        // push_back may move the vector's storage, so g's pointer and count are set again after
        // every addition.
        g->ChanItems = chans.data();
        g->NumChan = static_cast<uint32_t>(chans.size());
    }

    // Registers the script for the kind's template, then looks up "<prefix>ConfigEx" in the host
    // and calls it with the module and the three out parameters.
    Outcome run(_genhard *h, int kind, std::function<void(CDialog &)> script = {}) {
        if (script)
            drv.onDialog(kTemplates[kind], std::move(script));
        Outcome o;
        o.result = qemhost::Host::function<ConfigExProc>((std::string(kPrefixes[kind]) + "ConfigEx").c_str())(
            h, &o.remapped, &o.deleted, &o.positions);
        return o;
    }

    HWND ctl(CDialog &d, int id) { return d.GetDlgItem(id)->m_hWnd; }
    std::string selected(CDialog &d, int id) {
        const std::vector<int> s = drv.selection(ctl(d, id));
        // The text of the first selected line, or "" when nothing is selected.
        return s.empty() ? "" : drv.items(ctl(d, id))[static_cast<size_t>(s.front())];
    }
    std::vector<std::string> selectedLines(CDialog &d, int id) {
        std::vector<std::string> out;
        const std::vector<std::string> all = drv.items(ctl(d, id));
        for (int i : drv.selection(ctl(d, id)))
            out.push_back(all[static_cast<size_t>(i)]);
        return out;
    }
    // Sets the data base list's selection to exactly these lines.
    void choose(CDialog &d, const std::vector<std::string> &names) {
        const std::vector<std::string> all = drv.items(ctl(d, IDC_DBLIST));
        const std::vector<std::string> now = selectedLines(d, IDC_DBLIST);
        for (size_t i = 0; i < all.size(); ++i) {
            const bool want = std::find(names.begin(), names.end(), all[i]) != names.end();
            const bool has = std::find(now.begin(), now.end(), all[i]) != now.end();
            if (want != has)
                drv.clickLine(ctl(d, IDC_DBLIST), static_cast<int>(i));
        }
    }
    // The text a data base was written with, found by its relative path; "" if the path is
    // unknown.
    std::string fileText(const std::string &rel) {
        for (const auto &f : kFiles)
            if (rel == f.path)
                return f.text;
        return "";
    }

    std::string root;
    std::vector<_genchan *> chans;
};

using hrduitest::kNode;

// With the empty installation, each kind shows a single error box and returns 0 with nothing to
// remap or delete; Cat PCM and Cat ECM advise reinstalling, the others advise querying the
// hardware.
TEST_F(VirtIf, WithoutDefinitionsOrWithAnUnknownKindNoDialogOpens) {
    useInstall("empty");
    const char *const device = " Query the Hardware to upload the Vesk resident hardware configurations!";
    const char *const reinstall = " You are advised to reinstall Qem so that the required directory structure will exist!";
    struct Case {
        int kind;         // the entry's kind
        int recordKind;   // what the module record says
        std::string text; // the one box shown
    } const cases[] = {
        {1, 1, std::string("There are no Vehicle Bus hardware configurations defined.") + device},
        {2, 2, std::string("There are no Cat PCM hardware configurations defined.") + reinstall},
        {3, 3, std::string("There are no Cat ECM hardware configurations defined.") + reinstall},
        {4, 4, std::string("There are no MPB Serial hardware configurations defined.") + device},
        {5, 5, std::string("There are no DIO GPS hardware configurations defined.") + device},
        {6, 6, std::string("There are no DIO Vehicle Bus hardware configurations defined.") + device},
        {1, 7, "The hardware module <V1> is not a virtual module of a known kind; its Hardware Interface cannot be set up."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.recordKind);
        drv.boxes.clear();
        _genhard *h = module(k.kind);
        // In the last case the record says kind 7 while the entry is kind 1, which gives the
        // unknown kind box; the record's kind is set back after the call.
        vm(h)->KindCode = k.recordKind;
        // The answer queued for the one box expected.
        drv.answerBox(IDOK);
        const Outcome o = run(h, k.kind);
        vm(h)->KindCode = k.kind;
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.remapped, 0);
        EXPECT_EQ(o.deleted, 0);
        EXPECT_EQ(o.positions, nullptr);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.text);
        EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    }
}

// For each kind: the caption, the interfaces offered, the one selected, its data bases and which
// of them start chosen, and whether the interface may be changed.
TEST_F(VirtIf, OpensOnTheKindsTemplateWithItsInterfacesAndDataBases) {
    struct Case {
        int kind;
        const char *iface;
        std::vector<const char *> dbs;
        std::string caption;
        std::vector<std::string> ifaces;
        std::string shown;
        std::vector<std::string> lines, chosen;
        bool ifaceEnabled;
    } const cases[] = {
        {1, "CAN", {"trans"}, "Vehicle Bus Hardware Interface Setup", {"CAN", "J1708", "PWM"}, "CAN",
         {"engine", "trans"}, {"trans"}, true},
        // No interface yet: the first definition, and its only data base chosen.
        {2, nullptr, {}, "Cat PCM Hardware Interface Setup", {"PCM"}, "PCM", {"engine"}, {"engine"}, true},
        {3, "ECM", {"engine", "messages"}, "Cat ECM Hardware Interface Setup", {"ECM"}, "ECM", {"engine", "messages"},
         {"engine", "messages"}, true},
        {4, nullptr, {}, "MPB Serial Hardware Interface Setup", {"RS232"}, "RS232", {"ascii"}, {"ascii"}, true},
        {5, "NMEA2", {}, "DIO GPS Hardware Interface Setup", {"NMEA", "NMEA2"}, "NMEA2", {"gps2"}, {"gps2"}, true},
        // The bank module follows its vehicle bus module type, which it cannot change.
        {6, nullptr, {}, "DIO Vehicle Bus Hardware Interface Setup", {"CAN", "J1708", "PWM"}, "J1708", {"body"},
         {"body"}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        drv.boxes.clear();
        _genhard *h = module(k.kind, k.iface, k.dbs);
        // Only the bank module reads this: its interface follows the vehicle bus module type, so
        // J1708 is selected and the list is disabled.
        snprintf(vm(h)->VBMHardInterface, sizeof vm(h)->VBMHardInterface, "J1708");
        if (k.kind == 6)
            drv.answerBox(IDOK); // the bank module's parent check
        std::string caption;
        std::vector<std::string> ifaces, lines, chosen;
        std::string shown;
        bool ifaceEnabled = false;
        // The script reads the controls, then cancels, so nothing the dialog chose is confirmed by
        // OK.
        run(h, k.kind, [&](CDialog &d) {
            caption = drv.text(d.m_hWnd);
            ifaces = drv.items(ctl(d, IDC_IFACE));
            shown = selected(d, IDC_IFACE);
            ifaceEnabled = drv.enabled(ctl(d, IDC_IFACE));
            lines = drv.items(ctl(d, IDC_DBLIST));
            chosen = selectedLines(d, IDC_DBLIST);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(caption, k.caption);
        EXPECT_EQ(ifaces, k.ifaces);
        EXPECT_EQ(shown, k.shown);
        EXPECT_EQ(lines, k.lines);
        EXPECT_EQ(chosen, k.chosen);
        EXPECT_EQ(ifaceEnabled, k.ifaceEnabled);
        // Even after Cancel, the module holds one interface named as shown, including the kinds
        // that had none stored.
        EXPECT_EQ(vm(h)->NumInterfaces, 1);
        ASSERT_NE(iface(h), nullptr);
        EXPECT_STREQ(iface(h)->Name, k.shown.c_str());
        // Whatever the outcome, the bank module's parent is checked (it has none here).
        ASSERT_EQ(drv.boxes.size(), k.kind == 6 ? 1u : 0u);
        if (k.kind == 6) {
            EXPECT_NE(drv.boxes[0].text.find("the parent DIO hardware board"), std::string::npos);
        }
    }
}

// Stored data bases missing from the installation are reported once, before the dialog: a single
// one by name in <>, two or more by count; the found ones stay chosen.
TEST_F(VirtIf, StoredDataBasesTheInstallationLacksAreReported) {
    struct Case {
        int kind;
        const char *iface;
        std::vector<const char *> dbs;
        std::string message; // "" for none
        std::vector<std::string> chosen;
    } const cases[] = {
        {1, "CAN", {"engine", "gone"}, "1 of the specified Data Bases is not defined in the Vehicle Bus resources!",
         {"engine"}},
        {3, "ECM", {"gone"}, "The specified Data Base <gone> is not defined in the Cat ECM resources!", {}},
        {3, "ECM", {"gone", "lost"}, "2 of the specified Data Bases is not defined in the Cat ECM resources!", {}},
        // The one missing is named even when a found one comes first.
        {3, "ECM", {"engine", "lost"}, "The specified Data Base <lost> is not defined in the Cat ECM resources!",
         {"engine"}},
        // Nothing left chosen and one data base defined: that one.
        {2, "PCM", {"gone"}, "The specified Data Base <gone> is not defined in the Cat PCM resources!", {"engine"}},
        {1, "CAN", {"engine", "trans"}, "", {"engine", "trans"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        drv.boxes.clear();
        _genhard *h = module(k.kind, k.iface, k.dbs);
        // A box is expected only when the case has a message.
        if (!k.message.empty())
            drv.answerBox(IDOK);
        std::vector<std::string> chosen;
        run(h, k.kind, [&](CDialog &d) {
            chosen = selectedLines(d, IDC_DBLIST);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(chosen, k.chosen);
        if (k.message.empty()) {
            EXPECT_TRUE(drv.boxes.empty());
        } else {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, k.message);
            EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        }
    }
}

// LIN is not a vehicle bus interface: the box names it, the first definition, CAN, takes its
// place, and after Cancel the module keeps CAN with no data bases.
TEST_F(VirtIf, AStoredInterfaceTheKindDoesNotDefineIsDropped) {
    _genhard *h = module(1, "LIN", {"engine"});
    drv.answerBox(IDOK);
    std::string shown;
    run(h, 1, [&](CDialog &d) {
        shown = selected(d, IDC_IFACE);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(shown, "CAN");
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("<LIN>"), std::string::npos) << drv.boxes[0].text;
    EXPECT_EQ(drv.boxes[0].caption, "QEM Message");
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(vm(h)->NumInterfaces, 1);
    EXPECT_STREQ(iface(h)->Name, "CAN");
    EXPECT_TRUE(dbsOf(h).empty());
}

// The box OK shows for each refusal; a case with no box expects OK to close the dialog with result
// 1 and store the chosen data bases.
TEST_F(VirtIf, OkRefusesInItsOrder) {
    struct Case {
        const char *name;
        int kind;
        const char *iface;
        const char *vbmType;
        std::vector<std::string> choose;
        std::vector<std::string> boxes; // shown on the first OK; none: OK passes
        UINT type;
    } const cases[] = {
        {"bank module without a type", 6, "CAN", "", {"engine"},
         {"The Vehicle Bus Module type could not be determined from the S/N, or is not defined in the resources!"},
         MB_OK | MB_ICONERROR},
        // An undefined type leaves the first definition configured, which does not match.
        {"bank module of an undefined type", 6, nullptr, "J1939", {"engine"},
         {"The specified Hardware Interface <CAN> does not match the current Vehicle Bus Module type <J1939>!"},
         MB_OK | MB_ICONERROR},
        {"bank module of its type", 6, nullptr, "CAN", {"engine"}, {}, 0},
        {"two Cat ECM data bases", 3, "ECM", "", {"engine", "messages"},
         {"Only one <Cat ECM> Data Base can be selected!"}, MB_OK | MB_ICONINFORMATION},
        {"two vehicle bus data bases", 1, "CAN", "", {"engine", "trans"}, {}, 0},
        {"one DIO GPS data base", 5, "NMEA", "", {"gps"}, {}, 0},
        {"no data base", 4, "RS232", "", {},
         {"There are no MPB Serial Data Bases selected! Do you want to leave the hardware interface unconfigured?"},
         MB_YESNO | MB_ICONQUESTION},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        host.clearRecords();
        _genhard *h = module(k.kind, k.iface, {});
        snprintf(vm(h)->VBMHardInterface, sizeof vm(h)->VBMHardInterface, "%s", k.vbmType);
        if (k.kind == 6)
            drv.answerBox(IDOK); // the bank module's parent check, after the dialog
        std::vector<std::string> onOk;
        std::vector<std::string> kept;
        const Outcome o = run(h, k.kind, [&](CDialog &d) {
            choose(d, k.choose);
            if (!k.boxes.empty())
                drv.answerBox(k.type == (MB_YESNO | MB_ICONQUESTION) ? IDNO : IDOK);
            drv.click(d, IDOK);
            for (const auto &b : drv.boxes)
                onOk.push_back(b.text);
            // No box means OK closed the dialog, so there is nothing left to cancel.
            if (drv.boxes.empty())
                return;
            EXPECT_EQ(drv.boxes.back().type, k.type);
            kept = selectedLines(d, IDC_DBLIST);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(onOk, k.boxes);
        EXPECT_EQ(o.result, k.boxes.empty() ? 1 : 0);
        // After a pass the module's data bases are the chosen ones in list order; after a refusal
        // the dialog's selection is unchanged.
        if (k.boxes.empty())
            EXPECT_EQ(dbsOf(h), k.choose);
        else
            EXPECT_EQ(kept, k.choose);
    }
}

TEST_F(VirtIf, ChecksumsAreTheByteSumsOfTheChosenFiles) {
    _genhard *h = module(1, "CAN", {});
    const Outcome o = run(h, 1, [&](CDialog &d) {
        choose(d, {"engine", "trans"});
        drv.click(d, IDOK);
    });
    ASSERT_EQ(o.result, 1);
    ASSERT_EQ(iface(h)->NumDBs, 2);
    EXPECT_EQ(iface(h)->Checksums[0], ByteSum(fileText("VBus_db/CAN/engine.txt")));
    EXPECT_EQ(iface(h)->Checksums[1], ByteSum(fileText("VBus_db/CAN/trans.txt")));
    EXPECT_NE(iface(h)->Checksums[0], iface(h)->Checksums[1]);
    EXPECT_EQ(o.remapped, 0);
    EXPECT_EQ(o.deleted, 0);
    EXPECT_EQ(o.positions, nullptr);
    // The spec text shows the interface and the baud rate from its float setting.
    EXPECT_STREQ(h->SpecText, "ECNs=0 [CAN : Baud=400000]");
}

// YES to leaving the interface unconfigured removes it: the module has no interfaces, and the spec
// text says so.
TEST_F(VirtIf, LeavingTheInterfaceUnconfiguredAcceptsWithoutOne) {
    _genhard *h = module(1, "CAN", {"engine"});
    const Outcome o = run(h, 1, [&](CDialog &d) {
        choose(d, {});
        drv.answerBox(IDYES);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(vm(h)->NumInterfaces, 0);
    EXPECT_EQ(vm(h)->Interfaces, nullptr);
    EXPECT_STREQ(h->SpecText, "ECNs=0 [Not Configured]");
}

TEST_F(VirtIf, ChannelsOnTheModuleHoldItsInterface) {
    // Channels of this module on CAN; a channel of another module and one of another
    // node count for nothing.
    channel("XDMS_VBUS", 107, "V1.v001", "CAN");
    // Two channels on V1 use CAN; V2.v001 belongs to another module and is not counted.
    channel("XDMS_VBUS", 107, "V1.v002", "CAN");
    channel("XDMS_VBUS", 107, "V2.v001", "J1708");
    _genhard *h = module(1, "CAN", {"engine"});
    std::string back;
    std::vector<std::string> lines;
    run(h, 1, [&](CDialog &d) {
        drv.answerBox(IDOK);
        // Index 1 of the vehicle bus list is J1708; the two CAN channels refuse the change, the
        // selection goes back to CAN, and the chosen data bases stay as they were.
        drv.pick(ctl(d, IDC_IFACE), 1); // J1708
        back = selected(d, IDC_IFACE);
        lines = selectedLines(d, IDC_DBLIST);
        drv.click(d, IDCANCEL);
    });
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "There are 2 Transducer channels already defined for this hardware module using a "
                                 "Hardware Interface other than <J1708>. These channels need to be deleted before "
                                 "changing the Hardware Interface!");
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(back, "CAN");
    EXPECT_EQ(lines, std::vector<std::string>{"engine"});
    EXPECT_EQ(dbsOf(h), std::vector<std::string>{"engine"});

    // On OK the module's channels of another interface refuse it too.
    snprintf(static_cast<_genvirtxdcr *>(chans[0]->XdcrRec)->HardInterface, 16, "J1708");
    drv.boxes.clear();
    const Outcome o = run(h, 1, [&](CDialog &d) {
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // The refused OK leaves the dialog open, so Cancel closes it and the call returns 0.
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(o.result, 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("There are 1 Transducer channels"), std::string::npos);
    EXPECT_NE(drv.boxes[0].text.find("other than <CAN>"), std::string::npos);
}

// Picking another interface lists only its data bases: a single one is chosen at once, but going
// back to CAN chooses neither of the stored two; Specifics is enabled only for CAN and PWM.
TEST_F(VirtIf, AnotherInterfaceStartsWithItsOwnDataBases) {
    _genhard *h = module(1, "CAN", {"engine", "trans"});
    struct Step {
        int pick;
        std::vector<std::string> lines, chosen;
        bool specifics;
    } const steps[] = {
        {1, {"body"}, {"body"}, false},
        {2, {"pwm"}, {"pwm"}, true},
        {0, {"engine", "trans"}, {}, true},
    };
    run(h, 1, [&](CDialog &d) {
        EXPECT_TRUE(drv.enabled(ctl(d, IDC_SPECIFICS)));
        for (const Step &s : steps) {
            drv.pick(ctl(d, IDC_IFACE), s.pick);
            EXPECT_EQ(drv.items(ctl(d, IDC_DBLIST)), s.lines);
            EXPECT_EQ(selectedLines(d, IDC_DBLIST), s.chosen);
            EXPECT_EQ(drv.enabled(ctl(d, IDC_SPECIFICS)), s.specifics);
        }
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(vm(h)->NumInterfaces, 1);
    EXPECT_STREQ(iface(h)->Name, "CAN");
    // After Cancel the module is still on CAN, but with no data bases left.
    EXPECT_TRUE(dbsOf(h).empty());
    EXPECT_TRUE(drv.boxes.empty());
}

// With a master rate of 100000 the list has 10 rates, and 11 at 102400, the extra one being 12.8;
// a stored rate missing from the list selects the last entry, 0.1, and a passive interface selects
// nothing and disables the list.
TEST_F(VirtIf, QueryRateListFollowsTheMasterRate) {
    struct Case {
        float master, rate;
        int passive;
        std::string shown; // "" for none
        size_t entries;
    } const cases[] = {
        {100000.0f, 12.8f, 0, "0.1", 10},  // no such entry: the last
        {102400.0f, 12.8f, 0, "12.8", 11},
        {100000.0f, 20.0f, 0, "20", 10},
        {100000.0f, 20.0f, 1, "", 10},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.shown);
        g->MasterSampleRate = k.master;
        _genhard *h = module(4, "RS232", {"ascii"});
        iface(h)->Passive = k.passive;
        iface(h)->QueryRate = k.rate;
        // A set source address override, which the MPB Serial dialog shows disabled and blank.
        iface(h)->SrcAddrOverride = 1;
        iface(h)->SrcAddr = 0x21;
        run(h, 4, [&](CDialog &d) {
            EXPECT_EQ(drv.items(ctl(d, IDC_RATE)).size(), k.entries);
            EXPECT_EQ(selected(d, IDC_RATE), k.shown);
            EXPECT_EQ(drv.check(ctl(d, IDC_NOQUERY)), k.passive);
            EXPECT_EQ(drv.enabled(ctl(d, IDC_RATE)), k.passive == 0);
            EXPECT_FALSE(drv.enabled(ctl(d, IDC_OVERRIDE)));
            EXPECT_FALSE(drv.enabled(ctl(d, IDC_SRCADDR)));
            EXPECT_EQ(drv.text(ctl(d, IDC_SRCADDR)), "");
            EXPECT_FALSE(drv.enabled(ctl(d, IDC_SPECIFICS)));
            drv.click(d, IDCANCEL);
        });
        // Opening alone clears the source address override.
        EXPECT_EQ(iface(h)->SrcAddrOverride, 0);
    }
    // Puts back the master rate the first and third cases use.
    g->MasterSampleRate = 100000.0f;
}

// OK stores the query settings: an active interface keeps the picked rate, and one left passive
// stores a rate of 0.
TEST_F(VirtIf, OkStoresTheQuerySettings) {
    struct Case {
        bool disable;
        int pick; // -1: none
        int passive;
        float rate;
    } const cases[] = {
        {false, 2, 0, 20.0f},
        {false, -1, 0, 0.1f}, // clearing the box selects the last entry
        {true, -1, 1, 0.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rate);
        _genhard *h = module(1, "J1708", {"body"});
        // Starting passive, clicking the no-query box makes the interface active and selects 0.1.
        iface(h)->Passive = 1;
        const Outcome o = run(h, 1, [&](CDialog &d) {
            if (!k.disable) {
                drv.click(d, IDC_NOQUERY);
                EXPECT_TRUE(drv.enabled(ctl(d, IDC_RATE)));
                EXPECT_EQ(selected(d, IDC_RATE), "0.1");
            }
            // Index 2 of the list is 20.
            if (k.pick >= 0)
                drv.pick(ctl(d, IDC_RATE), k.pick);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(iface(h)->Passive, k.passive);
        EXPECT_FLOAT_EQ(iface(h)->QueryRate, k.rate);
    }
}

// Each Specifics window lists its interface's baud rates and selects the stored one; OK stores the
// picked rate even though the main dialog is then cancelled, while Cancel keeps the stored one.
TEST_F(VirtIf, BaudRatesOfCanAndPwm) {
    struct Case {
        const char *iface;
        UINT templateId;
        float stored;
        std::vector<std::string> rates;
        std::string shown;
        int pick;     // -1: OK without a choice, then the first entry
        bool cancel;  // the baud dialog is cancelled after the pick
        float result;
    } const cases[] = {
        {"CAN", kCan, 400000.0f, {"1000000", "500000", "400000", "250000", "125000", "100000", "50000", "41670"},
         "400000", 7, false, 41670.0f},
        {"PWM", kPwm, 41600.0f, {"83300", "41600", "20800", "10400"}, "41600", 3, false, 10400.0f},
        {"CAN", kCan, 12345.0f, {"1000000", "500000", "400000", "250000", "125000", "100000", "50000", "41670"}, "",
         -1, false, 1000000.0f},
        {"PWM", kPwm, 41600.0f, {"83300", "41600", "20800", "10400"}, "41600", 0, true, 41600.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.iface);
        drv.boxes.clear();
        _genhard *h = module(1, k.iface, {});
        *static_cast<float *>(iface(h)->Settings) = k.stored;
        std::string title;
        std::vector<std::string> rates;
        std::string shown;
        std::vector<std::string> boxes;
        run(h, 1, [&](CDialog &d) {
            // Registered before Specifics is clicked, so it handles the baud window that opens
            // from the main dialog.
            drv.onDialog(k.templateId, [&](CDialog &b) {
                title = drv.text(b.m_hWnd);
                rates = drv.items(ctl(b, IDC_BAUD));
                shown = selected(b, IDC_BAUD);
                if (k.pick < 0) {
                    drv.answerBox(IDOK);
                    drv.click(b, IDOK);
                    for (const auto &x : drv.boxes)
                        boxes.push_back(x.text);
                    // After the refusal the first entry, 1000000, is picked, and that rate is
                    // stored.
                    drv.pick(ctl(b, IDC_BAUD), 0);
                } else {
                    drv.pick(ctl(b, IDC_BAUD), k.pick);
                }
                drv.click(b, k.cancel ? IDCANCEL : IDOK);
            });
            drv.click(d, IDC_SPECIFICS);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(title, std::string(k.iface) + " Interface Setup");
        EXPECT_EQ(rates, k.rates);
        EXPECT_EQ(shown, k.shown);
        EXPECT_EQ(boxes, k.pick < 0 ? std::vector<std::string>{"The Baud Rate is not selected!"}
                                    : std::vector<std::string>{});
        EXPECT_FLOAT_EQ(*static_cast<float *>(iface(h)->Settings), k.result);
    }
}

// Both input settings take 0 or 1: 0 checks Variable and TTL, 1 checks 12 Bit and RS422; Import
// stays enabled.
TEST_F(VirtIf, CatPcmInputSettingsAreShown) {
    for (int16_t v : {0, 1}) {
        SCOPED_TRACE(v);
        _genhard *h = module(2, "PCM", {"engine"});
        auto *s = static_cast<_catpcmsettings *>(iface(h)->Settings);
        s->WordLenType = v;
        s->InputType = v;
        run(h, 2, [&](CDialog &d) {
            EXPECT_EQ(drv.check(ctl(d, IDC_VARIABLE)), v == 0 ? 1 : 0);
            EXPECT_EQ(drv.check(ctl(d, IDC_12BIT)), v);
            EXPECT_EQ(drv.check(ctl(d, IDC_TTL)), v == 0 ? 1 : 0);
            EXPECT_EQ(drv.check(ctl(d, IDC_RS422)), v);
            EXPECT_TRUE(drv.enabled(ctl(d, IDC_IMPORT)));
            drv.click(d, IDCANCEL);
        });
    }
}

// OK of a Cat PCM module stores its input settings and ends in the re-mapping of its
// channels: one made from another data base that no row describes is handed back for
// deletion by its position in the channel list, in a new array the caller frees.
TEST_F(VirtIf, CatPcmOkStoresItsSettingsAndHandsBackChannelsToDelete) {
    // Rewrites the PCM data base with a full row for Boost, so the re-mapping can read it; the
    // foreign channel's data base "old" and name "Gone" are not in it.
    std::ofstream(root + "/full/CatP_db/PCM/engine.txt", std::ios::binary)
        << "id\tinterface\tdescription\tdataformat\tsrcbitsize\tsigunits\tdataframesize\tframerate\r\n"
           "Boost\tPCM\tBoost\tULSB\t12\tA/D Counts\t10\t2500\r\n";
    struct Case {
        bool foreignChannel;
        int32_t deleted;
        std::vector<long> positions;
    } const cases[] = {{false, 0, {}}, {true, 1, {0}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.foreignChannel);
        drv.boxes.clear();
        _genchan *c = nullptr;
        if (k.foreignChannel) {
            c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            auto *r = static_cast<_genvirtxdcr *>(calloc(1, sizeof(_genvirtxdcr)));
            r->Gen.XdcrType = 108;
            snprintf(r->HardInterface, sizeof r->HardInterface, "PCM");
            snprintf(r->DataBase, sizeof r->DataBase, "old");
            r->DBChecksum = 1;
            snprintf(r->PCMAVTName, sizeof r->PCMAVTName, "Gone");
            c->XdcrRec = r;
            c->Prefix = const_cast<char *>("XDMS_CATPCM");
            snprintf(c->NodeName, sizeof c->NodeName, "%s", hrduitest::kNode);
            snprintf(c->ConnID, sizeof c->ConnID, "V1.v001");
            // This channel is given through g->ChanList, not ChanItems; YES answers the one box
            // its deletion shows.
            g->ChanList = c;
            g->NumChan = 1;
            drv.answerBox(IDYES);
        }
        _genhard *h = module(2, "PCM", {"engine"});
        const Outcome o = run(h, 2, [&](CDialog &d) {
            // Each click flips its setting from the zeroed record's 0 to 1.
            drv.click(d, IDC_12BIT);
            drv.click(d, IDC_RS422);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(o.result, 1);
        const auto *s = static_cast<const _catpcmsettings *>(iface(h)->Settings);
        EXPECT_EQ(s->WordLenType, 1);
        EXPECT_EQ(s->InputType, 1);
        EXPECT_EQ(o.remapped, 0);
        EXPECT_EQ(o.deleted, k.deleted);
        // Reads as many positions as deleted reports, and none when the pointer is null.
        EXPECT_EQ(std::vector<long>(o.positions, o.positions + (o.positions != nullptr ? o.deleted : 0)),
                  k.positions);
        EXPECT_EQ(o.positions == nullptr, k.positions.empty());
        // The caller owns the positions array.
        free(o.positions);
        EXPECT_EQ(drv.boxes.size(), k.foreignChannel ? 1u : 0u);
        // The spec text gives the stored word length, input type and data base.
        EXPECT_STREQ(h->SpecText, "ECNs=0 [PCM 12 Bit:RS422 <engine>]");
        // TearDown frees only the channels in chans, so this channel is released here.
        if (c != nullptr) {
            g->ChanList = nullptr;
            g->NumChan = 0;
            free(c->XdcrRec);
            free(c);
        }
    }
}

// The hardware window hands in a copy: after Cancel it drops the copy, whatever the
// dialog did to it; after OK the copy's keys are what a setup loads back.
TEST_F(VirtIf, CancelLeavesTheSetupsItemAndOkRoundTrips) {
    _genhard *original = module(1, "CAN", {"engine"});
    iface(original)->Passive = 0;
    iface(original)->QueryRate = 10.0f;
    // The original's keys as saved, compared after each run to show the copies never touch it.
    const std::string before = saved(original);
    _genhard *copy = copyOf(original);
    Outcome o = run(copy, 1, [&](CDialog &d) {
        drv.pick(ctl(d, IDC_IFACE), 1);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(o.result, 0);
    // The copy itself was changed by the pick, but it is dropped after the result of 0.
    EXPECT_STREQ(iface(copy)->Name, "J1708");
    EXPECT_EQ(saved(original), before);

    _genhard *second = copyOf(original);
    o = run(second, 1, [&](CDialog &d) {
        // The stored query rate of 10 appears as "10" in the rate list.
        EXPECT_EQ(selected(d, IDC_RATE), "10");
        choose(d, {"engine", "trans"});
        drv.click(d, IDOK);
    });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(saved(original), before);
    const std::string keys = saved(second);
    // Keys carry the interface and data base numbers; the second data base of the first interface
    // is trans.
    EXPECT_NE(keys.find("DataBase_1_2=trans"), std::string::npos) << keys;
    char sum[32];
    // The checksum is written as uppercase hexadecimal of the 32-bit ByteSum.
    snprintf(sum, sizeof sum, "DBChecksum_1_2=%X", ByteSum(fileText("VBus_db/CAN/trans.txt")));
    EXPECT_NE(keys.find(sum), std::string::npos) << keys;
    EXPECT_NE(keys.find("QueryRate_1=10"), std::string::npos) << keys;
    // Loading the saved keys into a new item and saving it again gives the same keys.
    _genhard *back = loaded("MS_VBUS", keys);
    EXPECT_EQ(saved(back), keys);
    EXPECT_TRUE(drv.boxes.empty());
}

// Help opens at each kind's context; a missing help file is reported by a box, for which an OK
// answer is queued.
TEST_F(VirtIf, HelpOpensAtTheKindsContext) {
    for (int kind : {1, 2, 3, 5}) {
        SCOPED_TRACE(kind);
        drv.helpPages.clear();
        drv.boxes.clear();
        _genhard *h = module(kind);
        run(h, kind, [&](CDialog &d) {
            drv.answerBox(IDOK);
            drv.click(d, IDC_HRD_HELP);
            drv.click(d, IDCANCEL);
        });
        // Either the page opened or the help file's absence was told.
        EXPECT_EQ(drv.helpPages.size() + drv.boxes.size(), 1u);
        if (!drv.boxes.empty()) {
            EXPECT_EQ(drv.boxes[0].text, "Could not find help file.");
        }
    }
}

// Renders each kind's dialog and the CAN and PWM baud windows to named images; a render must
// return a nonempty result.
TEST_F(VirtIf, Gallery) {
    const struct {
        int kind;
        const char *iface;
        const char *name;
    } dialogs[] = {
        {1, "CAN", "hard_725_virtbus"},
        {2, "PCM", "hard_726_virtcatpcm"},
        {3, "ECM", "hard_727_virtcatecm"},
        {5, "NMEA", "hard_735_virtdiogps"},
    };
    for (const auto &v : dialogs) {
        _genhard *h = module(v.kind, v.iface, {});
        EXPECT_NE(QemGalleryRender(drv, kTemplates[v.kind], v.name, [&] { run(h, v.kind); }), "");
    }
    for (const char *name : {"CAN", "PWM"}) {
        _genhard *h = module(1, name, {});
        run(h, 1, [&](CDialog &d) {
            // The baud windows open from Specifics inside the vehicle bus dialog, so each is
            // rendered from within that dialog's script.
            EXPECT_NE(QemGalleryRender(drv, strcmp(name, "CAN") == 0 ? kCan : kPwm,
                                       strcmp(name, "CAN") == 0 ? "hard_728_cansetup" : "hard_729_pwmsetup",
                                       [&] { drv.click(d, IDC_SPECIFICS); }),
                      "");
            drv.click(d, IDCANCEL);
        });
    }
}

}  // namespace virtif_test
