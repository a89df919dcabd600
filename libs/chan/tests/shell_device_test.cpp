// The batch lines the transducer library writes, after the channel list's prelude, run
// through the device's setup shell: each channel's profile holds the values, a channel
// whose ID the shell would misread gets no line, and every transducer type name the
// library compares is a module the device knows.
#include <gtest/gtest.h>

#include <regex.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "applcatn/node.h"
#include "applcatn/shell.h"
#include "applcatn/slots.h"
#include "modules/setups.h"
#include "modules/registry.h"
#include "qem_hardmods.h"
#include "qemlists.h"
#include "qemchan.h"
#include "qemhost.h"
#include "vesk/testing/qem_item_fixture.h"
#include "vesk/testing/run_fixture.h"

namespace {

using qemhost::Host;
// Looks a function up in the host by the stringified name and types it from the same-named global
// declaration, so every call through it is checked against that prototype.
#define CHN(name) Host::function<decltype(&::name)>(#name)

// One high-level channel whose pointers lead back into itself: c.Prefix into prefix, c.XdcrRec to
// x, c.IDs to ids, and ids[0] to id. A Chan must therefore never be copied or moved once chan()
// has wired it, which is why the fixture holds each one through a unique_ptr.
struct Chan {
    _genchan c{};
    _hilevxdcr x{};
    std::string prefix;
    char id[QEM_ITEM_ID_SIZE] = {};
    char *ids[1] = {id};
};

// Each test gets a fresh shell registry, the three libraries loaded with their messages and
// recording hooks, and one shared global with its key strings assigned. TearDown undoes the shell
// part in the reverse order.
class ShellBatch : public run_test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Set before any line runs so MODULE_address and the setups resolve through the module
        // registry; TearDown clears it again.
        shell_set_registry(&module_shell_registry);
        node_reset_count();
        std::string error;
        // A failed load stops the test here and prints the loader's error text.
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, KIVMSTACK_PATH, QEMMSCHN_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_TRUE(host.loadMessages(QEMMSCHN_MESSAGE_FILE));
        ASSERT_TRUE(host.installRecordingHooks());
        g = std::make_unique<TSharedGlobal>();
        // Runs on the new global before any channel is built, because chan() and each Init hand
        // this same global to the library.
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g.get());
        g->MasterSampleRate = 100000;
    }
    void TearDown() override {
        // Drops the profiles the batch run created, so the next test's lookups start empty.
        shell_release_profiles();
        node_reset_count();
        shell_set_registry(nullptr);
        LoggedTest::TearDown();
    }

    // Builds one channel and keeps it in chans. The returned pointer stays valid for the whole
    // test because a growing vector moves only the unique_ptr, never the Chan.
    Chan *chan(const char *prefix, const char *id, float slope, float intercept) {
        auto ch = std::make_unique<Chan>();
        ch->prefix = prefix;
        ch->c.Prefix = ch->prefix.data();
        ch->c.XdcrRec = &ch->x;
        ch->c.Shared = g.get();
        // The ID, connector, date, rate and calibration are all set after this call, so those
        // values, not whatever Init leaves, are the ones BatchKIV later writes.
        CHN(GenXdcrInit)(&ch->c, 101, &ch->x.Gen);
        // snprintf cuts an over-long ID to QEM_ITEM_ID_SIZE - 1 characters and always terminates
        // it.
        snprintf(ch->id, sizeof ch->id, "%s", id);
        ch->c.NumIDs = 1;
        ch->c.IDs = ch->ids;
        snprintf(ch->c.ConnID, sizeof ch->c.ConnID, "HLB1.c01");
        snprintf(ch->c.CalDate, sizeof ch->c.CalDate, "01/02/26");
        ch->c.SampleRate = 100;
        ch->c.FSMax = 10;
        // BatchKIV scales the slope and leaves the intercept alone. With slope 2.5 and slopeFactor
        // 2 the profile gets CalSlope 5, while -0.125 stays -0.125.
        ch->x.Gen.CalSlope = slope;
        ch->x.Gen.CalIntercept = intercept;
        chans.push_back(std::move(ch));
        return chans.back().get();
    }

    // The channel list's block around the library's lines, as the test library writes it.
    std::string script(float slopeFactor) {
        qemtest::MemFile f;
        // The engine profile is created first so every later %engine.0 key has a target.
        fputs("SHL_rem *** Engine ***\nSHL_set engine.0 (PROF_create)\n", f.file());
        int dev = 0;
        for (auto &ch : chans) {
            const char *id = ch->id;
            fprintf(f.file(), "\nSHL_rem *** Chanmode ***\n");
            // The prelude's own lines need a plain ID too: a refused one gives no block.
            const bool plain = Host::function<int (*)(const char *, int)>("ValidIDName")(id, 0) != 0;
            // BatchKIV writes through the shared global's BatchFile. It is pointed at the memory
            // file only for this one call and cleared at once, so the global never keeps a FILE*
            // that dies with f.
            g->BatchFile = f.file();
            const int wrote = CHN(GenXdcrBatchKIV)(&ch->c, &ch->x.Gen, slopeFactor);
            g->BatchFile = nullptr;
            EXPECT_EQ(wrote, plain ? 1 : 0) << id;
            // A refused ID gets no onode, no Dev entry and no device number, so numbering stays
            // contiguous. With H1, "a b", "x(1)" and L_2, H1 becomes Dev0, L_2 becomes Dev1 and
            // NumDevices is 2.
            if (!plain)
                continue;
            // The block is stored, not written. %1 stands for the ID, and withPrelude splices the
            // block in after this channel's mark, so script's text is incomplete until it passes
            // through withPrelude.
            std::string block;
            block += "SHL_set ch_%1 (PROF_create)\n";
            block += "PROF_set %ch_%1 NumIDs 1\nPROF_set %ch_%1 ID.0 %1\nPROF_set %ch_%1 Connector HLB1\n";
            block += "PROF_set %ch_%1 Description \"x\"\nPROF_set %ch_%1 SampleRate 100\n";
            prelude.push_back(block);
            fprintf(f.file(), "PROF_set %%ch_%s onode.0 (LINX_create)\nPROF_set %%ch_%s odtype.0 32\n", id, id);
            // The device's init handle comes from resolving the channel's module prefix; the test
            // later checks the value is a hex handle.
            fprintf(f.file(), "PROF_set %%engine.0 Dev%dInit (MODULE_address %s)\n", dev, ch->prefix.c_str());
            fprintf(f.file(), "PROF_set %%engine.0 Dev%dProfile %%ch_%s\n", dev, id);
            ++dev;
        }
        // dev counts only the accepted channels, so NumDevices matches the Dev entries written
        // above.
        fprintf(f.file(), "PROF_set %%engine.0 NumDevices %d\nPROF_set %%engine.0 NumModules 0\n", dev);
        // LINX_setup comes last, after every engine key it reads has been set.
        fputs("PROF_set %engine.0 PipeFrameSize_5x 0\nLINX_setup %engine.0\n", f.file());
        return f.text();
    }

    // The profile creation and prelude go before each channel's library lines: each
    // "SHL_rem *** Chanmode ***" is followed by its block.
    std::string withPrelude(const std::string &text) {
        std::string out;
        size_t at = 0, block = 0;
        const std::string mark = "SHL_rem *** Chanmode ***\n";
        for (auto &ch : chans) {
            const size_t m = text.find(mark, at);
            // With fewer marks than channels the loop stops, and everything left is copied after
            // it.
            if (m == std::string::npos)
                break;
            out += text.substr(at, m + mark.size() - at);
            at = m + mark.size();
            // This repeats script's ValidIDName test; the two must agree or blocks would land
            // under the wrong channels. block < prelude.size() stops any read past the stored
            // blocks.
            if (Host::function<int (*)(const char *, int)>("ValidIDName")(ch->id, 0) && block < prelude.size()) {
                std::string b = prelude[block++];
                for (size_t p; (p = b.find("%1")) != std::string::npos;)
                    b.replace(p, 2, ch->id);
                out += b;
            }
        }
        // The tail: the last channel's library lines and the engine lines.
        out += text.substr(at);
        // The desktop hands the script over with Windows line ends.
        std::string crlf;
        // Every newline, including those inside the spliced blocks, becomes a CR-LF pair, so
        // "a\nb" becomes "a\r\nb".
        for (char c : out) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        return crlf;
    }

    // True only for "0x" followed by one or more uppercase hex digits. "0x1A2B" passes, while
    // "0x1a", "1A" and a null pointer do not. The pattern is compiled and freed on every call.
    static bool isHandle(const char *s) {
        regex_t re;
        regcomp(&re, "^0x[0-9A-F]+$", REG_EXTENDED | REG_NOSUB);
        const bool ok = s != nullptr && regexec(&re, s, 0, nullptr, 0) == 0;
        regfree(&re);
        return ok;
    }

    // Members are destroyed in reverse order, so chans goes before g, whose address every channel
    // holds, and host goes last.
    Host host;
    std::unique_ptr<TSharedGlobal> g;
    std::vector<std::unique_ptr<Chan>> chans;
    std::vector<std::string> prelude;
};

