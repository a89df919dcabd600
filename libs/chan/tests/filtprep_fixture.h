// The filtered analog kinds against the fake device: the filter tables of an installation
// directory of the test's own, the card device sets and the blocks the types' own
// builders make.
#pragma once

#include <sys/stat.h>

#include "chan_fixture.h"

namespace filtprep {

using namespace chantest;

// Builds a device record as a C string id followed by exactly eight 32-bit words. resize pads a
// short list with zeros and cuts a longer one, so dev("BR1", {0xF}) is cstr("BR1"), then u32(0xF),
// then seven u32(0). The tests put the board's channel mask in the first word.
inline std::string dev(const std::string &id, std::vector<uint32_t> words) {
    words.resize(8, 0);
    std::string s = cstr(id);
    for (uint32_t w : words) s += u32(w);
    return s;
}
// Five floats are written in order: low, high, slope, then the intercept twice. The range word is
// appended only when range is 0 or more, so ablock(-10, 10, 1, 0) is 20 bytes and ablock(lo, hi,
// 1, 0, 0) is 24.
inline std::string ablock(float lo, float hi, float slope, float icpt, int range = -1) {
    std::string b = f32(lo) + f32(hi) + f32(slope) + f32(icpt) + f32(icpt);
    if (range >= 0) b += u32(static_cast<uint32_t>(range));
    return b;
}

class FiltPrep : public ChanTest {
protected:

