// The filter table and coefficient files, the four families and the choice of a
// channel's filter.
#include <sys/stat.h>

#include "chan_fixture.h"

namespace {

using namespace chantest;

class Filters : public ChanTest {
protected:
    void SetUp() override {
        ChanTest::SetUp();
        // The loaders build their paths from this install path; the missing-file check in
        // RefusedTables shows the form install/sfilter/file.
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", tmp.c_str());
        mkdir((tmp + "/sfilter").c_str(), 0755);
        mkdir((tmp + "/hsfilter").c_str(), 0755);
        // The first header field of a .cof file is checked by the loader. RefusedTables shows that
        // 0, 70000 or nan there is refused. It also shows that fewer value lines than that field
        // names gives a read error.
        write("hsfilter/one.cof", "1 0 1.0\n1.0\n");
        write("hsfilter/half.cof", "2 0 1.0\n0.5\n0.5\n");
    }
    void TearDown() override {
        // Runs before the base teardown so that entries loaded by LoadKIVFilters into the four
        // family vectors are released. FamiliesLoadAndFree shows DelKIVFilters leaves Entries
        // null.
        CHN(DelKIVFilters)(g.get());
        ChanTest::TearDown();
    }
    // Opening the stream as a temporary writes and closes the file within this statement, so a
    // loader called right after sees the whole text.
    void write(const std::string &name, const std::string &text) { std::ofstream(tmp + "/" + name) << text; }
    // Only the file is named here; Name is filled by the loader from the table's first line. The
    // "Ini " prefix lets messages that quote IniName, such as TEXT_BADFILTERPARMS with "Ini
    // b.tbl", be told apart from ones quoting Name.
    static _filtertable named(const char *file) {
        _filtertable f{};
        snprintf(f.FileName, sizeof f.FileName, "%s", file);
        snprintf(f.IniName, sizeof f.IniName, "Ini %s", file);
        return f;
    }
    // Callers that don't check the None and Butterworth flags get local ints, so the loader always
    // has somewhere to write both outputs.
    int load4(_filtertable *f, int *none = nullptr, int *bw8 = nullptr) {
        int n = 0, b = 0;
        return CHN(Load4StageFilterTable)(f, g.get(), 2, none ? none : &n, bw8 ? bw8 : &b);
    }
    // The 16-stage loader reads from hsfilter and is called with kind 1, where the 4-stage loader
    // uses kind 2.
    int load16(_filtertable *f, int *none = nullptr, int *bw8 = nullptr) {
        int n = 0, b = 0;
        return CHN(Load16StageFilterTable)(f, g.get(), 1, none ? none : &n, bw8 ? bw8 : &b);
    }
    std::string path(const char *dir, const char *file) { return tmp + "/" + dir + "/" + file; }

