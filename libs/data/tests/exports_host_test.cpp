// Every type's operations are reached by name, the internal checks are not, and the
// batch lines of a fixture setup match the golden files kept beside the tests.
#include <dlfcn.h>

#include "data_fixture.h"

namespace datatest {
namespace exports_host_test {

// Empty subclass so these tests report under their own name; create, op2, load and batch all come
// from DataFixture.
class Exports : public DataFixture {};

// For each prefix in kPrefixes, the twelve shared operation names must resolve. The three extra
// names must resolve exactly when the prefix contains BWO, so a type that exports too many fails
// just as one that exports too few.
TEST_F(Exports, OperationMatrix) {
    static const char *const kOps[] = {"Init",   "Copy",    "Destroy", "Load",     "Save",   "FilList",
                                       "BatchKIV", "Verify", "ChkLoadX", "Memory", "AvailConn", "SetRate"};
    static const char *const kBwoOps[] = {"XdcrFile", "SetUnAvail", "BitUsage"};
    for (const char *prefix : kPrefixes) {
        const bool bwo = strstr(prefix, "BWO") != nullptr;
        for (const char *op : kOps)
            EXPECT_NE(dlsym(RTLD_DEFAULT, (std::string(prefix) + op).c_str()), nullptr) << prefix << op;
        for (const char *op : kBwoOps)
            EXPECT_EQ(dlsym(RTLD_DEFAULT, (std::string(prefix) + op).c_str()) != nullptr, bwo) << prefix << op;
        // CallDLL finds them the way the data module calls them.
        _gendata *d = create(prefix);
        int32_t valid = 0;
        // Only non-BWO types are asked AvailConn here: the call must return 1, set the flag whose
        // address travels as an intptr_t to 1, and leave Connector at its default "n/a".
        if (!bwo) {
            EXPECT_EQ(op2(d, "AvailConn", reinterpret_cast<intptr_t>(&valid)), 1) << prefix;
            EXPECT_EQ(valid, 1);
            EXPECT_STREQ(d->Connector, "n/a");
        }
    }
    // Shared histogram entry points that other code calls by name must be exported.
    for (const char *name : {"GenHistInit", "GenHistCopy", "GenHistDestroy", "GenHistLoad", "GenHistSave",
                             "GenHistFilList", "GenHistVerify", "GenHistAccumVerify", "GenHistCreateRBD",
                             "GenHistSetRBD", "GenHistDestroyRBD", "GenUDBHistInit", "GenUDBHistCopy",
                             "GenUDBHistDestroy", "GenUDBHistLoad", "GenUDBHistSave", "GenUDBHistFilList",
                             "GenHistInitUBB", "GenHistSetUBB"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // Internal check helpers must stay hidden, so each lookup here has to come back null.
    for (const char *name :
         {"GenHistCheckUBB", "RanflwCheckBins", "PvmatrCheckBins", "Tal1dCheckBins", "TimlevCheckBins",
          "GenDataTypeAllowed", "UdbBwoDaughterBoardType", "TimlevSameDataType", "BrsHisBurstCheck",
          "BwoInputCheck", "TimHisSpecText", "String"})
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

// Checks the fields a fresh record gets from create for each prefix. The BWO rows differ in having
// TrigSet 0, their own rate, no data storage and a board name, and TIMLEV caps inputs at 6.
TEST_F(Exports, KindsAndBaseSettings) {
    struct Row {
        const char *prefix;
        int32_t kind, trigSet, maxInputs, ownRate, storage;
        const char *board;
    } rows[] = {
        {"MS_TIMHIS", 1, 1, 256, 0, 1, "n/a"}, {"BRSHIS", 2, 2, 255, 0, 1, "n/a"},
        {"MS_PEKVAL", 3, 1, 256, 0, 1, "n/a"}, {"MS_PVSLICE", 4, 1, 256, 0, 1, "n/a"},
        {"PVMATR", 5, 1, 256, 0, 1, "n/a"},    {"RANFLW", 6, 1, 256, 0, 1, "n/a"},
        {"TIMLEV", 7, 1, 6, 0, 1, "n/a"},      {"TAL_1D", 8, 1, 256, 0, 1, "n/a"},
        {"MS_DIGBWO", 9, 0, 10, 1, 0, "MS_MPB"}, {"MSGLOG", 10, 1, 1, 0, 1, "n/a"},
        {"EVSLICE", 11, 1, 256, 0, 1, "n/a"},  {"MS_DIOBWO", 12, 0, 8, 1, 0, "MS_DIO"},
        {"MS_UDBBWO", 13, 0, 0, 1, 0, "MS_UDB"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.prefix);
        _gendata *d = create(r.prefix);
        EXPECT_EQ(d->Kind, r.kind);
        EXPECT_EQ(d->TrigSet, r.trigSet);
        EXPECT_EQ(d->MaxInputs, r.maxInputs);
        EXPECT_EQ(d->OwnRate, r.ownRate);
        EXPECT_EQ(d->DataStorage, r.storage);
        EXPECT_STREQ(d->BoardType, r.board);
        // ASSERT leaves the whole test, so a null SpecText also skips every row after this one.
        ASSERT_NE(d->SpecText, nullptr);
        EXPECT_STREQ(d->SpecText, "");
    }
}

// One data mode of every type on the fixture's channels; the golden file holds the
// type lines each BatchKIV writes.
TEST_F(Exports, GoldenBatchLines) {
    struct Row {
        const char *prefix;
        std::vector<std::string> inputs;
        const char *lines;
        const char *connector;
    } rows[] = {
        {"MS_TIMHIS", {"F1", "TIME"}, "DataType=Float32\nHaveTimeChan=1\n", nullptr},
        {"BRSHIS", {"F1", "I16"}, "Pretrigger=0.5\nPosttrigger=1\nBrst=10\n", nullptr},
        {"MS_PEKVAL", {"F1"}, "Hyst=0.1\n", nullptr},
        {"MS_PVSLICE", {"F1", "F2"}, "Hyst=0.2\nDataType=Int8\n", nullptr},
        {"PVMATR", {"F1"}, "Mode=To-From\nNumBins=4\nLoHistBound_1=-5\nHiHistBound_1=5\n", nullptr},
        {"RANFLW", {"F1", "F2"}, "Hyst=1\nNumBins=8\nLoHistBound_1=-10\nHiHistBound_1=10\nLoHistBound_2=0\n"
                                 "HiHistBound_2=5\n", nullptr},
        {"TIMLEV", {"F1", "F2"}, "BinType=User Defined\nNumBins.0=2\nNumBins.1=1\nD0_UBB0=0\nD0_UBB1=1\nD0_UBB2=2\n"
                                 "D1_UBB0=-1\nD1_UBB1=1\n", nullptr},
        {"TAL_1D", {"I16"}, "NumBins=16\nLoHistBound_1=-10\nHiHistBound_1=10\nAccumulateRuns=1\n", nullptr},
        {"MS_DIGBWO", {"L25", "L25"}, "Bit_1=1 1 0\nBit_2=2 5 1\n", "MPB1.bwo"},
        {"MSGLOG", {"MSG"}, "PCMStorage=1\n", nullptr},
        {"EVSLICE", {"F1", "I8"}, "StoreInitState=0\n", nullptr},
        {"MS_DIOBWO", {"L25"}, "Bit_1=8 3 1\n", "DIO1.cbwo"},
        {"MS_UDBBWO", {"L25"}, "MaxInputChs=8\nBit_1=4 4 1 0\n", "UDB1.bwo"},
    };
    // Concatenated output of every row, compared byte for byte with the golden file.
    std::string all;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.prefix);
        _gendata *d = create(r.prefix, r.inputs);
        // ID is the prefix with its first three characters dropped when it starts with "MS":
        // "MS_TIMHIS" becomes "TIMHIS", and "MSGLOG" also matches and becomes "LOG".
        snprintf(d->ID, sizeof d->ID, "%s", r.prefix[0] == 'M' && r.prefix[1] == 'S' ? r.prefix + 3 : r.prefix);
        // Only the BWO rows carry a connector file name.
        if (r.connector != nullptr)
            snprintf(d->Connector, sizeof d->Connector, "%s", r.connector);
        ASSERT_EQ(load(d, r.lines), 1) << logText();
        // Types with OwnRate get a fixed 12.8; the rest take the rate GENDATASetRate derives from
        // their inputs, called with no window and notify 0 so nothing is shown.
        if (d->OwnRate)
            d->SampleRate = 12.8f;
        else
            fn<int32_t (*)(_gendata *, HWND, int32_t)>("GENDATASetRate")(d, nullptr, 0);
        // Set after load so the trigger settings are in place when BRSHIS writes its batch lines.
        if (strcmp(r.prefix, "BRSHIS") == 0) {
            d->TrigCond = 1;
            snprintf(d->TrigChan, sizeof d->TrigChan, "%s", "L1");
        }
        int result = 0;
        const std::string lines = batch(d, &result);
        EXPECT_EQ(result, 1);
        // A "# prefix" header before each block tells which type wrote which lines when the golden
        // compare fails.
        all += std::string("# ") + r.prefix + "\n" + lines;
    }
    const std::string path = std::string(QEMMSDAT_GOLDEN_DIR) + "/batch_lines.txt";
    // With QEMMSDAT_UPDATE_GOLDEN set, the file is first rewritten from this run, so the compare
    // below then passes against the new content; "wb" keeps the newlines exactly as written.
    if (getenv("QEMMSDAT_UPDATE_GOLDEN") != nullptr) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }
    EXPECT_EQ(all, readFile(path));
}

}  // namespace exports_host_test
} // namespace datatest
