// wudgen: makes real Wud data sets for the desktop's reader tests. The device runs in this
// process against a temporary VESK_ROOT, from test initialisation through two runs of
// function generators into time histories (Float32 and Int16 in the RAM disk, Int16 on the
// PC card as one interleaved group of two inputs), then copies out:
//   <out>/ram.wud            the RAM-disk data set as the device holds it
//   <out>/card/wudNNNNN.wuc  the card's component files after the end-of-run fix-up
//   <out>/raw/wudNNNNN.wuc   the same files as the card held them before the fix-up (every
//                            card data area's remote data offset still unset)
//   <out>/manifest.txt       per channel: name, storage type, sample type, points and the
//                            stored sample bytes (read through the device's own layout),
//                            and the component file sizes of the device's consolidation.
// and, for every other data mode the device stores (burst history, peak-valley, rainflow
// with its stack, peak-valley matrix, time at level, message log, peak-valley slice), one
// folder <out>/modes/<name>/ of its own: ram.wud (the data set as the RAM disk holds it),
// with card storage also card/ (component file 0 after the fix-up and the component
// files) and raw/ (component file 0 before it), and manifest.txt (per channel: name,
// storage type, sample type, points and every data area's bytes; the component file
// sizes of the device's consolidation).
// The output folder comes from WUDGEN_OUT. It never shares a process with the desktop
// libraries: both define the vote functions, with other arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/runstat.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "modules/setups.h"
#include "vesk/testing/datamode_fixture.h"

namespace {

namespace fs = std::filesystem;

// Two channels, a and b, each at 1000 samples a second over a range of -10 to 10 V. There are
// three time-history items: TH1 reads a, TH2 reads a and b, and TH3 reads b. cardDeviceFiles
// stores this text as the setup file \setup\t.qem, named after the run parameters' data name "t".
const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[ChanItem_2]\nID_1=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\n"
                          "FS_Min_1=-10\nFS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\n"
                          "[DataItem_TH2]\nID=TH2\nPrefix=MS_TIMHIS\nInputCh_1=a\nInputCh_2=b\n"
                          "[DataItem_TH3]\nID=TH3\nPrefix=MS_TIMHIS\nInputCh_1=b\n";

// Lower-case hex, two digits per byte, high nibble first. For example, the bytes {0x0a, 0xff} give
// "0aff". When n is 0 the result is empty.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// The whole file, read as binary. A file that cannot be opened gives an empty string, because the
// stream iterators then meet at once.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the whole device in this process. SetUp points the device's globals Sys_PCMRunFileStat and
// Sys_I16StackRunStat at zeroed members of the fixture. TearDown runs the base teardown while
// those globals still point here, then clears them, so no global outlives the fixture it points
// into.
class WudGen : public dm_test::EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        memset(&files_, 0, sizeof files_);
        memset(&stacks_, 0, sizeof stacks_);
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
    }
    void TearDown() override {
        EndToEndTest::TearDown();
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
    }
    // Writes the files a card run needs under the temporary root. The run parameters get data name
    // "t", whose 2 bytes include the terminator, and the long name "Wudgen rig", whose 11 bytes
    // include its terminator, with run number 1. A mounts line presents /hd as a mounted vfat
    // disk. The setup, refshunt and batch files all take the data name t.
    void cardDeviceFiles(const std::string &batchText) {
        uint8_t *p = rdsk_runparms();
        memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
        memcpy(p + RUNPARMS_LONG_NAME, "Wudgen rig", 11);
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, 1);
        store_test::make_dirs(host("/hd/Vesk"));
        store_test::write_text(host("/proc/mounts"), "/dev/hda1 /hd vfat rw 0 0\n");
        store_test::write_text(host("/var/state/hd_ident"), "  product info: \"ACME\", \"Flash 1G\"\n  function: 4\n");
        // The card configuration is zero-filled at its minimum size, with only the storage-on byte
        // set.
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = 1;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        ASSERT_NE(add_file("\\setup\\t.qem", kSetupText), nullptr);
        ASSERT_NE(add_file("\\refshunt\\t.rsc", "rsc"), nullptr);
        ASSERT_NE(add_file("\\batch\\t.bat", batchText), nullptr);
    }
    SysPCMRunFileStat files_;
    SysI16StackRunStat stacks_;
};

