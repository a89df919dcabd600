// The main job's driver (see linkjob.h).
#include "linkjob.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <sstream>

#include "linkclient.h"
#include "vesk/testing/fgen.h"
#include "vesk/testing/run_program.h"

namespace vesk::linkjob {

namespace {

using namespace vesk::linkclient;

// File names on the device: the short setup name and the data set's name.
const char kShort[] = "demo";
// put_text copies at most 255 bytes of this name into the 256-byte RP_LONG_NAME field, so a longer
// name would be cut short there.
const char kLongName[] = "Main job: two generators into a time history";

// RunParms fields the driver fills (byte offsets of the 456-byte block).
enum : size_t {
    // Offsets are bytes into the block that cp.run_parms() returns. The text fields run from one
    // offset to the next: long name 48..304 (256 bytes), short name 304..316 (12), data name
    // 316..328 (12), description 328..392 (64).
    RP_SYNC_MODE = 0,
    // The run number is written as two bytes, low byte first, by start().
    RP_RUN_NUMBER = 40,
    RP_LONG_NAME = 48,
    RP_SHORT_NAME = 304,
    RP_DATA_NAME = 316,
    RP_DESCRIPTION = 328,
    RP_PREVIEW = 440
};

// RunRequest words.
enum : size_t { RQ_INITIALISE = 1, RQ_PREVIEW = 2, RQ_RUN = 3 };

// The channels: ID, node number (handed out in the batch script's order), generator.
struct Chan {
    // id is the channel ID used in the setup, the batch script and as the key of Result::captured
    // and Result::extremes.
    const char *id;
    // plot() passes node to RealTimePlot::track, start_capture and read_capture.
    uint32_t node;
    // generator_value treats exactly "Sine" as a sine; any other text goes to fgen_value as the
    // non-sine generator.
    const char *mode;
    float scale, offset;
    // period is the generator's cycle in samples: plot() scans one period for the expected
    // extremes, and check_sequence() tries each phase below it.
    uint32_t period;
};
// The server test expects extremes of -1 and 3 for "a" (scale 2, offset 1) and -2.5 and 3.5 for
// "b" (scale 3, offset 0.5).
const Chan kChans[] = {{"a", 0, "Sine", 2.0f, 1.0f, 8}, {"b", 1, "Square", 3.0f, 0.5f, 4}};

// The node of the data mode that belongs to another unit of the setup.
const char kOtherNode[] = "192.0.2.7";

// The setup; with a node, the unit's processor board (slot and serial) in the hardware list,
// its items on the node, and another unit's channel and data mode beside them.
std::string setup_text(const std::string &node = {}, const std::string &board = {}, const std::string &serial = {})
{
    // With no node, no item gets a NodeName line, and neither the third channel, TH2 nor the
    // hardware item is written.
    const std::string on = node.empty() ? std::string() : "NodeName=" + node + "\n";
    std::string s;
    int n = 1;
    for (const Chan &c : kChans) {
        // Items are numbered from 1 in kChans order, so "a" is ChanItem_1 and "b" is ChanItem_2,
        // and n is 3 after the loop.
        s += "[ChanItem_" + std::to_string(n++) + "]\nID_1=" + std::string(c.id) + "\n" + on +
             "ChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n";
    }
    // Channel "c" and its data mode TH2 sit on kOtherNode, so a device that finds its own node
    // must leave them out of its Yub file.
    if (!node.empty())
        s += "[ChanItem_" + std::to_string(n) + "]\nID_1=c\nNodeName=" + kOtherNode +
             "\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n";
    s += "[DataItem_TH1]\nID=TH1\n" + on + "Prefix=MS_TIMHIS\nInputCh_1=a\nInputCh_2=b\nDataType=Float32\n";
    if (!node.empty()) {
        s += std::string("[DataItem_TH2]\nID=TH2\nNodeName=") + kOtherNode +
             "\nPrefix=MS_TIMHIS\nInputCh_1=c\nDataType=Float32\n";
        // board and serial come from processor_board(); with them empty, the item still gets empty
        // ID= and SN= lines.
        s += "[HardItem_1]\nPrefix=MS_MPB\nNodeName=" + node + "\nID=" + board + "\nSN=" + serial + "\n";
    }
    return s;
}

// %g prints the shortest usual form: 2.0f gives "2" and 0.5f gives "0.5". Both the batch text and
// the failure messages use this form.
std::string fmt_float(float v)
{
    char b[32];
    snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

// Each generator becomes a profile, attached to engine.0 as Dev<n>, with n counting from 0 in
// kChans order. The time history th reads the generators' output nodes, so "a" and "b" must be
// created before it.
std::string batch_text(bool track_min_max)
{
    std::vector<std::string> l = {"SHL_rem Main job: two function generators stored by a time history",
                                  "SHL_set engine.0 (PROF_create)"};
    int n = 0;
    for (const Chan &c : kChans) {
        const std::string v = c.id;
        const std::vector<std::string> g = {"SHL_set " + v + " (PROF_create)",
                                            "PROF_set %" + v + " onode.0 (LINX_create)",
                                            "PROF_set %" + v + " odtype.0 32",
                                            "PROF_set %" + v + " ID.0 " + v,
                                            "PROF_set %" + v + " SampleRate 1000",
                                            "PROF_set %" + v + " FSMin -10",
                                            "PROF_set %" + v + " FSMax 10",
                                            "PROF_set %" + v + " FGMode " + c.mode,
                                            "PROF_set %" + v + " Scale " + fmt_float(c.scale),
                                            "PROF_set %" + v + " Offset " + fmt_float(c.offset),
                                            "PROF_set %" + v + " PeriodSamples " + std::to_string(c.period),
                                            "PROF_set %" + v + " Drift 0",
                                            "PROF_set %" + v + " Decay 1",
                                            "PROF_set %" + v + " DutyCycle 50",
                                            "PROF_set %" + v + " Cycles 1000000",
                                            "PROF_set %engine.0 Dev" + std::to_string(n) + "Init (MODULE_address XDSIMFG)",
                                            "PROF_set %engine.0 Dev" + std::to_string(n) + "Profile %" + v};
        // n must advance once per channel, so that the DevNInit and DevNProfile pairs stay in step
        // with the NumDevices 2 set below.
        l.insert(l.end(), g.begin(), g.end());
        ++n;
    }
    const std::vector<std::string> t = {"SHL_set th (PROF_create)",
                                        "PROF_set %th ID TH1",
                                        "PROF_set %th NumInputChs 2",
                                        "PROF_set %th inode.0 (PROF_get %a onode.0)",
                                        "PROF_set %th inode.1 (PROF_get %b onode.0)",
                                        "PROF_set %th SampleRate 1000",
                                        "PROF_set %th DataType Float32",
                                        "PROF_set %th HaveTimeChan 0",
                                        "PROF_set %th PCMStorage 0",
                                        "PROF_set %th TriggerMode 0",
                                        std::string("PROF_set %th TrackMinMax ") + (track_min_max ? "1" : "0"),
                                        "PROF_set %th LabelDesc 0",
                                        "PROF_set %th Dim1Label Time",
                                        "PROF_set %th Dim1Units secs",
                                        "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                                        "PROF_set %engine.0 Mod0Profile %th",
                                        "PROF_set %engine.0 NumDevices 2",
                                        "PROF_set %engine.0 NumModules 1",
                                        "PROF_set %engine.0 PipeFrameSize_5x 0",
                                        "LINX_setup %engine.0"};
    // Every line, the last included, ends in CR LF, while setup_text uses bare LF.
    l.insert(l.end(), t.begin(), t.end());
    std::string s;
    for (const std::string &x : l)
        s += x + "\r\n";
    return s;
}

// Writes v low byte first into b[at..at+3]; b must already hold at least at+4 bytes, since
// operator[] does not grow it.
void put_u32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_text(std::string &b, size_t at, size_t field, const std::string &t)
{
    // The whole field is zeroed first, so a shorter new text leaves no bytes of the old one
    // behind.
    std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + field), '\0');
    // At most field-1 bytes are copied, so the last byte stays NUL: "demo" in a 12-byte field
    // becomes 4 letters and 8 zeros. The string's size is unchanged.
    b.replace(at, std::min(t.size(), field - 1), t.substr(0, field - 1));
}

std::string run_request(bool initialise, bool run)
{
    // The request is seven 32-bit words. Preview is always 0 here, so the caller picks only
    // between initialise and run.
    std::string r(28, '\0');
    put_u32(r, 4 * RQ_INITIALISE, initialise ? 1 : 0);
    put_u32(r, 4 * RQ_PREVIEW, 0);
    put_u32(r, 4 * RQ_RUN, run ? 1 : 0);
    return r;
}

class Session {
public:
    // Without Options::out, messages go to null_, a stream nothing reads. o_ and r_ are
    // references, so the Options and Result must outlive the Session.
    Session(const Options &o, Result &r) : o_(o), r_(r), out_(o.out ? *o.out : null_) {}