TEST_F(ShellBatch, ProfilesHoldTheCalibration) {
    chan("XDMS_HILEV", "H1", 2.5f, -0.125f);
    chan("XDMS_HILEV", "a b", 1, 1);  // refused: no line
    chan("XDMS_HILEV", "x(1)", 1, 1); // refused
    chan("XDMS_LOLEV", "L_2", 1e-6f, 1000);
    const std::string text = withPrelude(script(2.0f));
    // The refused IDs appear nowhere in the text: script skips them before writing any line that
    // would name them.
    EXPECT_EQ(text.find("a b"), std::string::npos);
    EXPECT_EQ(text.find("x(1)"), std::string::npos);
    // Stores the text under the device path that shell_run_batch reads.
    ASSERT_NE(add_file("\\batch\\chan.bat", text), nullptr);
    // On failure the shell log and the whole script are printed, to show which line stopped the
    // run.
    ASSERT_EQ(shell_run_batch("\\batch\\chan.bat"), 1) << new_log() << text;
    EXPECT_TRUE(nothing_reported()) << new_log();
    Profile *e = shell_engine_profile();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(prof_get(e, "NumDevices"), "2");
    // The profiles are reached through the engine's Dev entries, which also checks that the
    // refused channels left no gap.
    Profile *h1 = shell_lookup_profile(prof_get(e, "Dev0Profile"));
    Profile *l2 = shell_lookup_profile(prof_get(e, "Dev1Profile"));
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(l2, nullptr);
    EXPECT_STREQ(prof_get(h1, "CalSlope"), "5");
    EXPECT_STREQ(prof_get(h1, "CalIntercept"), "-0.125");
    // 1e-6 times the factor 2 is stored as "2e-06", and the intercept 1000 is unchanged.
    EXPECT_STREQ(prof_get(l2, "CalSlope"), "2e-06");
    EXPECT_STREQ(prof_get(l2, "CalIntercept"), "1000");
    EXPECT_TRUE(isHandle(prof_get(e, "Dev1Init")));
}

