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
// The output folder comes from WUDGEN_OUT. It never shares a process with the desktop
// libraries: both define the vote functions, with other arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/runstat.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vesk/testing/datamode_fixture.h"

namespace {

namespace fs = std::filesystem;

const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[ChanItem_2]\nID_1=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\n"
                          "FS_Min_1=-10\nFS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\n"
                          "[DataItem_TH2]\nID=TH2\nPrefix=MS_TIMHIS\nInputCh_1=a\nInputCh_2=b\n"
                          "[DataItem_TH3]\nID=TH3\nPrefix=MS_TIMHIS\nInputCh_1=b\n";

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

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    void cardDeviceFiles(const std::string &batchText) {
        uint8_t *p = rdsk_runparms();
        memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
        memcpy(p + RUNPARMS_LONG_NAME, "Wudgen rig", 11);
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, 1);
        store_test::make_dirs(host("/hd/Vesk"));
        store_test::write_text(host("/proc/mounts"), "/dev/hda1 /hd vfat rw 0 0\n");
        store_test::write_text(host("/var/state/hd_ident"), "  product info: \"ACME\", \"Flash 1G\"\n  function: 4\n");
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
    char name[33] = {};
    memcpy(name, ca + WUD_CA_NAME, 32);
    const int16_t type = static_cast<int16_t>(rec_get_u16(ca + WUD_AH_TYPE));
    uint8_t *header = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 0, nullptr));
    if (header == nullptr)
        return "";
    header += WUD_AREA_HDR;
    const uint16_t code = rec_get_u16(header + CDH_TYPE);
    const uint32_t points = rec_get_u32(header + CDH_AXIS1 + AXIS_POINTS);
    const uint32_t size = wud_sample_size(code, 0);
    std::string bytes;
    for (uint8_t *a = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 0, nullptr)); a;
         a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr))) {
        const uint32_t count = rec_get_u32(a + WUD_AREA_HDR + RANGE_COUNT);
        if (type < 100) {
            bytes += hex(a + WUD_DATA_SAMPLES, static_cast<size_t>(count) * size);
            continue;
        }
        // Card storage: the channel's block in every record of its component file.
        const uint32_t block = wud_vote3(a + WUD_PCM_BLOCK_BYTES, 0, nullptr);
        const uint32_t offset = wud_vote3(a + WUD_PCM_BLOCK_OFFSET, 0, nullptr);
        const uint32_t record = wud_vote3(a + WUD_PCM_RECORD_LENGTH, 0, nullptr);
        const uint32_t number = wud_vote3(a + WUD_PCM_FILE_NUMBER, 0, nullptr);
        char path[64];
        snprintf(path, sizeof path, "/hd/Vesk/wud%05u.wuc", number);
        const std::string file = readFile(root + path);
        std::string samples;
        for (uint64_t at = offset; record > 0 && at + block <= file.size() && samples.size() < 1ull * count * size;
             at += record)
            samples += file.substr(at, block);
        samples.resize(static_cast<size_t>(count) * size, '\0');
        bytes += hex(reinterpret_cast<const uint8_t *>(samples.data()), samples.size());
    }
    return std::string("channel ") + name + " type " + std::to_string(type) + " sampletype " + std::to_string(code) +
           " points " + std::to_string(points) + "\nsamples " + bytes + "\n";
}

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
    for (std::string &l : th3)
        if (l == "PROF_set %t3 DataType Float32")
            l = "PROF_set %t3 DataType Int16";
    run_test::append(s, th3);
    run_test::append(s, run_test::engine_lines(2, 3));
    std::string text;
    for (const std::string &l : s)
        text += l + "\r\n";
    ASSERT_NO_FATAL_FAILURE(cardDeviceFiles(text));

    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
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
    const uint32_t count = rec_get_u32(config + PCMCIA_FILE_COUNT);
    ASSERT_GE(count, 2u);
    const uint32_t files = count - 1;
    // The device's own consolidation ('u' 1): the sizes the fix-up expects.
    std::vector<uint32_t> sizes(files), prefix(files);
    int mismatch = 0;
    EXPECT_EQ(wud_update_card_pointers(files, sizes.data(), prefix.data(), &mismatch), 0);
    EXPECT_EQ(mismatch, 0);

    std::ofstream(dir / "ram.wud", std::ios::binary)
        .write(reinterpret_cast<const char *>(wud_base()), static_cast<std::streamsize>(wud_image_size()));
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
                const size_t at = static_cast<size_t>(a - wud_base()) + 76;
                if (at + 12 <= raw.size())
                    raw.replace(at, 12, std::string(12, '\0'));
            }
    }
    std::ofstream(dir / "raw" / "wud00000.wuc", std::ios::binary | std::ios::trunc) << raw;
    manifest += "sizes";
    for (uint32_t v : sizes)
        manifest += " " + std::to_string(v);
    manifest += "\n";
    std::ofstream(dir / "manifest.txt") << manifest;
}

}  // namespace