    void fail(const std::string &why)
    {
        // run() sets Result::ok only from whether errors is empty, so each call here makes the job
        // fail.
        r_.errors.push_back(why);
        out_ << "driver: ERROR " << why << "\n";
    }

    void step()
    {
        // An empty step function makes polls follow each other with no pause or tick between them.
        if (o_.step)
            o_.step();
    }

    // A status read; every error flag the device raised is an error of the job.
    Status status(ControlPanel &cp)
    {
        // The status is returned even when flags are set, so callers such as until() go on
        // checking their condition.
        const Status s = cp.status();
        if (s.error_flags)
            fail("the device raised " + error_flag_names(s.error_flags));
        return s;
    }

    // Polls the status until the condition holds; false after max_polls.
    template <class Cond>
    bool until(ControlPanel &cp, const char *what, Cond cond)
    {
        // Each of at most max_polls tries steps first and then reads. The count printed is i+1, so
        // a condition already true reports "after 1 polls". With max_polls of 0 or less, it fails
        // without reading.
        for (int i = 0; i < o_.max_polls; ++i) {
            step();
            const Status s = status(cp);
            if (cond(s)) {
                out_ << "driver: " << what << " after " << i + 1 << " polls: " << s.summary() << "\n";
                return true;
            }
        }
        fail(std::string("the device did not reach: ") + what);
        return false;
    }