// Every name is loaded and run as one line inside a single begin/end script session; each result
// must be a hex handle.
TEST_F(ShellBatch, EveryComparedTypeNameIsADeviceModule) {
    // The transducer type names the core compares (scheme codes, peers, interrupt rates,
    // card device sets) must be modules the device's shell resolves.
    const char *names[] = {"XDMS_HILEV", "XDMS_HLSS", "XDMS_LOLEV", "XDMS_CATPCM", "XDMS_BRIDGE", "XDMS_DIGPC",
                           "XDMS_DIGBWI", "XDMS_DIOPC", "XDMS_DIOBWI", "XDMS_UDBIN", "XDMS_ISOTC", "XDMS_STDTC",
                           "XDMS_VBUS", "XDMS_MPBSER", "XDMS_CATECM", "XDMS_DIOGPS", "XDMS_DIOVBB"};
    ASSERT_EQ(shell_begin_script(), 1);
    for (const char *n : names) {
        SCOPED_TRACE(n);
        ASSERT_EQ(shell_load_line((std::string("MODULE_address ") + n).c_str()), 1);
        // Zeroed so the result is a terminated string even where the shell writes less than the
        // whole buffer.
        char result[SHELL_BUF_SIZE] = {};
        ASSERT_EQ(shell_execute_line(result), 1) << new_log();
        EXPECT_TRUE(isHandle(result)) << result;
    }
    shell_end_script();
    EXPECT_TRUE(nothing_reported()) << new_log();
}

} // namespace