// The batch lines for TH2: one Int16 time history of inputs a and b with PCMStorage 1. This is the
// interleaved card group of two inputs, installed as module 1 of engine.0.
std::vector<std::string> th2Lines() {
    return {"SHL_set t2 (PROF_create)",
            "PROF_set %t2 ID TH2",
            "PROF_set %t2 NumInputChs 2",
            "PROF_set %t2 inode.0 (PROF_get %a onode.0)",
            "PROF_set %t2 inode.1 (PROF_get %b onode.0)",
            "PROF_set %t2 SampleRate 1000",
            "PROF_set %t2 DataType Int16",
            "PROF_set %t2 HaveTimeChan 0",
            "PROF_set %t2 PCMStorage 1",
            "PROF_set %t2 TriggerMode 0",
            "PROF_set %t2 TrackMinMax 0",
            "PROF_set %t2 LabelDesc 0",
            "PROF_set %t2 Dim1Label Time",
            "PROF_set %t2 Dim1Units secs",
            "PROF_set %engine.0 Mod1Init (MODULE_address MS_TIMHIS)",
            "PROF_set %engine.0 Mod1Profile %t2"};
}

// One channel of the manifest, read through the device's own records.
std::string manifestChannel(const std::string &root, uint8_t *ca) {
    // 33 zeroed bytes, so a name filling all 32 stored bytes is still terminated.
    char name[33] = {};
    memcpy(name, ca + WUD_CA_NAME, 32);
    const int16_t type = static_cast<int16_t>(rec_get_u16(ca + WUD_AH_TYPE));
    // A channel with no header area adds nothing to the manifest.
    uint8_t *header = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 0, nullptr));
    if (header == nullptr)
        return "";
    header += WUD_AREA_HDR;
    const uint16_t code = rec_get_u16(header + CDH_TYPE);
    const uint32_t points = rec_get_u32(header + CDH_AXIS1 + AXIS_POINTS);
    // The bytes per sample, from the header's sample-type code. Both branches below multiply the
    // count by it.
    const uint32_t size = wud_sample_size(code, 0);
    std::string bytes;
    // Walks the channel's chain of data areas until wud_area_at yields null.
    for (uint8_t *a = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 0, nullptr)); a;
         a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr))) {
        const uint32_t count = rec_get_u32(a + WUD_AREA_HDR + RANGE_COUNT);
        if (type < 100) {
            // A RAM-disk area holds its samples inline, so count times size bytes are taken
            // straight from the area.
            bytes += hex(a + WUD_DATA_SAMPLES, static_cast<size_t>(count) * size);
            continue;
        }
        // Card storage: the channel's block in every record of its component file.
        const uint32_t block = wud_vote3(a + WUD_PCM_BLOCK_BYTES, 0, nullptr);
        const uint32_t offset = wud_vote3(a + WUD_PCM_BLOCK_OFFSET, 0, nullptr);
        const uint32_t record = wud_vote3(a + WUD_PCM_RECORD_LENGTH, 0, nullptr);
        const uint32_t number = wud_vote3(a + WUD_PCM_FILE_NUMBER, 0, nullptr);
        char path[64];
        // Five-digit file number; for example, number 1 names /hd/Vesk/wud00001.wuc.
        snprintf(path, sizeof path, "/hd/Vesk/wud%05u.wuc", number);
        const std::string file = readFile(root + path);
        std::string samples;
        // Takes block bytes from each record, starting at offset and stepping one record length at
        // a time. For example, offset 4, block 2, record 6 and count 3 with size 2 take bytes 4–5,
        // 10–11 and 16–17. The loop stops on a zero record length, which would not advance, on a
        // block running past the file's end, or once enough bytes are collected.
        for (uint64_t at = offset; record > 0 && at + block <= file.size() && samples.size() < 1ull * count * size;
             at += record)
            samples += file.substr(at, block);
        // Trims an overshoot from the last block, or pads with zeros when the file ran short, so
        // each area gives exactly count times size bytes.
        samples.resize(static_cast<size_t>(count) * size, '\0');
        bytes += hex(reinterpret_cast<const uint8_t *>(samples.data()), samples.size());
    }
    return std::string("channel ") + name + " type " + std::to_string(type) + " sampletype " + std::to_string(code) +
           " points " + std::to_string(points) + "\nsamples " + bytes + "\n";
}