    // Four families, each a "None" and a "Butterworth 8P" filter.
    void families() {
        // A 4-stage row holds the rate, a default flag, the break frequency, then four stage
        // name/value pairs. The 102.4 row supplies the calibration rate that ChannelFilterChoice
        // expects.
        write("sfilter/n.tbl", "None\n1000 y 0 A 1 B 2 C 3 D 4\n");
        write("sfilter/b.tbl", "Butterworth_8P\n100 n 15 A 1 B 2 C 3 D 4\n1000 y 200 A 1 B 2 C 3 D 4\n"
                               "102.4 n 15 A 1 B 2 C 3 D 4\n");
        // A 16-stage row holds the rate, a default flag, a second y/n field and the break
        // frequency, then coefficient-file and decimation pairs. The None row has break frequency
        // 0 and no stages.
        write("hsfilter/n.tbl", "None\n1000 y n 0\n");
        // The 1000/100 row is what ExpModValidFilter snaps 99.95 to. The default 1000/200 row
        // chains half.cof at decimation -2 with one.cof, and ExpModDefBreakFreq returns it for
        // rate 1000.
        write("hsfilter/b.tbl", "Butterworth_8P\n100 n n 15 one.cof 1\n102.4 n n 15 one.cof 1\n"
                                "1000 n n 100 one.cof 1\n1000 y n 200 half.cof -2 one.cof 1\n");
        // Each family gets the None table at index 0 and the Butterworth table at index 1. That is
        // why NullHLSPwrFilterIdx reads 0 and BW8LLBStdFilterIdx reads 1 after loading.
        for (auto *v : {&llbStd, &llbPwr, &hlsStd, &hlsPwr}) {
            v->clear();
            v->push_back(named("n.tbl"));
            v->push_back(named("b.tbl"));
        }
        // The globals point into the fixture's vectors, so loaded Entries and EntryCount land in
        // these elements and tests can read llbStd[1] directly. Resizing a vector afterwards would
        // leave these pointers dangling; assigning an element, as one test does, is fine.
        g->LLBStdFilters = llbStd.data();
        g->LLBPwrFilters = llbPwr.data();
        g->HLSStdFilters = hlsStd.data();
        g->HLSPwrFilters = hlsPwr.data();
        g->NumLLBStdFilters = g->NumLLBPwrFilters = g->NumHLSStdFilters = g->NumHLSPwrFilters = 2;
    }
    std::vector<_filtertable> llbStd, llbPwr, hlsStd, hlsPwr;
};

TEST_F(Filters, FourStageTable) {
    // The loader skips leading comment and blank lines and trims the spaces before the name. It
    // turns underscores into spaces and accepts an upper-case Y as the default flag.
    write("sfilter/bw.tbl", "; a comment\n\n  Butterworth_8P\n1000 Y 200 S1 10 S2 20 S3 30 S4 40\n"
                            "2000 n 400 S1 11 S2 21 S3 31 S4 41");
    _filtertable f = named("bw.tbl");
    int none = -1, bw8 = -1;
    // The loader sets none to 0 and bw8 to 1, reporting whether this table is the None filter or
    // the Butterworth 8P filter.
    EXPECT_EQ(load4(&f, &none, &bw8), 1);
    EXPECT_STREQ(f.Name, "Butterworth 8P");
    EXPECT_EQ(none, 0);
    EXPECT_EQ(bw8, 1);
    ASSERT_EQ(f.EntryCount, 2);
    // Entries is untyped; a 4-stage table holds _filter4entry records in file order.
    const auto *e = static_cast<_filter4entry *>(f.Entries);
    EXPECT_EQ(e[0].Default, 1);
    EXPECT_EQ(e[1].Default, 0); // the last line had no line end
    EXPECT_EQ(e[1].StageValue[3], 41u);
    void *stages = nullptr;
    // The lookup needs both sample rate and break frequency to match exactly, so 2000/400 finds
    // the second row while 2000/401 finds nothing. The returned pointer reads as the first stage
    // name.
    EXPECT_EQ(CHN(Get4StageFilterEntry)(&f, 2000, 400, &stages), 1);
    EXPECT_STREQ(static_cast<char *>(stages), "S1");
    EXPECT_EQ(CHN(Get4StageFilterEntry)(&f, 2000, 401, &stages), 0);
    EXPECT_EQ(CHN(Load4StageFilterTable)(&f, g.get(), 1, &none, &bw8), 0); // kind 2 only
    // The caller owns the loaded entries and releases them with free.
    free(f.Entries);
    EXPECT_EQ(host.notices().size(), 0u);
}

TEST_F(Filters, SixteenStageTable) {
    write("hsfilter/t.tbl", "Filt\n; stages\n1000 y n 200 one.cof -2 half.cof 1 one.cof 3\n");
    _filtertable f = named("t.tbl");
    // If the load fails, the first recorded host text is printed with the failure.
    ASSERT_EQ(load16(&f), 1) << (texts().empty() ? "" : texts()[0]);
    const auto *e = static_cast<_filter16entry *>(f.Entries);
    // StageCount counts the coefficient files given. The unused slots keep an empty file name and
    // a decimation of 1, as slots 3 and 15 show.
    EXPECT_EQ(e->StageCount, 3);
    EXPECT_STREQ(e->StageFile[2], "one.cof");
    EXPECT_STREQ(e->StageFile[3], "");
    EXPECT_EQ(e->Decimate[0], -2);
    EXPECT_EQ(e->Decimate[15], 1);
    // one.cof: 32767 / 32768; half.cof: two of 16384 -> 1.0, divided by 2 after the -2.
    const double one = 32767.0 / 32768.0;
    EXPECT_DOUBLE_EQ(e->TotalGain, one * 0.5 * one);
    EXPECT_DOUBLE_EQ(e->MaxAccumGain, one);
    void *stages = nullptr;
    EXPECT_EQ(CHN(Get16StageFilterEntry)(&f, 1000, 200, &stages), 1);
    // The returned stage pointer reads as 3, the entry's StageCount.
    EXPECT_EQ(*static_cast<int32_t *>(stages), 3);
    free(f.Entries);
}

// One refused table. dir selects the loader: sfilter uses the 4-stage loader and anything else the
// 16-stage one. key is the message key expected between <[[ and ]]> in the notice, and detail is a
// fragment of its text. An empty key means the table must load.
struct Bad {
    const char *dir;
    std::string text;
    const char *key;
    std::string detail;
};

TEST_F(Filters, RefusedTables) {
    // Each coefficient file breaks one check. big.cof holds a value just above 1.0 and g0.cof a
    // third header field of 0; the rest have bad first fields or too few values.
    write("hsfilter/big.cof", "1 0 1.0\n1.00002\n");
    write("hsfilter/zero.cof", "0 0 1.0\n");
    write("hsfilter/huge.cof", "70000 0 1.0\n1\n");
    write("hsfilter/nan.cof", "nan 0 1.0\n");
    write("hsfilter/g0.cof", "1 0 0\n1\n");
    write("hsfilter/short.cof", "2 0 1\n1\n");
    // 1100 characters exceeds the 1023-character line limit named in the expected message.
    const std::string longLine(1100, 'x');
    const Bad cases[] = {
        {"hsfilter", "F\n; c\n1000 y n 200 one.cof 1 one.cof 1 one.cof\n", "TEXT_FILTER_ENTRY_FIELD", "line 3 "},
        {"hsfilter", "F\n1000 y\n", "TEXT_FILTER_ENTRY_FIELD", "line 2 "},
        {"hsfilter", "F\n1000 y n 200 one.cof 0\n", "TEXT_BAD_FILTER_DECIMATE", "<0>"},
        {"hsfilter", "F\n1000 y n 200 one.cof 21\n", "TEXT_BAD_FILTER_DECIMATE", "<21>"},
        {"hsfilter", "F\n1000 y n 200 big.cof 1\n", "TEXT_BAD_FILTER_FILE", "big.cof"},
        {"hsfilter", "F\n1000 y n 200 zero.cof 1\n", "TEXT_BAD_FILTER_FILE", "zero.cof"},
        {"hsfilter", "F\n1000 y n 200 huge.cof 1\n", "TEXT_BAD_FILTER_FILE", "huge.cof"},
        {"hsfilter", "F\n1000 y n 200 nan.cof 1\n", "TEXT_BAD_FILTER_FILE", "nan.cof"},
        {"hsfilter", "F\n1000 y n 200 g0.cof 1\n", "TEXT_BAD_FILTER_FILE", "g0.cof"},
        {"hsfilter", "F\n1000 y n 200 short.cof 1\n", "TEXT_PCREADERR", ""},
        {"hsfilter", "F\n1000 y n 200 sixteen_letters_ 1\n", "TEXT_FILTER_ENTRY_FIELD", "line 2 "},
        {"sfilter", "F\n1000 y 200 A 1 B 2 C 3\n", "TEXT_FILTER_ENTRY_FIELD", "line 2 "},
        {"sfilter", "F\n1000 y 200 A 1 B 2 C 3 sixteen_letters_ 4\n", "TEXT_FILTER_ENTRY_FIELD", "line 2 "},
        {"sfilter", "F\n1000 y 200 A 1 B 2 C 3 D -4\n", "TEXT_FILTER_ENTRY_FIELD", "line 2 "},
        {"sfilter", "; only comments\n\n", "TEXT_FILTER_TABLE_PARSE", "line 1."},
        {"sfilter", "", "TEXT_FILTER_TABLE_PARSE", "line 1."},
        {"sfilter", "F\n" + longLine + "\n", "TEXT_FILTER_TABLE_LINE", "Line 2 excceed 1023 chars"},
        {"sfilter", "Name_of_exactly_thirty_two_chars\n", "TEXT_FILTER_NAME_LIMIT", ""},
        {"sfilter", "F\n", "", ""},
    };
    for (const Bad &k : cases) {
        SCOPED_TRACE(std::string(k.dir) + ": " + k.text.substr(0, 60));
        // Records are cleared before each case, so the single notice checked below belongs to this
        // table alone.
        host.clearRecords();
        write(std::string(k.dir) + "/bad.tbl", k.text);
        _filtertable f = named("bad.tbl");
        const int r = std::string(k.dir) == "sfilter" ? load4(&f) : load16(&f);
        // named() starts Entries null and freeing null does nothing, so this runs whether or not
        // the loader allocated.
        free(f.Entries);
        if (k.key[0] == '\0') {
            EXPECT_EQ(r, 1);
            continue;
        }
        EXPECT_EQ(r, 0);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_NE(host.notices()[0].text.find(std::string("<[[") + k.key + "]]>"), std::string::npos)
            << host.notices()[0].text;
        EXPECT_NE(host.notices()[0].text.find(k.detail), std::string::npos) << host.notices()[0].text;
    }
    // A decimation factor of -20 and a name of 31 characters pass.
    write("hsfilter/ok.tbl", "Name_of_exactly_thirtyone_chars\n1000 y n 200 one.cof -20\n");
    _filtertable f = named("ok.tbl");
    EXPECT_EQ(load16(&f), 1);
    EXPECT_STREQ(f.Name, "Name of exactly thirtyone chars");
    free(f.Entries);
    // A missing file.
    host.clearRecords();
    _filtertable m = named("none.tbl");
    EXPECT_EQ(load4(&m), 0);
    // The open-failure message quotes the full path built from the install path, the sfilter
    // directory and the file name.
    EXPECT_EQ(texts().at(0), M("TEXT_FILTER_OPEN_ERROR", "PC file (filter table) open failure <" +
                                                             path("sfilter", "none.tbl") + ">."));
}

TEST_F(Filters, FamiliesLoadAndFree) {
    families();
    // LoadKIVFilters loads all four families. It then publishes the index of each family's None
    // and Butterworth tables in host variables found by name.
    ASSERT_EQ(CHN(LoadKIVFilters)(g.get()), 1) << (texts().empty() ? "" : texts()[0]);
    EXPECT_EQ(*static_cast<int32_t *>(Host::find("NullHLSPwrFilterIdx")), 0);
    EXPECT_EQ(*static_cast<int32_t *>(Host::find("BW8LLBStdFilterIdx")), 1);
    EXPECT_EQ(llbStd[1].EntryCount, 3);
    // A second load frees the first one's entries (ASan would see the leak).
    ASSERT_EQ(CHN(LoadKIVFilters)(g.get()), 1);
    void *stages = nullptr;
    EXPECT_EQ(CHN(GetHLSPwrFilter)(g.get(), 1, 1000, 200, &stages), 1);
    // Index 2 is past the family's two tables, so the lookup fails.
    EXPECT_EQ(CHN(GetHLSPwrFilter)(g.get(), 2, 1000, 200, &stages), 0);
    CHN(DelKIVFilters)(g.get());
    EXPECT_EQ(hlsStd[1].Entries, nullptr);
}

TEST_F(Filters, FamilyWithoutItsRequiredFilters) {
    families();
    // Two "None" filters in the low-level standard family: the later counts; no
    // "Butterworth 8P" there: its message, then nothing stays loaded.
    llbStd[1] = named("n.tbl");
    // One family lacking its Butterworth table fails the whole load. The index of the later None
    // table is still published, and every family's entries are freed.
    EXPECT_EQ(CHN(LoadKIVFilters)(g.get()), 0);
    EXPECT_EQ(*static_cast<int32_t *>(Host::find("NullLLBStdFilterIdx")), 1);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_NO_LLB_STD_FTABLE_8PBUT", "Could not find Low Level 100 KHz filter table file <sstdbw8.tbl> for "
                                                "filter type <Butterworth 8P>!") +
                  M("TEXT_NOREQDFILTTABLE", "\n\nThis filter table is required for QEM operation. Please check your "
                                            "QEM resource configuration file to ensure that the filter table is "
                                            "included."));
    EXPECT_EQ(host.notices()[0].type, 257u);
    for (const auto *v : {&llbStd, &llbPwr, &hlsStd, &hlsPwr})
        for (const _filtertable &f : *v) EXPECT_EQ(f.Entries, nullptr);
}