namespace {

// One channel of each of the bridge, counter, low-level, bit-wise, smart-module, high-level
// and universal digital types, its lines as its own BatchKIV writes them between the
// channel list's prelude and the engine's set-up.
TEST_F(ShellBatch, TypeLinesSetUpTheirProfiles) {
    // Each entry gives the module prefix, the ID, the connector and the profile keys expected
    // after the run, with their string values.
    const struct {
        const char *prefix, *id, *conn;
        std::vector<std::pair<const char *, const char *>> expect;
    } types[] = {
        {"XDMS_BRIDGE", "BR1", "BRG1.c03", {{"DeviceID", "2"}, {"CalSlope", "2"}}},
        {"XDMS_DIGPC", "PC1", "MPB1.c02", {{"SubDevID", "8"}, {"XdcrMode", "2"}}},
        {"XDMS_DIOPC", "PC2", "DIO1.bpc3", {{"BankIndex", "1"}, {"SubDevID", "16"}}},
        {"XDMS_LOLEV", "LL1", "LLB1.c02", {{"DeviceID", "5"}}},
        {"XDMS_DIGBWI", "BW1", "MPB1.bwi", {{"Decimate", "1000"}, {"Bit.0", "0"}}},
        {"XDMS_DIOBWI", "BW2", "DIO1.cbwi", {{"BankIndex", "2"}, {"Decimate", "1000"}}},
        {"XDMS_HLSS", "SS1", "HSS1.c16", {{"DeviceID", "15"}, {"CalIntercept", "-1"}}},
        {"XDMS_ISOTC", "TC1", "ITB1.t03", {{"DeviceID", "2"}, {"CalSlope", "2"}}},
        {"XDMS_STDTC", "TC2", "TCB1.b03", {{"DeviceID", "18"}, {"CalIntercept", "-1"}}},
        {"XDMS_HILEV", "HL1", "HLB1.c16", {{"DeviceID", "15"}, {"CalSlope", "2"}}},
        {"XDMS_UDBIN", "UD1", "UDB1.di03B", {{"BankIndex", "2"}, {"DevArrIdx", "1"}, {"SubDevID", "1"}, {"XdcrMode", "3"}}},
        {"XDMS_UDBIN", "UD2", "UDB1.qd16", {{"BankIndex", "15"}, {"DevArrIdx", "3"}, {"SubDevID", "0"}}},
    };
    qemtest::MemFile f;
    fputs("SHL_rem *** Engine ***\nSHL_set engine.0 (PROF_create)\n", f.file());
    std::vector<_genchan *> made;
    int dev = 0;
    for (const auto &t : types) {
        // Zeroed before Init. Init supplies XdcrRec, which is read below without ever being set
        // here.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        std::string prefix = t.prefix;
        c->Shared = g.get();
        ASSERT_EQ(Host::function<int32_t (*)(_genchan *)>((prefix + "Init").c_str())(c), 1);
        c->NumIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", t.id);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", t.conn);
        snprintf(c->CalDate, sizeof c->CalDate, "01/02/26");
        c->SampleRate = 100;
        // The code treats the start of every type's record as its generic block, and sets CalSlope
        // 2 and CalIntercept -1 there for all types.
        auto *gen = static_cast<_genxdcr *>(c->XdcrRec);
        gen->CalSlope = 2;
        gen->CalIntercept = -1;
        // ExcitProportional is cleared for the bridge only.
        if (prefix == "XDMS_BRIDGE")
            static_cast<_bridgexdcr *>(c->XdcrRec)->ExcitProportional = 0;
        made.push_back(c);
        // This script writes the profile creation and ID lines straight before BatchKIV, with
        // plain newlines, instead of going through withPrelude.
        fprintf(f.file(), "\nSHL_rem *** Chanmode ***\nSHL_set ch_%s (PROF_create)\n", t.id);
        fprintf(f.file(), "PROF_set %%ch_%s NumIDs 1\nPROF_set %%ch_%s ID.0 %s\n", t.id, t.id, t.id);
        g->BatchFile = f.file();
        // This type's own BatchKIV takes only the channel and must return 1.
        EXPECT_EQ(Host::function<int32_t (*)(_genchan *)>((prefix + "BatchKIV").c_str())(c), 1) << prefix;
        g->BatchFile = nullptr;
        fprintf(f.file(), "PROF_set %%ch_%s onode.0 (LINX_create)\nPROF_set %%ch_%s odtype.0 32\n", t.id, t.id);
        fprintf(f.file(), "PROF_set %%engine.0 Dev%dInit (MODULE_address %s)\n", dev, t.prefix);
        fprintf(f.file(), "PROF_set %%engine.0 Dev%dProfile %%ch_%s\n", dev, t.id);
        ++dev;
    }
    fprintf(f.file(), "PROF_set %%engine.0 NumDevices %d\nPROF_set %%engine.0 NumModules 0\n", dev);
    fputs("PROF_set %engine.0 PipeFrameSize_5x 0\nLINX_setup %engine.0\n", f.file());
    const std::string text = f.text();
    ASSERT_NE(add_file("\\batch\\types.bat", text), nullptr);
    ASSERT_EQ(shell_run_batch("\\batch\\types.bat"), 1) << new_log() << text;
    EXPECT_TRUE(nothing_reported()) << new_log();
    Profile *e = shell_engine_profile();
    ASSERT_NE(e, nullptr);
    // The Dev entries follow the order of types, so Dev i is compared with types[i]'s expected
    // keys.
    for (int i = 0; i < dev; ++i) {
        SCOPED_TRACE(types[i].prefix);
        Profile *p = shell_lookup_profile(prof_get(e, ("Dev" + std::to_string(i) + "Profile").c_str()));
        ASSERT_NE(p, nullptr);
        for (const auto &[key, value] : types[i].expect)
            EXPECT_STREQ(prof_get(p, key), value) << key;
    }
    // Each channel is destroyed by its own type's Destroy before its calloc'd memory is freed.
    for (size_t i = 0; i < made.size(); ++i) {
        Host::function<int32_t (*)(_genchan *)>((std::string(types[i].prefix) + "Destroy").c_str())(made[i]);
        free(made[i]);
    }
}

} // namespace