// Builds the batch file, initialises the test, runs it twice and copies out the data sets. It also
// writes a manifest read back through the device's own records.
TEST_F(WudGen, TwoRunsOfGeneratorsIntoRamAndCard) {
    const char *out = getenv("WUDGEN_OUT");
    ASSERT_NE(out, nullptr) << "WUDGEN_OUT names the output folder";
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, run_test::fg_lines(1, "b", "Square", "3", "-1"));
    run_test::append(s, dm_test::timhis_lines(0, "t1", "TH1", "(PROF_get %a onode.0)"));
    run_test::append(s, th2Lines());
    // An Int16 time history in the RAM disk.
    std::vector<std::string> th3 = dm_test::timhis_lines(2, "t3", "TH3", "(PROF_get %b onode.0)");
    // Only a line equal to this text is rewritten. If timhis_lines words the line differently, TH3
    // stays Float32 without any failure here.
    for (std::string &l : th3)
        if (l == "PROF_set %t3 DataType Float32")
            l = "PROF_set %t3 DataType Int16";
    run_test::append(s, th3);
    run_test::append(s, run_test::engine_lines(2, 3));
    std::string text;
    // The batch file's lines end in CR LF.
    for (const std::string &l : s)
        text += l + "\r\n";
    ASSERT_NO_FATAL_FAILURE(cardDeviceFiles(text));

    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    // The runs differ in length: 10 passes for run 1 and 15 for run 2, at 800 each. Each run's
    // number is written before its Test_start.
    for (int run = 0; run < 2; ++run) {
        // The desktop's run request numbers the runs.
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, static_cast<uint16_t>(run + 1));
        ASSERT_EQ(Test_start(0), 1) << new_log();
        for (int i = 0; i < 10 + 5 * run; ++i)
            pass(800);
        Test_stop();
    }
    EXPECT_TRUE(nothing_reported()) << new_log();

    const fs::path dir(out);
    fs::create_directories(dir / "card");
    fs::create_directories(dir / "raw");
    uint8_t *config = pcm_config_data();
    ASSERT_NE(config, nullptr);
    // The count includes component file 0, which holds the data set. So files counts only the
    // sample files 1 to count−1, and at least one of them must exist.
    const uint32_t count = rec_get_u32(config + PCMCIA_FILE_COUNT);
    ASSERT_GE(count, 2u);
    const uint32_t files = count - 1;
    // The device's own consolidation ('u' 1): the sizes the fix-up expects.
    std::vector<uint32_t> sizes(files), prefix(files);
    int mismatch = 0;
    // Fills sizes and prefix for each sample file and counts mismatches. Everything copied below
    // is taken after this call.
    EXPECT_EQ(wud_update_card_pointers(files, sizes.data(), prefix.data(), &mismatch), 0);
    EXPECT_EQ(mismatch, 0);

    std::ofstream(dir / "ram.wud", std::ios::binary)
        .write(reinterpret_cast<const char *>(wud_base()), static_cast<std::streamsize>(wud_image_size()));
    // Copies files 0 through files into both card and raw. Only raw's file 0 is then patched back
    // to its state before the fix-up.
    for (uint32_t i = 0; i <= files; ++i) {
        char name[32];
        snprintf(name, sizeof name, "wud%05u.wuc", i);
        fs::copy_file(host("/hd/Vesk/") + name, dir / "card" / name, fs::copy_options::overwrite_existing);
        fs::copy_file(host("/hd/Vesk/") + name, dir / "raw" / name, fs::copy_options::overwrite_existing);
    }

    std::string manifest;
    std::string raw = readFile(dir / "raw" / "wud00000.wuc");
    for (uint8_t *ca = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_CHANNELS, 0, nullptr)); ca;
         ca = wud_area_at(WUD_verify_SAPnext(ca, 0, nullptr))) {
        manifest += manifestChannel(host(""), ca);
        // Before the fix-up the card data areas' remote data offsets were unset.
        if (rec_get_u16(ca + WUD_AH_TYPE) > 100)
            for (uint8_t *a = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 0, nullptr)); a;
                 a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr))) {
                // Offsets in the image are used as offsets in raw file 0. The 12 bytes at 76 into
                // each card data area are zeroed, and an area lying past the file's end is left
                // alone.
                const size_t at = static_cast<size_t>(a - wud_base()) + 76;
                if (at + 12 <= raw.size())
                    raw.replace(at, 12, std::string(12, '\0'));
            }
    }
    std::ofstream(dir / "raw" / "wud00000.wuc", std::ios::binary | std::ios::trunc) << raw;
    // The last manifest line: the size of each sample file, in file order.
    manifest += "sizes";
    for (uint32_t v : sizes)
        manifest += " " + std::to_string(v);
    manifest += "\n";
    std::ofstream(dir / "manifest.txt") << manifest;
}