TEST_F(Filters, ChannelFilterChoice) {
    families();
    ASSERT_EQ(CHN(LoadKIVFilters)(g.get()), 1);
    void *stages = nullptr;
    // The master rate picks the family: the power-of-two family has no 1000/200 entry
    // in its low-level table here... both have; tell them apart by the calibration rate.
    float calRate = 0;
    // A master rate of 98304 yields the 102.4 calibration row, while 100000 yields the 100 row.
    EXPECT_EQ(CHN(GetLLBCalFilterParms)(QEM_MAIN_WND, 98304, g.get(), "L1", &calRate, &stages), 1);
    EXPECT_FLOAT_EQ(calRate, 102.4f);
    EXPECT_EQ(CHN(GetHLSCalFilterParms)(QEM_MAIN_WND, 100000, g.get(), "L1", &calRate, &stages), 1);
    EXPECT_FLOAT_EQ(calRate, 100.0f);
    EXPECT_EQ(CHN(GetLLBFilterParms)(QEM_MAIN_WND, 98304, g.get(), "L1", "Butterworth 8P", 1000, 200, &stages), 1);
    EXPECT_EQ(host.notices().size(), 0u);
    // An unknown type name fails with TEXT_FILTERUNDEFINED. A known type with no 1000/201 row
    // fails instead with TEXT_BADFILTERPARMS, which quotes the IniName.
    EXPECT_EQ(CHN(GetLLBFilterParms)(QEM_MAIN_WND, 98304, g.get(), "L1", "Bessel", 1000, 200, &stages), 0);
    EXPECT_EQ(texts().back(), M("TEXT_FILTERUNDEFINED", "Transducer channel <L1> : Filter type <Bessel> is not defined "
                                                        "in any of the filter tables specified in the QEM resource "
                                                        "configuration file."));
    EXPECT_EQ(CHN(GetHLSFilterParms)(QEM_MAIN_WND, 100000, g.get(), "S1", "Butterworth 8P", 1000, 201, &stages), 0);
    EXPECT_EQ(texts().back(), M("TEXT_BADFILTERPARMS", "Transducer channel <S1> : Could not find digital filter "
                                                       "parameters for filter type <Ini b.tbl> at sample rate (1000) "
                                                       "and break frequency (201)."));
    // Returns the break frequency of the default row for the rate in family table 1, or 0 when no
    // row has that rate, as with 500.
    EXPECT_FLOAT_EQ(CHN(ExpModDefBreakFreq)(g.get(), 1, 1000), 200.0f);
    EXPECT_FLOAT_EQ(CHN(ExpModDefBreakFreq)(g.get(), 1, 500), 0.0f);
}