// ---- the simulated channels: their lines read by a run start ----

#include <math.h>

#include <deque>
#include <fstream>

#include "applcatn/frame.h"
#include "qemprofile.h"
#include "vesk/testing/test_run_fixture.h"

namespace {

// What each recording module received from its one input: the sample bytes of every
// frame.
struct SimTap {
    // Bytes per sample. simrec_setup sets it to 4 for sample type 32 and to 1 otherwise.
    uint32_t width = 1;
    std::vector<std::vector<uint8_t>> frames;
    // Joins all frames and reads them in 4-byte steps. A trailing group shorter than 4 bytes is
    // dropped, so a 10-byte frame yields 2 floats.
    std::vector<float> floats() const
    {
        std::vector<float> out;
        for (const auto &f : frames)
            for (size_t i = 0; i + 4 <= f.size(); i += 4) {
                float v = 0;
                memcpy(&v, &f[i], 4);
                out.push_back(v);
            }
        return out;
    }
};
// A deque, so emplace_back never moves taps whose addresses are already stored in module slots'
// state. SetUp clears it for each test.
std::deque<SimTap> g_taps;

// Drains the work list until list_pop returns null. Each frame's count times width bytes are
// copied before the frame is freed.
void simrec_process(void *state, List *work)
{
    auto *tap = static_cast<SimTap *>(state);
    while (auto *f = static_cast<DataFrame *>(list_pop(work))) {
        const auto *b = static_cast<const uint8_t *>(f->samples);
        tap->frames.emplace_back(b, b + static_cast<size_t>(f->count) * tap->width);
        frame_free(f);
    }
}
void simrec_finish(void *) {}
// Reads the recorder profile's inode.0 as a node number, takes that node's sample type for the
// width, subscribes the slot to it and installs the tap as the slot's state.
void simrec_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    SimTap &tap = g_taps.emplace_back();
    DataNode *n = node_get(atol(prof_get(p, "inode.0")), 0);
    tap.width = n->sample_type == 32 ? 4 : 1;
    frame_subscribe(m, n);
    m->state = &tap;
    m->process = simrec_process;
    m->finish = simrec_finish;
}