// ---- one data mode at a time, fed straight from its input nodes ----

struct ModeCase {
    // Used as the test's name and as its folder under modes. Each name must be unique and made
    // only of letters, digits and underscores.
    const char *name;
    // Selects card storage. It sets PCMStorage in defaults and decides which outputs
    // DataSetOfOneMode writes.
    bool card;
    // The mode's setup function, passed to set_up.
    void (*setup)(void *, Profile *);
    std::vector<dm_test::NodeSpec> nodes;
    dm_test::Keys keys;  // over the mode's defaults
    // Publishes the case's input data on the nodes and steps the module, through WudGenMode's
    // public put and step.
    std::function<void(class WudGenMode &)> feed;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

// n consecutive values from from; for example, ramp(10, 3) gives 10, 11, 12.
std::vector<float> ramp(int from, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<float>(from + i));
    return v;
}
// n zero bytes with a 1 at each listed index; for example, ones_at(4, {2}) gives 0, 0, 1, 0.
std::vector<uint8_t> ones_at(int n, std::vector<int> at) {
    std::vector<uint8_t> t(static_cast<size_t>(n), 0);
    for (int k : at)
        t[static_cast<size_t>(k)] = 1;
    return t;
}
// Starts at −a and alternates; for example, alternate(5, 4) gives −5, 5, −5, 5.
std::vector<float> alternate(float a, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back((i % 2) ? a : -a);
    return v;
}
std::vector<int16_t> alternate16(int16_t a, int n) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<int16_t>((i % 2) ? a : -a));
    return v;
}
// One message record of the message log's input: payload, time and continuation bit.
std::vector<uint8_t> message(const std::string &payload, uint32_t t, bool more = false) {
    // A 10-byte head: the length word in bytes 0 and 1, 4 zero bytes, then the 4-byte time. The
    // payload follows. For example, "abc" gives a length of 13.
    const uint32_t len = static_cast<uint32_t>(payload.size()) + 10;
    std::vector<uint8_t> r(len);
    // The continuation flag is ORed into the length. "abc" with more gives 0x800D, stored low byte
    // first as 0x0D, 0x80.
    const uint32_t word = len | (more ? 0x8000u : 0u);
    r[0] = static_cast<uint8_t>(word);
    r[1] = static_cast<uint8_t>(word >> 8);
    rec_put_u32(r.data() + 2, 0);
    rec_put_u32(r.data() + 6, t);
    memcpy(r.data() + 10, payload.data(), payload.size());
    return r;
}