    // The link service thread listens a moment after the server's other ports: retry.
    Connection connect()
    {
        // There are at most max_polls attempts, with a step between them. The last LinkError is
        // rethrown, and run() catches it. Even with max_polls of 0 or less, one attempt is made.
        for (int i = 0;; ++i) {
            try {
                return Connection::tcp(o_.address, o_.port);
            } catch (const LinkError &) {
                if (i + 1 >= o_.max_polls)
                    throw;
            }
            step();
        }
    }

    // The processor board's slot name and serial, as the desktop's hardware query reads
    // them ('Q', then 'H' of the board).
    void processor_board(Connection &c)
    {
        ControlPanel cp(c);
        cp.open();
        c.send(Wire().u8('Q'));
        std::vector<std::string> names;
        // The 'Q' reply is a list of slot names ended by an empty text.
        for (std::string n = c.text(); !n.empty(); n = c.text())
            names.push_back(n);
        c.read(names.size());
        for (const std::string &n : names) {
            // "MPBSer" is the processor board's serial port, not the board.
            if (n.rfind("MPB", 0) != 0 || n.rfind("MPBSer", 0) == 0)
                continue;
            c.send(Wire().u8('H').slot(n));
            const std::string designation = c.text();
            if (designation != "MPBQX01" && designation != "MPBVL01")
                throw LinkError("board " + n + " is a " + designation + ", not a processor board");
            c.text(); // the firmware version
            r_.serial = c.text();
            r_.board = n;
            // These fields are read and thrown away so that the reply is used up before cp.end().
            c.u16(); // the storage drive's three texts follow, mounted or not
            for (int i = 0; i < 3; ++i)
                c.text();
            break;
        }
        cp.end();
        if (r_.board.empty())
            fail("the device reports no processor board: the setup cannot name the unit's node");
        else
            out_ << "driver: the unit " << o_.node_name << " is the device whose processor board " << r_.board
                 << " has the serial " << r_.serial << "\n";
    }