class SimRun : public run_test::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        g_taps.clear();
        // Registered before any batch runs, so "Mod<i>Init SIMREC" finds simrec_setup. TearDown
        // removes it again.
        Test_register_setup("SIMREC", simrec_setup);
        std::string error;
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, KIVMSTACK_PATH, QEMMSCHN_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_TRUE(host.loadMessages(QEMMSCHN_MESSAGE_FILE));
        ASSERT_TRUE(host.installRecordingHooks());
        g = std::make_unique<TSharedGlobal>();
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g.get());
        g->MasterSampleRate = 100000;
    }
    void TearDown() override
    {
        // Each channel is destroyed through the Destroy of the prefix it was made with, then its
        // calloc'd memory is freed.
        for (auto &[prefix, c] : made) {
            Host::function<int32_t (*)(_genchan *)>((prefix + "Destroy").c_str())(c);
            free(c);
        }
        Test_register_setup("SIMREC", nullptr);
        RunTest::TearDown();
    }
    // A channel of the type loaded from its keys as a setup file gives them.
    _genchan *load(const std::string &prefix, const char *id, float rate, const std::string &keys)
    {
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->Shared = g.get();
        // Points at the fixture's "ChanItem_1", which matches the section header written into the
        // file below.
        c->Section = section;
        Host::function<int32_t (*)(_genchan *)>((prefix + "Init").c_str())(c);
        c->NumIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        c->SampleRate = rate;
        c->FSMin = -10;
        c->FSMax = 10;
        made.emplace_back(prefix, c);
        // mkdtemp replaces the XXXXXX in dir itself, giving a new directory for each load.
        char dir[] = "/tmp/simrunXXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/in.qem";
        { std::ofstream(path) << "[ChanItem_1]\n" << keys; }
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 4, &state), 1);
        EXPECT_EQ(Host::function<int32_t (*)(_genchan *, TQEMReadProfileState *, int32_t)>((prefix + "Load").c_str())(
                      c, state, 1),
                  1);
        // The profiler is released before its file is deleted. The directory is removed last, once
        // its only file is gone.
        DestroyQEMReadProfiler(state);
        unlink(path.c_str());
        rmdir(dir);
        return c;
    }
    // The channel list's block for each channel around the library's own lines, as the
    // test library writes it, then a recorder of every channel and the engine.
    std::vector<std::string> script()
    {
        qemtest::MemFile f;
        fputs("SHL_set engine.0 (PROF_create)\n", f.file());
        int dev = 0;
        for (auto &[prefix, c] : made) {
            const char *id = c->IDs[0];
            fprintf(f.file(), "SHL_set ch_%s (PROF_create)\nPROF_set %%ch_%s NumIDs 1\nPROF_set %%ch_%s ID.0 %s\n",
                    id, id, id, id);
            fprintf(f.file(), "PROF_set %%ch_%s SampleRate %g\nPROF_set %%ch_%s FSMin -10\nPROF_set %%ch_%s FSMax 10\n",
                    id, static_cast<double>(c->SampleRate), id, id);
            g->BatchFile = f.file();
            EXPECT_EQ(Host::function<int32_t (*)(_genchan *)>((prefix + "BatchKIV").c_str())(c), 1) << prefix;
            g->BatchFile = nullptr;
            fprintf(f.file(), "PROF_set %%ch_%s onode.0 (LINX_create)\nPROF_set %%ch_%s odtype.0 %d\n", id, id,
                    c->ChanDataType);
            fprintf(f.file(), "PROF_set %%engine.0 Dev%dInit (MODULE_address %s)\n", dev, prefix.c_str());
            fprintf(f.file(), "PROF_set %%engine.0 Dev%dProfile %%ch_%s\n", dev, id);
            ++dev;
        }
        std::vector<std::string> lines;
        std::string text = f.text();
        // Splits at each newline and drops the newline itself.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        for (int i = 0; i < dev; ++i) {
            const std::string r = "r" + std::to_string(i), n = std::to_string(i);
            // Recorder r<i> reads its channel's onode.0 through PROF_get when the batch runs, so
            // it subscribes to the node that channel's LINX_create made.
            run_test::append(lines, {"SHL_set " + r + " (PROF_create)",
                                     "PROF_set %" + r + " inode.0 (PROF_get %ch_" + made[static_cast<size_t>(i)].second->IDs[0] +
                                         " onode.0)",
                                     "PROF_set %" + r + " DataStorage 0", "PROF_set %engine.0 Mod" + n + "Init SIMREC",
                                     "PROF_set %engine.0 Mod" + n + "Profile %" + r});
        }
        // Engine lines for dev devices and dev recorder modules.
        run_test::append(lines, run_test::engine_lines(dev, dev));
        return lines;
    }

    Host host;
    std::unique_ptr<TSharedGlobal> g;
    char section[16] = "ChanItem_1";
    std::vector<std::pair<std::string, _genchan *>> made;
};