// Drives one data mode straight from its input nodes. put and step are public wrappers, so a
// case's feed function, which gets the fixture by reference, can publish data and run the module.
class WudGenMode : public dm_test::DataModeTest, public ::testing::WithParamInterface<ModeCase> {
public:
    template <class T>
    void put(long node, const std::vector<T> &v) {
        publish<T>(node, v);
    }
    void step() { run_module(); }

protected:
    // The mode's own defaults (as its tests set it up) under the case's keys.
    dm_test::Keys defaults(const ModeCase &c) const {
        // Keys every mode gets, with PCMStorage taken from the case. The prefix checks below use
        // rfind(…, 0) == 0, which tests whether the name starts with the prefix.
        dm_test::Keys d = {{"ID", "G"}, {"SampleRate", "1250"}, {"DataType", "Float32"}, {"PCMStorage", c.card ? "1" : "0"},
                           {"LabelDesc", "0"}, {"Hysteresis", "1"}, {"Dim1Label", "n"}, {"Dim1Units", "n"}};
        const std::string n = c.name;
        if (n.rfind("brshis", 0) == 0) {
            d.insert({{"BurstPts", "4"}, {"PreTriggerPts", "2"}, {"NumBursts", "10"}, {"MaxBurstsMode", "0"},
                      {"MaxBurstsRefValue", "0"}, {"TrigResetReqd", "0"}, {"PCMDirectMode", "0"}});
            // The last node is the trigger. With the two nodes of the brshis cases, bnode is 1 and
            // there is one input channel.
            d["bnode"] = std::to_string(c.nodes.size() - 1);
            d["NumInputChs"] = std::to_string(c.nodes.size() - 1);
        } else if (n.rfind("ranflw", 0) == 0 || n.rfind("pvmatr", 0) == 0 || n.rfind("tal", 0) == 0) {
            d.insert({{"AccumulateRuns", "0"}, {"HistType", "3"}, {"NumBins", "10"}, {"BinType", "1"},
                      {"StackSize", "1024"}});
            // Each input's histogram spans 0 to 10.
            for (size_t i = 0; i < c.nodes.size(); ++i) {
                d["HistMin." + std::to_string(i)] = "0";
                d["HistMax." + std::to_string(i)] = "10";
            }
        } else if (n.rfind("pvslice", 0) == 0) {
            d.insert({{"HaveTimeChan", "0"}, {"TimeDataType", "32"}, {"MasterDim1Label", "PV Sequence"},
                      {"SlaveDim1Label", "PV Slave"}});
        } else if (n.rfind("msglog", 0) == 0) {
            // Replaces the whole set. The message log always stores on the card, whatever the
            // case's card flag.
            d = {{"ID", "G"}, {"PCMStorage", "1"}, {"LabelDesc", "1"}};
        }
        return d;
    }
};

// Every area of the channel's data chain, whole (head and body as the image holds them).
std::string manifestAreas(uint8_t *ca) {
    std::string out;
    const uint8_t *base = wud_base();
    const uint64_t image = wud_image_size();
    for (uint8_t *a = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 0, nullptr)); a;
         a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr))) {
        const uint64_t at = static_cast<uint64_t>(a - base);
        // The area's length is its head plus the length it records, clipped at the image's end. So
        // an area claiming more than the image holds is cut at that end.
        const uint64_t length = std::min<uint64_t>(WUD_AREA_HDR + uint64_t{rec_get_u32(a + WUD_AH_LENGTH)}, image - at);
        // Each line holds the area's offset from the image's start and its bytes in hex.
        out += "area " + std::to_string(at) + " " + hex(a, static_cast<size_t>(length)) + "\n";
    }
    return out;
}