    void upload(Connection &c)
    {
        // This must run before setup_text, which needs r_.board and r_.serial for the hardware
        // item.
        if (!o_.node_name.empty())
            processor_board(c);
        FileTransfer ft(c);
        ft.open_app();
        // Only when both texts are given are they used. If just one is given, both built-in texts
        // are uploaded instead.
        const bool own = !o_.setup.empty() && !o_.batch.empty();
        const std::string setup = own ? o_.setup : setup_text(o_.node_name, r_.board, r_.serial);
        const std::string batch = own ? o_.batch : batch_text(o_.track_min_max);
        const std::string shunt = "Reference shunt values of the main job\r\n";
        // PC card storage on or off; the card copy starts closed and removable.
        std::string config(76, '\0');
        put_u32(config, 0, o_.card ? 1 : 0);
        put_u32(config, 48, 1);
        put_u32(config, 52, 1);
        struct File {
            std::string name;
            // bytes is a reference: it points at the locals above and at o_.files, which all
            // outlive the loop.
            const std::string &bytes;
        };
        // Extra files go first, so a caller's setup or batch can rely on them being on the RAM
        // disk already.
        std::vector<File> files;
        for (const auto &[name, bytes] : o_.files)
            files.push_back({name, bytes});
        files.push_back({std::string("\\setup\\") + kShort + ".qem", setup});
        files.push_back({std::string("\\batch\\") + kShort + ".bat", batch});
        files.push_back({std::string("\\refshunt\\") + kShort + ".rsc", shunt});
        files.push_back({"\\pcmcia\\config", config});
        for (const auto &f : files) {
            // Each file is written in 1024-byte pieces and read back in 4096-byte pieces. A
            // mismatch is recorded, but the upload goes on.
            ft.put(f.name, f.bytes, 1024);
            if (ft.get(f.name, 4096) != f.bytes)
                fail("FileTransfer read back " + f.name + " changed");
            out_ << "driver: FileTransfer wrote " << f.name << " (" << f.bytes.size() << " bytes)\n";
        }
        out_ << "driver: RAM disk files:\n";
        for (const std::string &l : ft.dir("*"))
            out_ << "  " << l << "\n";
        ft.end();
    }

    void start(Connection &c)
    {
        ControlPanel cp(c);
        cp.open();
        // This read skips status(), so error flags left from before the job do not count as
        // failures.
        const Status first = cp.status();
        out_ << "driver: first status: " << first.summary() << " (flags from before the job are cleared)\n";
        // The block is read, patched at the RP_ offsets and written back whole, so fields the
        // driver does not set keep the device's values.
        std::string rp = cp.run_parms();
        put_u32(rp, RP_SYNC_MODE, 1);
        // Run number 1 is stored as the bytes 1, 0, low byte first.
        rp[RP_RUN_NUMBER] = 1;
        rp[RP_RUN_NUMBER + 1] = 0;
        put_text(rp, RP_LONG_NAME, 256, kLongName);
        put_text(rp, RP_SHORT_NAME, 12, kShort);
        put_text(rp, RP_DATA_NAME, 12, kShort);
        put_text(rp, RP_DESCRIPTION, 64, "first run");
        put_u32(rp, RP_PREVIEW, 0);
        cp.set_run_parms(rp);
        cp.set_run_request(run_request(true, false));
        out_ << "driver: run parameters set, test initialisation requested\n";
        // The run is requested only once initialisation has settled. Both requests keep the
        // initialise word at 1, because clearing it would ask to end the test.
        if (until(cp, "test initialised", [](const Status &s) { return s.initialised() && !s.changing(); })) {
            cp.set_run_request(run_request(true, true));
            out_ << "driver: run requested\n";
            until(cp, "run started", [](const Status &s) { return s.running() && !s.changing(); });
        }
        cp.end();
    }

