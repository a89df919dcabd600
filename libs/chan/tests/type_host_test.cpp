// A transducer type whose operations are the generic ones, reached by name as the
// channel list reaches every type, and the filter families of a test installation read
// through the device link library's filter sets.
#include "chan_fixture.h"

namespace {

using namespace chantest;

typedef int32_t (*Op1)(_genchan *);
typedef int32_t (*OpLoad)(_genchan *, TQEMReadProfileState *, int32_t);
typedef int32_t (*OpSave)(_genchan *, TQEMWriteProfileState *);
typedef int32_t (*OpFil)(_genchan *, FILE *);
typedef int32_t (*OpCopy)(_genchan *, _genchan *, int32_t);

class Type : public ChanTest {
protected:
    // Loads the fake transducer library whose operations are exported as XDMS_FAKE followed by the
    // operation name.
    std::vector<std::string> extraLibs() const override { return {QEMFAKEXDCR_PATH}; }
    template <typename F> static F op(const char *name) {
        auto f = Host::function<F>((std::string("XDMS_FAKE") + name).c_str());
        // A missing symbol is recorded as a failure naming the operation, but the null pointer is
        // still returned.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    _genchan *make(const char *id) {
        // calloc leaves every field zero; only Prefix, Shared and Section are set before Init, and
        // the ID, full scale and units come after it. Prefix and Section point at this fixture's
        // arrays, so the channel must not outlive the fixture.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->Prefix = prefix;
        c->Shared = g.get();
        c->Section = section;
        EXPECT_EQ(op<Op1>("Init")(c), 1);
        c->NumIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        c->FSMax = 100;
        snprintf(c->Units, sizeof c->Units, "bar");
        return c;
    }
    void destroy(_genchan *c) {
        op<Op1>("Destroy")(c);
        free(c);
    }
    std::string save(_genchan *c) {
        TQEMWriteProfileState *state = nullptr;
        // Each save uses a fresh write profiler and overwrites out.qem, so the returned text is
        // exactly what one Save wrote.
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        op<OpSave>("Save")(c, state);
        const std::string path = tmp + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }
    int load(_genchan *c, const std::string &text) {
        const std::string path = tmp + "/in.qem";
        // in.qem is rewritten on every load, and text must carry its own section header.
        std::ofstream(path) << text;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        const int r = op<OpLoad>("Load")(c, state, 1);
        DestroyQEMReadProfiler(state);
        return r;
    }
    char prefix[16] = "XDMS_FAKE";
    char section[16] = "ChanItem_1";
};

TEST_F(Type, OperationsByNameRoundTrip) {
    _genchan *a = make("P1");
    // Loading and then saving must give back these keys byte for byte, so Save writes them in this
    // order and number format.
    const std::string keys = "[ChanItem_1]\nCalDate=03/04/26\nCalSlope= 2.50000000e+00\nCalIntercept=-1.00000000e+00\n"
                             "CalExpSpan= 0.00000000e+00\nCalSteps=2\nCalMode_1=External Value\nCalEngValue_1=0\n"
                             "CalSigValue_1=0.4\nCalMode_2=External Value\nCalEngValue_2=100\nCalSigValue_2=40.4\n"
                             "PrerunZeroMode=AllRuns\nPrerunZeroValue=12\n";
    EXPECT_EQ(load(a, keys), 1);
    // An empty setup log means the load raised no entries.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(save(a), keys);
    // The copy keeps its own ID list and record after the source is gone.
    _genchan *b = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    // b is a byte copy, so until Copy runs it holds a's pointers.
    memcpy(b, a, sizeof *b);
    EXPECT_EQ(op<OpCopy>("Copy")(a, b, 2), 1);
    destroy(a);
    EXPECT_STREQ(b->IDs[0], "P1");
    EXPECT_EQ(save(b), keys);
    MemFile list;
    EXPECT_EQ(op<OpFil>("FilList")(b, list.file()), 1);
    // The 56 characters are exactly the two rezero lines (31 and 25 characters); the saved AllRuns
    // is listed as All Runs.
    EXPECT_EQ(list.text().substr(0, 56), "    Rezero Mode     = All Runs\n    Rezero Value    = 12\n");
    MemFile batch;
    // BatchFile points at the memory file only for this call and is cleared right after, so no
    // later call writes to it.
    g->BatchFile = batch.file();
    EXPECT_EQ(op<Op1>("BatchKIV")(b), 1);
    g->BatchFile = nullptr;
    EXPECT_EQ(batch.text(), "PROF_set %ch_P1 CalSlope 2.5\nPROF_set %ch_P1 CalIntercept -1\n");
    b->SampleRate = 0.1f;
    EXPECT_EQ(op<Op1>("CheckRate")(b), 1);
    b->SampleRate = 3;
    EXPECT_EQ(op<Op1>("CheckRate")(b), 0);
    destroy(b);
}

TEST_F(Type, FilterSetsOfATestInstallation) {
    // Both installation paths are set before the filter sets are loaded.
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", CHAN_FILTER_INSTALL);
    snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", CHAN_FILTER_INSTALL);
    int code = -1;
    // On failure the message shows the returned code and the first host text, if there is one.
    ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code << (texts().empty() ? "" : texts()[0]);
    EXPECT_EQ(g->NumLLBStdFilters, 3u);
    EXPECT_STREQ(g->LLBStdFilters[2].Name, "Bessel 4P");
    EXPECT_EQ(*static_cast<int32_t *>(Host::find("BW8HLSPwrFilterIdx")), 1);
    void *stages = nullptr;
    EXPECT_EQ(CHN(GetLLBFilterParms)(QEM_MAIN_WND, 100000, g.get(), "L1", "Bessel 4P", 1000, 150, &stages), 1);
    float rate = 0;
    EXPECT_EQ(CHN(GetHLSCalFilterParms)(QEM_MAIN_WND, 98304, g.get(), "S1", &rate, &stages), 1);
    // The returned stage pointer points at the StageCount field inside a _filter16entry, so
    // stepping back by that field's offset recovers the whole entry.
    const auto *entry = reinterpret_cast<const char *>(stages) - offsetof(_filter16entry, StageCount);
    const auto *e = reinterpret_cast<const _filter16entry *>(entry);
    EXPECT_EQ(e->StageCount, 4);
    EXPECT_NEAR(e->TotalGain, 1.0 / 5, 0.01); // the first stage decimates by 5 and sums to 1
    EXPECT_EQ(host.notices().size(), 0u);
    FreeQEMFilterSets(g.get());
    // Freeing the sets also resets the standard filter pointer to null.
    EXPECT_EQ(g->LLBStdFilters, nullptr);
}

} // namespace