// Builds one mode's data set, feeds it and finishes it, then writes that mode's folder. For card
// cases, the fix-up runs between writing raw and card.
TEST_P(WudGenMode, DataSetOfOneMode) {
    const char *out = getenv("WUDGEN_OUT");
    ASSERT_NE(out, nullptr) << "WUDGEN_OUT names the output folder";
    const ModeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(data_set(c.nodes, c.card));
    // What test initialisation puts in every data set ahead of the channels.
    for (const auto &[key, value] : {std::pair<const char *, std::string>{"DF_SetupFileName", "Wudgen modes"},
                                     {"DF_NodeFileName", c.name}})
        ASSERT_NE(wud_add_keyword(value.c_str(), static_cast<uint32_t>(value.size() + 1), key, 0), nullptr);
    dm_test::Keys keys = c.keys;
    // The case's keys apply over the mode's defaults.
    ASSERT_TRUE(set_up(c.setup, defaults(c), keys)) << new_log();
    c.feed(*this);
    finish();
    EXPECT_TRUE(nothing_reported()) << new_log();

    const fs::path dir = fs::path(out) / "modes" / c.name;
    fs::create_directories(dir);
    std::string manifest;
    for (uint8_t *ca = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_CHANNELS, 0, nullptr)); ca;
         ca = wud_area_at(WUD_verify_SAPnext(ca, 0, nullptr))) {
        char name[33] = {};
        memcpy(name, ca + WUD_CA_NAME, 32);
        uint8_t *header = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 0, nullptr));
        ASSERT_NE(header, nullptr) << name;
        header += WUD_AREA_HDR;
        manifest += std::string("channel ") + name + " type " + std::to_string(rec_get_u16(ca + WUD_AH_TYPE)) +
                    " sampletype " + std::to_string(rec_get_u16(header + CDH_TYPE)) + " points " +
                    std::to_string(rec_get_u32(header + CDH_AXIS1 + AXIS_POINTS)) + "\n";
        // RAM cases also list every data area whole. Card cases list the sample files' bytes
        // further down instead.
        if (!c.card)
            manifest += manifestAreas(ca);
    }
    // A fresh copy on each call, so each file holds the image as it stands at that moment.
    const auto image = [] {
        return std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size());
    };
    if (!c.card) {
        std::ofstream(dir / "ram.wud", std::ios::binary) << image();
        std::ofstream(dir / "manifest.txt") << manifest;
        return;
    }
    // The card: component file 0 holds the image; the fix-up sets where every card data
    // area's samples lie once the component files are appended.
    uint32_t files = 0;
    // Counts sample files from 1 upward and stops at the first number missing on the host disk.
    for (;; ++files) {
        char name[40];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", files + 1);
        if (!fs::exists(host(name)))
            break;
    }
    ASSERT_GT(files, 0u);
    fs::create_directories(dir / "card");
    fs::create_directories(dir / "raw");
    // The raw file 0 is the image before the fix-up. The card file 0 and ram.wud below are the
    // image after it.
    std::ofstream(dir / "raw" / "wud00000.wuc", std::ios::binary) << image();
    std::vector<uint32_t> sizes(files), prefix(files);
    int mismatch = 0;
    EXPECT_EQ(wud_update_card_pointers(files, sizes.data(), prefix.data(), &mismatch), 0);
    EXPECT_EQ(mismatch, 0);
    std::ofstream(dir / "card" / "wud00000.wuc", std::ios::binary) << image();
    std::ofstream(dir / "ram.wud", std::ios::binary) << image();
    for (uint32_t i = 1; i <= files; ++i) {
        char name[32];
        snprintf(name, sizeof name, "wud%05u.wuc", i);
        fs::copy_file(host("/hd/Vesk/") + name, dir / "card" / name, fs::copy_options::overwrite_existing);
        fs::copy_file(host("/hd/Vesk/") + name, dir / "raw" / name, fs::copy_options::overwrite_existing);
        // One line per sample file, with the whole file in hex as the card holds it.
        manifest += "file " + std::to_string(i) + " " + [&] {
            const std::string b = readFile(dir / "card" / name);
            return hex(reinterpret_cast<const uint8_t *>(b.data()), b.size());
        }() + "\n";
    }
    manifest += "sizes";
    for (uint32_t v : sizes)
        manifest += " " + std::to_string(v);
    manifest += "\n";
    std::ofstream(dir / "manifest.txt") << manifest;
}

using Mode = WudGenMode;