TEST_F(Filters, ExpansionModuleBreakFrequency) {
    families();
    ASSERT_EQ(CHN(LoadKIVFilters)(g.get()), 1);
    Chan *c = add("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S1", "HSS1.c01", "Node1", 1000);
    float bf = 99.95f;
    // A near break frequency is snapped to a row's value, so 99.95 becomes 100. The None filter
    // always forces 0.
    EXPECT_EQ(CHN(ExpModValidFilter)(&c->c, 112, "Butterworth 8P", &bf), 1);
    EXPECT_EQ(bf, 100.0f);
    bf = 55.0f;
    EXPECT_EQ(CHN(ExpModValidFilter)(&c->c, 112, "None", &bf), 1);
    EXPECT_EQ(bf, 0.0f);
    // Invalid: with AutoSetCorrect the default entry; without it an error.
    bf = 300.0f;
    // With AutoSetCorrect on, an invalid 300 is replaced by the default row's 200 and an Auto Set
    // line is logged. With it off, the call returns 0 and logs an error.
    EXPECT_EQ(CHN(ExpModValidFilter)(&c->c, 112, "Butterworth 8P", &bf), 1);
    EXPECT_EQ(bf, 200.0f);
    EXPECT_NE(log.text().find("*** Auto Set 1 [ChanItem_1] [BreakFreq] " +
                              M("TEXT_BREAK_FREQ_INVALID", "The Break Frequency <300 Hz> is invalid!")),
              std::string::npos);
    g->AutoSetCorrect = 0;
    bf = 300.0f;
    EXPECT_EQ(CHN(ExpModValidFilter)(&c->c, 112, "Butterworth 8P", &bf), 0);
    EXPECT_NE(log.text().find("*** Error 1 [ChanItem_1] [BreakFreq]"), std::string::npos);
    EXPECT_EQ(CHN(ExpModValidFilter)(&c->c, 112, "Bessel", &bf), 0);
    EXPECT_NE(log.text().find("[Filter] " + M("TEXT_INVALID_DIG_FILT_TYPE", "Invalid Digital Filter type <Bessel>!")),
              std::string::npos);
    c->c.SampleRate = 3;
    const std::string before = log.text();
    // With no row for rate 3 the call fails before any check that logs, so the log is unchanged.
    EXPECT_EQ(CHN(ExpModValidFilter)(&c->c, 112, "Bessel", &bf), 0); // the rate is not in the list: no entry
    EXPECT_EQ(log.text(), before);
}

// ME prefers a same-type channel on the same node and module (A1) over one on the same node only
// (A2). A2 in turn beats NB, which shares ME's module but not its node. L is never chosen: its
// type differs even though it shares ME's node and module.
TEST_F(Filters, ClosestChannel) {
    Chan *nb = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "NB", "HLB1.c01", "NodeB");
    Chan *a2 = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "A2", "HLB2.c01", "NodeA");
    add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), "L", "HLB1.c02", "NodeA");
    Chan *me = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "ME", "HLB1.c05", "NodeA");
    EXPECT_EQ(CHN(FindCloseChanMode)(&me->c), &a2->c);
    Chan *a1 = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "A1", "HLB1.c03", "NodeA");
    EXPECT_EQ(CHN(FindCloseChanMode)(&me->c), &a1->c);
    snprintf(a2->c.NodeName, sizeof a2->c.NodeName, "NodeC");
    snprintf(a1->c.NodeName, sizeof a1->c.NodeName, "NodeC");
    EXPECT_EQ(CHN(FindCloseChanMode)(&me->c), &a1->c); // the last one on another node
    (void)nb;
}

} // namespace
