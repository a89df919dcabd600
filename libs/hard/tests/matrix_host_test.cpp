// Every operation of every kind is found by its name, through CallDLL and in the global
// scope; operations that only return 1 do so; no entry exists where a kind has none.
#include <dlfcn.h>

#include <algorithm>

#include "hard_fixture.h"

namespace {

using namespace hardtest;

// The order of these names fixes the column of each letter in the rows below; index 7 is KIVLoad,
// which the MS_HLSS row depends on.
const char *const kOps[] = {"Init",    "Copy",    "Destroy",  "Load",     "Save",    "FilList",
                            "TabDelList", "KIVLoad", "ResetInAvail", "ResetOutAvail", "Compare", "ECNInfo",
                            "CopyConfig", "Chk4Run", "ChkLoadX", "BldSpecStr", "Config"};

// One letter per operation, in the order above: y exported, 1 only returns 1, - none.
struct Row {
    // Each operation's exported name is this prefix joined to the operation name, e.g. "MS_DIO" +
    // "Init" gives "MS_DIOInit".
    const char *prefix;
    // One letter per entry of kOps; the row must hold 17 letters once spaces are dropped and, for
    // MS_HLSS, the KIVLoad column is inserted.
    const char *ops;
};
const Row kMatrix[] = {
    {"MS_DIO", "yyyyyyyyyyyyyyyy-"},    {"MS_HILEV", "y-yyyyyyy1yy-11--"},
    {"MS_LOLEV", "y-yyyyyyy1yy-11--"},  {"MS_BRIDGE", "y-yyyyyyy1yy-11--"},
    {"MS_ISOTC", "y-yyyyyyy1yy-11-y"},  {"MS_STDTC", "y-yyyyyyy1yy-11-y"},
    {"MS_HLSS", "y-yyyyyy1yy-11--"},    {"MS_MDI", "yyyyyyyy11yyy11y-"},
    {"MS_MPB", "yyyyyyyyyyyy-11y-"},    {"VL_PWR", "yyyyyyyy111y-11-y"},
    {"MS_UDB", "y-yyyyyyyyyy-11-y"},    {"MS_VBUS", "yyyyyyyyy1yyyyy--"},
    {"MS_CATPCM", "yyyyyyyyy1yyyyy--"}, {"MS_CATECM", "yyyyyyyyy1yyyyy--"},
    {"MS_MPBSER", "yyyyyyyyy1yyyyy--"}, {"MS_DIOGPS", "yyyyyyyyy1yyyyy--"},
    {"MS_DIOVBB", "yyyyyyyyy1yyyyy--"},
};

class Matrix : public HardTest {};

// Each kind gets a fresh item with Init run, so the operations marked '1' can be called with a
// real record.
TEST_F(Matrix, EveryEntryByNameAndNoneWhereAKindHasNone) {
    auto callDLL = Host::function<int32_t (*)(HINSTANCE, const char *, void *)>("CallDLL");
    ASSERT_NE(callDLL, nullptr);
    for (const Row &row : kMatrix) {
        std::string ops = row.ops;
        // Spaces are dropped so a row's letters may be grouped for reading without shifting the
        // columns.
        ops.erase(std::remove(ops.begin(), ops.end(), ' '), ops.end());
        SCOPED_TRACE(row.prefix);
        const bool hlss = std::string(row.prefix) == "MS_HLSS";
        if (hlss) {
            // No KIVLoad: its two query operations instead.
            ops.insert(7, "-");
        }
        ASSERT_EQ(ops.size(), 17u);
        _genhard *h = make(row.prefix);
        for (size_t i = 0; i < 17; ++i) {
            const std::string name = std::string(row.prefix) + kOps[i];
            // RTLD_DEFAULT searches the global scope, so a 'y' or '1' entry must be exported
            // globally.
            void *global = dlsym(RTLD_DEFAULT, name.c_str());
            if (ops[i] == '-') {
                EXPECT_EQ(global, nullptr) << name;
                continue;
            }
            EXPECT_NE(global, nullptr) << name;
            // The host's lookup by name must resolve to the very address the global scope gives.
            EXPECT_EQ(Host::find(name.c_str()), global) << name;
            if (ops[i] == '1') {
                // CallDLL gets a null instance handle, the full name and the item as its argument.
                EXPECT_EQ(callDLL(nullptr, name.c_str(), h), 1) << name;
            }
        }
        if (hlss) {
            EXPECT_NE(dlsym(RTLD_DEFAULT, "MS_HLSSKIVLoad_1"), nullptr);
            EXPECT_NE(dlsym(RTLD_DEFAULT, "MS_HLSSKIVLoad_2"), nullptr);
        }
    }
}

TEST_F(Matrix, TheSharedFunctionsByName) {
    for (const char *name : {"InitECNInfo", "CompareECNInfo", "LoadECNInfo", "SaveECNInfo", "FilListECNInfo",
                             "FilTabDelECNInfo", "KIVLoadECNInfo", "PREP_PCMTestInit", "PREP_PCMTestInitAsk",
                             "PREP_PCMTestInitPurge", "MS_GenVirtBldSpecStr",
                             "AddVirtHardInterface", "FindNamedListEntry", "ChkDioVbbParent", "DllMain"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // The library's text table stays its own.
    void *lib = dlopen(QEMMSHRD_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(dlsym(lib, "String"), nullptr);
    dlclose(lib);
}

TEST_F(Matrix, ConfigTellsThereIsNothingToConfigure) {
    for (const char *prefix : {"MS_ISOTC", "MS_STDTC", "MS_UDB", "VL_PWR"}) {
        // Cleared so each kind's check counts only the notice its own Config raises.
        host.clearRecords();
        _genhard *h = make(prefix);
        EXPECT_EQ(call1(h, "Config"), 1);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_EQ(host.notices()[0].text,
                  M("TEXT_NO_CONFIG_OPTIONS", "There are no configuration options for this board type."));
        EXPECT_EQ(host.notices()[0].caption, M("TEXT_CAP_QEM", "QEM Message"));
        EXPECT_EQ(host.notices()[0].type, QEM_NOTIFY_TYPE(QEM_ICON_INFORMATION, QEM_BUTTONS_OK));
    }
}

} // namespace