// Every mode has a card case and a RAM case, except the message log, which has only a card case.
const ModeCase kModes[] = {
    {"brshis_card", true, setup_BRSHIS, {{"A", 32}, {"T", 264}}, {}, [](Mode &m) {
         m.put<float>(0, ramp(0, 10));
         // The trigger comes at the seventh sample of the first block, which holds values 0 to 9.
         // In the second block it comes at the second sample, value 11.
         m.put<uint8_t>(1, ones_at(10, {6}));
         m.step();
         m.put<float>(0, ramp(10, 10));
         m.put<uint8_t>(1, ones_at(10, {1}));
         m.step();
     }},
    {"brshis_ram", false, setup_BRSHIS, {{"A", 32}, {"T", 264}}, {}, [](Mode &m) {
         m.put<float>(0, ramp(0, 10));
         m.put<uint8_t>(1, ones_at(10, {6}));
         m.step();
     }},
    {"pekval_card", true, setup_MS_PEKVAL, {{"A", 32}, {"B", 784, 0.01f}}, {{"DataType", "Int16"}}, [](Mode &m) {
         for (int k = 0; k < 3; ++k) {
             // Three steps of 100 alternating samples each, at amplitudes 5, 6 and 7 and at 500,
             // 501 and 502.
             m.put<float>(0, alternate(5.0f + static_cast<float>(k), 100));
             m.put<int16_t>(1, alternate16(static_cast<int16_t>(500 + k), 100));
             m.step();
         }
     }},
    {"pekval_ram", false, setup_MS_PEKVAL, {{"A", 32}}, {}, [](Mode &m) {
         m.put<float>(0, {0, 5, 1, 7, -3, 2});
         m.step();
     }},
    {"ranflw_card", true, setup_RANFLW, {{"A", 32}}, {{"HistType", "2"}, {"Hysteresis", "0.5"}, {"StackSize", "8"}},
     [](Mode &m) {
         // The stack of 8 here overrides the default of 1024.
         m.put<float>(0, {0, 10, 2, 8, 4, 6, 1, 9});
         m.step();
     }},
    {"ranflw_ram", false, setup_RANFLW, {{"A", 32}}, {{"HistType", "2"}, {"Hysteresis", "0.5"}}, [](Mode &m) {
         m.put<float>(0, {0, 10, 2, 8, 4, 6, 1, 9});
         m.step();
     }},
    {"pvmatr_card", true, setup_PVMATR, {{"A", 32}}, {{"HistType", "2"}}, [](Mode &m) {
         m.put<float>(0, {0, 10, 2, 8, 4, 6, 1, 9});
         m.step();
     }},
    {"pvmatr_ram", false, setup_PVMATR, {{"A", 32}}, {{"HistType", "2"}}, [](Mode &m) {
         m.put<float>(0, {0, 10, 2, 8, 4, 6, 1, 9});
         m.step();
     }},
    {"tal_card", true, setup_TAL_1D, {{"A", 32}}, {}, [](Mode &m) {
         m.put<float>(0, {2.5f, 2.5f, 7.5f, 0.5f});
         m.step();
     }},
    {"tal_ram", false, setup_TAL_1D, {{"A", 32}}, {}, [](Mode &m) {
         m.put<float>(0, {2.5f, 2.5f, 7.5f, 0.5f});
         m.step();
     }},
    {"msglog_card", true, setup_MSGLOG,
     {{"BUS", 264, 1, 0, "0", "0", {{"MsgType", "J1939"}, {"BaudRate", "250000"}}}, {"SER", 264}}, {}, [](Mode &m) {
         // The bus node gets two records in one block: "abc" at time 5 marked as continued, then
         // "de" at time 6.
         std::vector<uint8_t> f1 = message("abc", 5, true), tail = message("de", 6);
         f1.insert(f1.end(), tail.begin(), tail.end());
         m.put<uint8_t>(0, f1);
         m.put<uint8_t>(1, message("xyz", 9));
         m.step();
     }},
    {"pvslice_card", true, setup_MS_PVSLICE, {{"A", 784}, {"B", 784}, {"C", 32}}, {}, [](Mode &m) {
         std::vector<int16_t> s(100);
         std::vector<float> f(100);
         for (int i = 0; i < 100; ++i) {
             s[static_cast<size_t>(i)] = static_cast<int16_t>(i);
             f[static_cast<size_t>(i)] = static_cast<float>(i) / 2;
         }
         for (int k = 0; k < 2; ++k) {
             // Two equal steps. The master alternates between −50 and 50, one slave ramps from 0
             // to 99, and the other gives i / 2.
             m.put<int16_t>(0, alternate16(50, 100));
             m.put<int16_t>(1, s);
             m.put<float>(2, f);
             m.step();
         }
     }},
    {"pvslice_ram", false, setup_MS_PVSLICE, {{"M", 32}, {"S", 32}}, {}, [](Mode &m) {
         m.put<float>(0, {0, 5, 1, 7, -3, 2});
         m.put<float>(1, {10, 11, 12, 13, 14, 15});
         m.step();
     }},
};

// Names each instance after its case, such as brshis_card, which is also its output folder's name.
INSTANTIATE_TEST_SUITE_P(Modes, WudGenMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

}  // namespace
