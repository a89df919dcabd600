// One setup with an item of every type, in the order the module writes them (every
// input is an output of an earlier block or a transducer channel): its
// listing lines and its Softmode blocks against the golden files in the tree.
// VESK_UPDATE_GOLDEN=1 rewrites them (review the difference before committing).
#include "golden_setups.h"
#include "soft_fixture.h"

#include <filesystem>

namespace {

using namespace softtest;

class Golden : public SoftFixture {
protected:
    void compare(const char *name, const std::string &text) {
        const std::string path = std::string(QEMMSSFT_GOLDEN_DIR) + "/" + name;
        const char *update = getenv("VESK_UPDATE_GOLDEN");
        if (update != nullptr && strcmp(update, "1") == 0) {
            std::ofstream(path, std::ios::binary) << text;
            return;
        }
        EXPECT_EQ(text, readFile(path)) << "golden file " << path;
    }
    void run(const std::vector<const char *> &setup, const char *listingName, const char *scriptName) {
        // The setups name the flowmeter's files relative to the working directory; each
        // test gets a directory of its own, since ctest runs the tests of this file at once.
        char tmpl[] = "/tmp/golden_soft_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(tmpl);
        struct Back {
            std::filesystem::path to, dir;
            ~Back() {
                std::filesystem::current_path(to);
                std::filesystem::remove_all(dir);
            }
        } back{previous, tmpl};
        // The flowmeter's files, read by its check before a test.
        std::ofstream("golden_meter.cal", std::ios::binary) << kGoldenMeterFile;
        std::ofstream("golden_oil.fld", std::ios::binary) << kGoldenOilFile;
        _tstrList *flowFiles = nullptr, *fluidFiles = nullptr;
        _tstrList *mapFiles = nullptr;
        int32_t flowCount = 0, fluidCount = 0, mapCount = 0;
        std::vector<_gensoft *> items;
        for (const char *lines : setup) {
            _gensoft *s = load(lines);
            ASSERT_NE(s, nullptr) << lines;
            items.push_back(s);
        }
        settleRates();
        std::string listing, script;
        int module = 1;
        for (_gensoft *s : items) {
            SCOPED_TRACE(s->IDs[0]);
            EXPECT_EQ(verify(s, kWindow), 1);
            if (strcmp(s->Prefix, "CATVFLOW") == 0) {
                fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("CATVFLOWFileRef")(s, &flowFiles, &flowCount);
                fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("CATVFLOWFileRef2")(s, &fluidFiles, &fluidCount);
            }
            if (strcmp(s->Prefix, "STATEMAP") == 0)
                fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("STATEMAPFileRef")(s, &mapFiles, &mapCount);
            EXPECT_EQ(setRate(s, kWindow, 1), 1);
            listing += std::string("[") + s->Prefix + " " + s->IDs[0] + "] " + s->SpecText + "\n" + filList(s) + "\n";
            int wrote = 0;
            script += softmode(s, module++, &wrote);
            EXPECT_EQ(wrote, 1);
        }
        fn<void (*)(_tstrList **)>("TStrListDest")(&flowFiles);
        fn<void (*)(_tstrList **)>("TStrListDest")(&fluidFiles);
        fn<void (*)(_tstrList **)>("TStrListDest")(&mapFiles);
        unlink("golden_meter.cal");
        unlink("golden_oil.fld");
        EXPECT_TRUE(host_.notices().empty()) << host_.notices()[0].text;
        compare(listingName, listing);
        compare(scriptName, script);
        // Every script line is one the device reads whole.
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 254u) << line;
    }
};

TEST_F(Golden, ListingAndBatchOfEveryType) {
    run(std::vector<const char *>(std::begin(kGoldenSetup), std::end(kGoldenSetup)), "listing.txt", "softmode.bat");
}

TEST_F(Golden, ListingAndBatchOfTheLaterTypes) {
    run(std::vector<const char *>(std::begin(kGoldenSetup2), std::end(kGoldenSetup2)), "listing2.txt", "softmode2.bat");
}

} // namespace