    void plot(Connection &c)
    {
        RealTimePlot rt(c);
        rt.open_app();
        // Tracking must be on before read_minmax can report a channel. A count other than 1 is an
        // error, but the loop goes on to the next channel.
        for (const Chan &ch : kChans)
            if (rt.track(ch.node, true) != 1)
                fail(std::string("the plot does not track channel ") + ch.id);
        for (int i = 0; i < o_.run_steps; ++i)
            step();
        // values is taken to be in kChans order; the loop below indexes kChans by the same i.
        const auto [stop, values] = rt.read_minmax(std::size(kChans));
        if (!stop.clear()) {
            fail("the plot is held off (busy " + std::to_string(stop.busy) + ", power " +
                 std::to_string(stop.power_fail) + ")");
        } else {
            for (size_t i = 0; i < values.size(); ++i) {
                const Chan &ch = kChans[i];
                r_.extremes[ch.id] = {values[i].min, values[i].max};
                out_ << "driver: channel " << ch.id << " minimum " << values[i].min << " maximum " << values[i].max
                     << "\n";
                // The expected extremes are the min and max over one period. For "b" (period 4),
                // samples 0 to 3 are scanned. The comparison below is exact float equality.
                float lo = generator_value(ch.id, 0), hi = lo;
                for (uint32_t k = 1; k < ch.period; ++k) {
                    lo = std::min(lo, generator_value(ch.id, k));
                    hi = std::max(hi, generator_value(ch.id, k));
                }
                if (values[i].min != lo || values[i].max != hi)
                    fail(std::string("channel ") + ch.id + ": extremes " + fmt_float(values[i].min) + ", " +
                         fmt_float(values[i].max) + " are not the generator's " + fmt_float(lo) + ", " + fmt_float(hi));
            }
        }
        for (const Chan &ch : kChans) {
            // The capture requests o_.capture samples, 64 by default.
            const auto [s, armed] = rt.start_capture(ch.node, o_.capture);
            if (!s.clear() || armed != 1) {
                fail(std::string("the plot does not capture channel ") + ch.id);
                continue;
            }
            Capture cap;
            for (int i = 0; i < o_.max_polls; ++i) {
                step();
                cap = rt.read_capture(ch.node, o_.capture, 4);
                // Polling stops early on a held-off plot or a finished capture. If it stops held
                // off, or polls run out, ready stays false and the channel counts as failed.
                if (!cap.stop.clear() || cap.ready)
                    break;
            }
            if (!cap.ready) {
                fail(std::string("the capture of channel ") + ch.id + " did not complete");
                continue;
            }
            std::vector<float> v;
            // Value k is the 4 bytes at 4*k of the raw block.
            for (uint32_t k = 0; k < o_.capture; ++k)
                v.push_back(get_f32(cap.raw, 4 * k));
            r_.captured[ch.id] = v;
            check_sequence(ch, v);
        }
        // Tracking is switched off for every channel, whatever the checks above found.
        for (const Chan &ch : kChans)
            rt.track(ch.node, false);
        rt.end();
    }

    // The captured block must be the generator's sequence from some phase on.
    void check_sequence(const Chan &ch, const std::vector<float> &v)
    {
        std::ostringstream line;
        line << "driver: channel " << ch.id << " captured " << v.size() << " values:";
        // Only the first 16 values are printed, followed by "..." when there are more.
        for (size_t k = 0; k < v.size() && k < 16; ++k)
            line << " " << v[k];
        out_ << line.str() << (v.size() > 16 ? " ..." : "") << "\n";
        // Each phase from 0 to period-1 is tried. The first one under which every value equals the
        // generator's sample at phase+k wins. For "a", that means phases 0 to 7. A period of 0
        // tries nothing and fails.
        for (uint32_t phase = 0; phase < ch.period; ++phase) {
            bool all = true;
            for (size_t k = 0; k < v.size() && all; ++k)
                all = v[k] == generator_value(ch.id, phase + k);
            if (all) {
                out_ << "driver: channel " << ch.id << " equals its generator from phase " << phase << "\n";
                return;
            }
        }
        fail(std::string("channel ") + ch.id + ": the captured values are not the generator's");
    }

    void stop_and_fetch(Connection &c)
    {
        ControlPanel cp(c);
        cp.open();
        // Initialise stays 1 and run goes to 0, so the test stays initialised for end_test().
        cp.set_run_request(run_request(true, false));
        out_ << "driver: run stop requested\n";
        const bool stopped = until(cp, "run stopped and post-run work done",
                                   [](const Status &s) { return !s.running() && !s.post_run() && !s.changing(); });
        // Component files are fetched only if the stop was seen and card storage was on in the
        // uploaded configuration.
        if (stopped && o_.card) {
            const Status s = status(cp);
            // With storage reported off, n is 0 and the check counts as failed.
            const uint32_t n = s.pcm_storage_on() ? s.pcm_file_count() : 0;
            if (n == 0) {
                fail("the PC card holds no component file of the data set");
            } else {
                // The first component's size is a field of its own, and the others are in sizes
                // from index 0. For n = 3: wud00000 uses first_size, wud00001 uses sizes[0],
                // wud00002 uses sizes[1].
                const WudStat w = cp.wud_stat(n);
                out_ << "driver: data set check (u 1): status " << w.status << ", component 0 " << w.first_size
                     << " bytes, " << n - 1 << " more\n";
                if (w.status != 0)
                    fail("the data set's component files do not add up");
                for (uint32_t i = 0; i < n; ++i) {
                    char name[64];
                    snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", i);
                    const uint32_t size = i == 0 ? w.first_size : w.sizes[i - 1];
                    const std::string bytes = cp.stream(name, 0, size, 4096);
                    // Recorded is the size of the bytes actually streamed, which may differ from
                    // the size wud_stat gave.
                    r_.components.emplace_back(name, bytes.size());
                    out_ << "driver: streamed " << name << " (" << bytes.size() << " bytes)\n";
                }
            }
        }
        cp.end();
    }