TEST_F(SimRun, GeneratorReplayAndMessageRunFromTheLibrarysLines)
{
    // Rate 1000 with a period of 100 samples gives a 10-cycle-per-second sine of amplitude 2
    // around 0.5.
    load("XDSIMFG", "sine", 1000, "FGMode=Sine\nPeriodSamples=100\nScale=2\nOffset=0.5\nCycles=10\n");
    _genchan *fil = load("XDSIMFIL", "replay", 50, "FileName=C:\\data\\accel.dat\nCycles=2\n");
    load("XDSIMMSG", "msg", 0, "MsgType=ASCII\nMsgSize=5\nMsgInterval=0.08\n"); // one per 800 ticks
    _tstrList *files = nullptr;
    int32_t count = 0;
    // FileRef numbers the replay's one file; the batch line then names it fil1.sim, which is why
    // the data is stored under that name.
    ASSERT_EQ(Host::function<int32_t (*)(_genchan *, _tstrList **, int32_t *)>("XDSIMFILFileRef")(fil, &files, &count),
              1);
    EXPECT_EQ(count, 1);
    StrListDest(&files);
    // The test library sends the listed file under its number.
    const std::vector<float> replay = {1.0f, 2.0f, 3.0f};
    // Three raw floats form the replay file's whole contents.
    ASSERT_NE(add_file("\\sim\\fil1.sim",
                       std::string(reinterpret_cast<const char *>(replay.data()), replay.size() * sizeof(float))),
              nullptr);
    batch(script());
    ASSERT_EQ(Test_start(0), 1) << new_log();
    // Three devices, one for each loaded channel.
    ASSERT_EQ(Test_device_count(), 3u);
    // The message node's profile is the channel's, class and all.
    DataNode *node = node_get(2, 0);
    ASSERT_NE(node, nullptr);
    Profile *m = node->profile;
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(prof_get(m, "MsgClass"), "Qem Simulation");

    pass(0);
    pass(800);
    pass(800);
    Test_stop();
    // Two frames of 80 sine samples of period 100; the replay's 4-sample frames.
    ASSERT_EQ(g_taps.size(), 3u);
    // The taps follow the order of the recorders' setups: sine, replay, message.
    const std::vector<float> sine = g_taps[0].floats(), file = g_taps[1].floats();
    ASSERT_EQ(sine.size(), 160u);
    for (size_t i = 0; i < sine.size(); ++i)
        EXPECT_NEAR(sine[i], 2.0f * sinf(6.28318530718f * static_cast<float>(i % 100) / 100.0f) + 0.5f, 1e-4) << i;
    ASSERT_GE(file.size(), 6u);
    // With Cycles=2 the three samples repeat, so the first six are 1, 2, 3, 1, 2, 3.
    EXPECT_EQ(std::vector<float>(file.begin(), file.begin() + 6), (std::vector<float>{1, 2, 3, 1, 2, 3}));
    // One 5-byte message of the ASCII kind a pass.
    ASSERT_EQ(g_taps[2].frames.size(), 2u);
    EXPECT_EQ(g_taps[2].frames[0].size(), 15u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

} // namespace

namespace {

// A virtual parameter channel and a message channel of each bus kind, their lines as
// their own BatchKIV writes them: the device's profiles hold the interface, the message
// class and the baud rate of the interface the channel names.
TEST_F(ShellBatch, VirtualAndMessageLinesSetUpTheirProfiles) {
    // Only CAN gets a Settings value, the baud rate 500000, which the CAN message channel's
    // profile must show.
    _hardinterface j1708{}, can{};
    snprintf(j1708.Name, sizeof j1708.Name, "J1708");
    snprintf(can.Name, sizeof can.Name, "CAN");
    float baud = 500000.0f;
    can.Settings = &baud;
    // The list is built from its tail: second ends it, and first points to second, giving J1708
    // then CAN, which matches NumInterfaces 2.
    _ptrList second{&can, nullptr}, first{&j1708, &second};
    _virtmod mod{};
    mod.NumInterfaces = 2;
    mod.Interfaces = &first;
    _genhard board{};
    char hardPrefix[] = "MS_VBUS";
    board.Prefix = hardPrefix;
    snprintf(board.BoardID, sizeof board.BoardID, "VB1");
    snprintf(board.NodeName, sizeof board.NodeName, "Node1");
    board.ModRec = &mod;
    board.Shared = g.get();
    _genhard *items[] = {&board};
    // The board is the global's only hard item. The global then points at this test's stack until
    // the reset at the end.
    g->HardItems = items;
    g->NumHard = 1;
    const struct {
        const char *prefix, *id, *conn, *iface;
        std::vector<std::pair<const char *, const char *>> expect;
    } types[] = {
        {"XDMS_VBUS", "VB_1", "VB1.v005", "CAN", {{"DeviceID", "4"}, {"CalSlope", "2"}, {"CalIntercept", "-1"}}},
        {"XDMS_CATPCM", "PCM_1", "CP1.v254", "Link", {{"DeviceID", "253"}}},
        {"XDVBUSMSG", "MSG_1", "VB1", "CAN",
         {{"MsgType", "Binary"}, {"MsgClass", "VEHBUS_MSG_CAN"}, {"Connector", "VB1"}, {"Channel", "-1"},
          {"HardInterface", "CAN"}, {"BaudRate", "500000"}}},
        {"XDCATECMMSG", "MSG_2", "CE1.v3", "J1939",
         {{"MsgType", "ASCII"}, {"MsgClass", "CATECM_MSG_CHAN"}, {"Connector", "CE1"}, {"Channel", "2"},
          {"HardInterface", "J1939"}, {"BaudRate", "0"}}},
    };
    qemtest::MemFile f;
    fputs("SHL_rem *** Engine ***\nSHL_set engine.0 (PROF_create)\n", f.file());
    std::vector<_genchan *> made;
    int dev = 0;
    for (const auto &t : types) {
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        const std::string prefix = t.prefix;
        c->Shared = g.get();
        ASSERT_EQ(Host::function<int32_t (*)(_genchan *)>((prefix + "Init").c_str())(c), 1);
        c->NumIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", t.id);
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", t.conn);
        // Both records begin with their interface name when they have no generic block.
        if (prefix.rfind("XDMS_", 0) == 0) {
            auto *r = static_cast<_genvirtxdcr *>(c->XdcrRec);
            snprintf(r->HardInterface, sizeof r->HardInterface, "%s", t.iface);
            snprintf(c->CalDate, sizeof c->CalDate, "01/02/26");
            r->Gen.CalSlope = 2;
            r->Gen.CalIntercept = -1;
        } else {
            snprintf(static_cast<char *>(c->XdcrRec), 16, "%s", t.iface);
        }
        made.push_back(c);
        fprintf(f.file(), "\nSHL_rem *** Chanmode ***\nSHL_set ch_%s (PROF_create)\n", t.id);
        fprintf(f.file(), "PROF_set %%ch_%s NumIDs 1\nPROF_set %%ch_%s ID.0 %s\n", t.id, t.id, t.id);
        g->BatchFile = f.file();
        EXPECT_EQ(Host::function<int32_t (*)(_genchan *)>((prefix + "BatchKIV").c_str())(c), 1) << prefix;
        g->BatchFile = nullptr;
        fprintf(f.file(), "PROF_set %%ch_%s onode.0 (LINX_create)\nPROF_set %%ch_%s odtype.0 %d\n", t.id, t.id,
                c->ChanDataType);
        fprintf(f.file(), "PROF_set %%engine.0 Dev%dInit (MODULE_address %s)\n", dev, t.prefix);
        fprintf(f.file(), "PROF_set %%engine.0 Dev%dProfile %%ch_%s\n", dev, t.id);
        ++dev;
    }
    fprintf(f.file(), "PROF_set %%engine.0 NumDevices %d\nPROF_set %%engine.0 NumModules 0\n", dev);
    fputs("PROF_set %engine.0 PipeFrameSize_5x 0\nLINX_setup %engine.0\n", f.file());
    const std::string text = f.text();
    ASSERT_NE(add_file("\\batch\\virt.bat", text), nullptr);
    ASSERT_EQ(shell_run_batch("\\batch\\virt.bat"), 1) << new_log() << text;
    EXPECT_TRUE(nothing_reported()) << new_log();
    Profile *e = shell_engine_profile();
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < dev; ++i) {
        SCOPED_TRACE(types[i].prefix);
        Profile *p = shell_lookup_profile(prof_get(e, ("Dev" + std::to_string(i) + "Profile").c_str()));
        ASSERT_NE(p, nullptr);
        for (const auto &[key, value] : types[i].expect)
            EXPECT_STREQ(prof_get(p, key), value) << key;
        // Every Dev init, the message modules' included, must resolve to a hex handle.
        EXPECT_TRUE(isHandle(prof_get(e, ("Dev" + std::to_string(i) + "Init").c_str())));
    }
    // The bus message device takes the message channel's profile as its set-up.
    ASSERT_EQ(node_table_create(), 1);
    // Entries 2 and 3 are the two message channels; each one's profile is handed to
    // setup_XDVBUSMSG.
    for (int i : {2, 3}) {
        SCOPED_TRACE(types[i].prefix);
        DeviceSlot slot{};
        // The slot points at itself before the setup runs.
        slot.self = &slot;
        setup_XDVBUSMSG(&slot, shell_lookup_profile(prof_get(e, ("Dev" + std::to_string(i) + "Profile").c_str())));
        EXPECT_NE(slot.state, nullptr);
        EXPECT_TRUE(nothing_reported()) << new_log();
        // State is released only when the setup supplied both a free function and a state.
        if (slot.free != nullptr && slot.state != nullptr)
            slot.free(slot.state);
    }
    node_table_free();
    for (size_t i = 0; i < made.size(); ++i) {
        Host::function<int32_t (*)(_genchan *)>((std::string(types[i].prefix) + "Destroy").c_str())(made[i]);
        free(made[i]);
    }
    // Cleared so the shared global keeps no pointer to this test's locals.
    g->HardItems = nullptr;
    g->NumHard = 0;
}

} // namespace