    // The table and coefficient files must exist under the install path before LoadKIVFilters
    // runs, so the directories and writes come first. The comm object and network come after that
    // call.
    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        // snprintf is bounded by QEM_PATH_LEN, so a temporary path longer than the field is cut
        // short.
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", tmp.c_str());
        mkdir((tmp + "/sfilter").c_str(), 0755);
        mkdir((tmp + "/hsfilter").c_str(), 0755);
        write("hsfilter/one.cof", "1 0 1.0\n1.0\n");
        write("hsfilter/half.cof", "2 0 1.0\n0.5\n0.5\n");
        write("sfilter/n.tbl", "None\n1000 y 0 A 1 B 2 C 3 D 4\n");
        write("sfilter/b.tbl", "Butterworth_8P\n100 n 15 A 1 B 2 C 3 D 4\n1000 y 200 A 1 B 2 C 3 D 4\n"
                               "1000 n 100 E 1 F 2 G 3 H 4\n102.4 n 15 A 1 B 2 C 3 D 4\n");
        write("hsfilter/n.tbl", "None\n1000 y n 0\n");
        write("hsfilter/b.tbl", "Butterworth_8P\n100 n n 15 one.cof 1\n102.4 n n 15 one.cof 1\n"
                                "1000 n n 100 one.cof 1\n1000 y n 200 half.cof -2 one.cof 1\n");
        // All four lists get the same two tables in the same order, n.tbl then b.tbl. The count of
        // 2 set below has to match these pushes.
        for (auto *v : {&llbStd, &llbPwr, &hlsStd, &hlsPwr}) {
            v->push_back(named("n.tbl"));
            v->push_back(named("b.tbl"));
        }
        // g keeps raw pointers into the member vectors. They stay valid only while nothing more is
        // pushed, and the vectors live as long as the fixture.
        g->LLBStdFilters = llbStd.data();
        g->LLBPwrFilters = llbPwr.data();
        g->HLSStdFilters = hlsStd.data();
        g->HLSPwrFilters = hlsPwr.data();
        g->NumLLBStdFilters = g->NumLLBPwrFilters = g->NumHLSStdFilters = g->NumHLSPwrFilters = 2;
        g->UseDefaultLLBCalFilters = 1;
        ASSERT_EQ(CHN(LoadKIVFilters)(g.get()), 1);
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
    }
    // Teardown undoes SetUp in reverse order. The device's failure string is checked only after
    // the test port is cleared, and it must be empty.
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        CHN(DelKIVFilters)(g.get());
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    void write(const std::string &name, const std::string &text) { std::ofstream(tmp + "/" + name) << text; }
    // FileName holds the table file name and IniName the same name with "Ini " in front. Both are
    // cut to their field sizes.
    static _filtertable named(const char *file) {
        _filtertable f{};
        snprintf(f.FileName, sizeof f.FileName, "%s", file);
        snprintf(f.IniName, sizeof f.IniName, "Ini %s", file);
        return f;
    }
    // One filter copy: the device's directory already holds every file.
    void copyHs() {
        device.add(FakeDevice::Script()
                       .open("FileTransfer")
                       .expect(u32(0) + "D" + cstr("\\hsfilter\\"))
                       .send(cstr("half.cof") + cstr("one.cof") + cstr("")));
    }
    // Works like copyHs for \sfilter\. It lists the names A to H, which are the names used in the
    // rows of sfilter/b.tbl.
    void copyS() {
        std::string names;
        for (const char *n : {"A", "B", "C", "D", "E", "F", "G", "H"}) names += cstr(n);
        device.add(
            FakeDevice::Script().open("FileTransfer").expect(u32(0) + "D" + cstr("\\sfilter\\")).send(names + cstr("")));
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    // Adds a channel of type 118 with the filter "Butterworth 8P" and a break frequency that
    // defaults to 200. The failure tests pass 333 here.
    Chan *bridge(const char *id, const char *conn, float breakFreq = 200.0f) {
        Chan *c = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), id, conn, "Node1", 1000);
        snprintf(c->x<_bridgexdcr>()->Filter, sizeof c->x<_bridgexdcr>()->Filter, "Butterworth 8P");
        c->x<_bridgexdcr>()->BreakFreq = breakFreq;
        return c;
    }
    Chan *lolev(const char *id, const char *conn, float rate = 1000.0f, float breakFreq = 200.0f) {
        Chan *c = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), id, conn, "Node1", rate);
        snprintf(c->x<_lolevxdcr>()->Filter, sizeof c->x<_lolevxdcr>()->Filter, "Butterworth 8P");
        c->x<_lolevxdcr>()->BreakFreq = breakFreq;
        return c;
    }
    // Builds a temporary pointer list of the channels' records, fills the set from it, then
    // destroys the list. The caller must still release the set with FreeCardDevLists.
    TSpeKIVCardDevSet set(std::vector<Chan *> list) {
        _ptrList *l = nullptr;
        for (Chan *c : list) PtrListAdd(&l, &c->c);
        TSpeKIVCardDevSet s{};
        CreateCardDevLists(l, &s);
        PtrListDest(&l);
        return s;
    }
    // The block the type's own builder makes for the channel at the rate, with the filter
    // the preparation chooses (the calibration filter in calibration mode).
    std::string xblock(Chan *c, float rate, bool cal) {
        const bool low = c->prefix == "XDMS_LOLEV";
        const char *id = c->c.IDs[0];
        void *sel = nullptr;
        float calRate = 0;
        const char *filter = low ? c->x<_lolevxdcr>()->Filter : c->prefix == "XDMS_BRIDGE" ? c->x<_bridgexdcr>()->Filter
                                                                                            : c->x<_hlssxdcr>()->Filter;
        const float brk = low ? c->x<_lolevxdcr>()->BreakFreq : c->prefix == "XDMS_BRIDGE" ? c->x<_bridgexdcr>()->BreakFreq
                                                                                            : c->x<_hlssxdcr>()->BreakFreq;
        if (cal)
            EXPECT_EQ((low ? CHN(GetLLBCalFilterParms) : CHN(GetHLSCalFilterParms))(QEM_MAIN_WND, 100000, g.get(), id,
                                                                                   &calRate, &sel),
                      1);
        else
            EXPECT_EQ((low ? CHN(GetLLBFilterParms) : CHN(GetHLSFilterParms))(QEM_MAIN_WND, 100000, g.get(), id, filter,
                                                                             c->c.SampleRate, brk, &sel),
                      1);
        // Zero-filled buffers of the builders' sizes: 152 bytes for low level, 440 for bridge and
        // 448 for the rest.
        std::string b(low ? 152 : c->prefix == "XDMS_BRIDGE" ? 440 : 448, '\0');
        if (low)
            CHN(LoLevXdcrConstruct)(&c->c, c->rec.data(), rate, sel, b.data());
        else if (c->prefix == "XDMS_BRIDGE")
            CHN(BridgeXdcrConstruct)(&c->c, c->rec.data(), 100000, rate, sel, b.data());
        else
            CHN(HlssXdcrConstruct)(&c->c, c->rec.data(), 100000, rate, sel, b.data());
        return b;
    }
    size_t sessionsOf(const std::string &app) const {
        size_t n = 0;
        // A session counts once if its received bytes contain the name anywhere, however many
        // times it appears.
        for (const auto &s : device.sessions()) n += s.received.find(app) != std::string::npos ? 1 : 0;
        return n;
    }

    // device must be declared before clock, because clock is built with device's address.
    FakeDevice device;
    SteppedClock clock{&device};
    std::vector<_filtertable> llbStd, llbPwr, hlsStd, hlsPwr;
};

} // namespace filtprep