    void end_test(Connection &c)
    {
        ControlPanel cp(c);
        cp.open();
        // Both words at 0 ask the device to leave the initialised state.
        cp.set_run_request(run_request(false, false));
        until(cp, "test ended", [](const Status &s) { return !s.initialised() && !s.changing(); });
        cp.end();
    }

    void yubinfo()
    {
        // run() calls this even after a link error, so a Yub file left by a partial run is still
        // examined.
        if (o_.root.empty() || o_.yubinfo.empty())
            return;
        namespace fs = std::filesystem;
        std::error_code ec;
        // The iterator stops at the first filesystem error (ec). Every .yb file found overwrites
        // yub_file, so the last one visited in the iterator's order is used.
        for (auto it = fs::recursive_directory_iterator(fs::path(o_.root) / "hd" / "yub", ec);
             !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".yb")
                r_.yub_file = it->path().string();
        if (r_.yub_file.empty()) {
            fail("no Yub file under " + o_.root + "/hd/yub");
            return;
        }
        std::string why;
        const int status = vesk::testing::run_program({o_.yubinfo, r_.yub_file}, r_.yubinfo_output, &why);
        // A non-empty why means yubinfo could not be run at all, so the exit status is not looked
        // at.
        if (!why.empty()) {
            fail(why);
            return;
        }
        out_ << "driver: yubinfo " << r_.yub_file << ":\n" << r_.yubinfo_output;
        if (status != 0)
            fail("yubinfo failed on " + r_.yub_file);
        // The device found its node in the setup by its processor board's serial: it
        // describes its own data mode and leaves the other node's out.
        if (!o_.node_name.empty() && o_.setup.empty()) {
            // The spaces around the match stop it from matching inside a longer name.
            if (r_.yubinfo_output.find(" TH1@a ") == std::string::npos)
                fail("the Yub file does not describe the unit's data mode TH1");
            if (r_.yubinfo_output.find(" TH2@c ") != std::string::npos)
                fail("the Yub file describes TH2 of node " + std::string(kOtherNode) +
                     ": the device did not find its node name " + o_.node_name);
            else
                out_ << "driver: the Yub file describes the data modes of node " << o_.node_name
                     << " only (TH2 of node " << kOtherNode << " left out)\n";
        }
    }

private:
    const Options &o_;
    Result &r_;
    std::ostringstream null_;
    std::ostream &out_;
};

} // namespace

// A channel ID not in kChans gives NAN, which never compares equal, so any check against it fails.
float generator_value(const std::string &channel, uint64_t i)
{
    for (const Chan &c : kChans)
        if (channel == c.id)
            return vesk::testing::fgen_value(strcmp(c.mode, "Sine") == 0, c.scale, c.offset, c.period, i);
    return NAN;
}

Result run(const Options &o)
{
    Result r;
    Session s(o, r);
    try {
        // Steps run in the order connect, upload, start, plot, stop_and_fetch, end_test. A
        // LinkError at any point skips the rest and goes to the catch below.
        Connection c = s.connect();
        s.upload(c);
        s.start(c);
        // Any error so far skips both the external plot and the driver's own.
        if (r.errors.empty() && o.plot) {
            // The device serves one desktop at a time: the other one's session takes the
            // link, and the driver connects again after it.
            c.close();
            for (const std::string &e : o.plot())
                s.fail(e);
            c = s.connect();
        } else if (r.errors.empty()) {
            s.plot(c);
        }
        // Stopping runs whatever the plot found, so a started run is always asked to stop.
        s.stop_and_fetch(c);
        // An earlier error skips the after_stop session, but end_test still runs.
        if (r.errors.empty() && o.after_stop) {
            c.close();
            for (const std::string &e : o.after_stop())
                s.fail(e);
            c = s.connect();
        }
        s.end_test(c);
    } catch (const LinkError &e) {
        // Exceptions other than LinkError are not caught here and leave run().
        s.fail(std::string("link: ") + e.what());
    }
    s.yubinfo();
    // ok holds only when no step at all, yubinfo included, recorded an error.
    r.ok = r.errors.empty();
    return r;
}

} // namespace vesk::linkjob
