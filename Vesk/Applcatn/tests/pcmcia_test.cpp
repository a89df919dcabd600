// PC card storage on a RAM disk and a card directory of its own: the card's identity, the
// run start, the card copy, the end-of-run work after a normal and an interrupted run,
// single range writes, re-initialisation, the boot's card check, trimming the RAM image
// and the speed test.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vbus/e_server.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/wud_card_set.h"

namespace {

using store_test::count_of;
using vesk::testing::CardChannel;

class Pcmcia : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        arm_shutdown();
        store_test::make_dirs(host("/hd/Vesk"));
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = 1;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        ASSERT_EQ(pcm_write_magic(cfg()), 1);
        rec_put_u32(cfg() + PCMCIA_FILE_COUNT, 1);
        vesk::testing::set_run_number(1);
        wud_set_component0(wud_card_create(0));
        ASSERT_NE(wud_component0(), nullptr);
        ASSERT_NE(wud_create("\\data\\t.wud", 1), nullptr);
    }
    void TearDown() override
    {
        pcm_test_end();
        e_sv_set_sleep(nullptr);
        if (FILE *f = wud_component0())
            fclose(f);
        wud_set_component0(nullptr);
        LoggedTest::TearDown();
    }
    uint8_t *cfg() { return rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr)); }
    uint32_t word(uint32_t at) { return rec_get_u32(cfg() + at); }
    void set(uint32_t at, uint32_t v) { rec_put_u32(cfg() + at, v); }
    std::string image() { return std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()); }
    std::string card(uint32_t n = 0)
    {
        char name[32];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", n);
        return store_test::read_text(host(name));
    }
    // One time history channel of ten samples into the next component file, as a run
    // leaves it.
    uint8_t *run_channel()
    {
        CardChannel c;
        c.samples = {10};
        c.seq = wud_next_sequence_number();
        c.block = 40;
        c.record = 40;
        c.file = wud_next_file_number();
        c.inputs = 1;
        uint8_t *ca = vesk::testing::add_card_channel(c);
        store_test::write_text(host(card_name(c.file).c_str()), std::string(40, 'd'));
        return ca;
    }
    static std::string card_name(uint32_t n)
    {
        char name[32];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", n);
        return name;
    }
    // The stored keywords of the global chain.
    std::vector<std::pair<std::string, std::string>> globals()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (uint8_t *a = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 1, nullptr)); a;
             a = wud_area_at(WUD_verify_SAPnext(a, 1, nullptr)))
            out.emplace_back(reinterpret_cast<const char *>(a + WUD_KW_NAME),
                             reinterpret_cast<const char *>(wud_keyword_value(a)));
        return out;
    }
    uint32_t request(uint32_t at) { return rec_get_u32(rdsk_runreq() + at); }
};

struct MagicCase {
    const char *file;       // null: no magic file
    const char *settings;
    int expect;
};

class PcmciaMagic : public Pcmcia, public ::testing::WithParamInterface<MagicCase> {};

TEST_P(PcmciaMagic, FirstWordOfTheFileMustBeTheSettingsText)
{
    const MagicCase c = GetParam();
    unlink(host(PCMCIA_MAGIC_FILE).c_str());
    if (c.file)
        store_test::write_text(host(PCMCIA_MAGIC_FILE), c.file);
    memset(cfg() + PCMCIA_MAGIC, 0, 24);
    memcpy(cfg() + PCMCIA_MAGIC, c.settings, strlen(c.settings));
    forget_log();
    EXPECT_EQ(pcm_check_magic(0), c.expect);
    EXPECT_TRUE(new_log().empty());
    EXPECT_EQ(pcm_check_magic(1), c.expect);
    EXPECT_EQ(count_of(new_log(), "Trace #3 : STAT_ERR_PCMAccessError"), c.expect ? 0u : 1u);
    EXPECT_EQ(errors() & ERR_PCMAccess, c.expect ? 0u : ERR_PCMAccess);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaMagic,
                         ::testing::Values(MagicCase{"20261212093005", "20261212093005", 1},
                                           MagicCase{"20261212093005\n", "20261212093005", 1},
                                           MagicCase{"20261212093005 more", "20261212093005", 1},
                                           MagicCase{"2026121209300", "20261212093005", 0},
                                           MagicCase{"202612120930055", "20261212093005", 0},
                                           MagicCase{nullptr, "20261212093005", 0},
                                           MagicCase{"", "", 0}));

TEST_F(Pcmcia, MagicTextIsTheUtcTimeWithEveryFieldPadded)
{
    const std::string magic = store_test::read_text(host(PCMCIA_MAGIC_FILE));
    ASSERT_EQ(magic.size(), 14u);
    EXPECT_EQ(magic.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_STREQ(reinterpret_cast<const char *>(cfg() + PCMCIA_MAGIC), magic.c_str());
    EXPECT_EQ(pcm_check_magic(1), 1);
}

TEST_F(Pcmcia, RunStartOnAnotherCardIsRefused)
{
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19990101000000");
    rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 1);
    EXPECT_EQ(pcm_prepare_run_start(), 0);
    EXPECT_NE(new_log().find("Trace #4 : STAT_ERR_PCMAccessError"), std::string::npos) << new_log();
    EXPECT_TRUE(errors() & ERR_PCMAccess);
    EXPECT_EQ(request(RUNREQ_RUN), 0u);
}

TEST_F(Pcmcia, RunStartOpensTheCopyAndMarksTheRunDataOpen)
{
    Test_make_pcm_removable(nullptr);
    ASSERT_EQ(wud_component0(), nullptr);
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    EXPECT_EQ(pcm_prepare_run_start(), 1);
    ASSERT_NE(wud_component0(), nullptr);
    EXPECT_EQ(ftello(wud_component0()), static_cast<off_t>(wud_image_size()));
    EXPECT_EQ(word(PCMCIA_RUN_DATA_CLOSED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    EXPECT_EQ(errors() & ERR_PCMAccess, 0u);
}

TEST_F(Pcmcia, CardCopyIsTheRamImageWithConsolidatedOffsets)
{
    uint8_t *ca = run_channel();
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(wud_component0(), nullptr);
    EXPECT_EQ(card(0), image());
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(wud_data_offset_of(ca), wud_image_size());
    EXPECT_EQ(errors(), 0u) << new_log();
}

TEST_F(Pcmcia, WrappedOrHugeFileCountMarksTheCopyDamaged)
{
    for (uint32_t count : {0u, 100000u, 0xFFFFFFFFu}) {
        set(PCMCIA_FILE_COUNT, count);
        set(PCMCIA_COPY_DAMAGED, 0);
        sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
        Test_make_pcm_removable(nullptr);
        const bool damaged = count > 99999;
        EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), damaged ? 1u : 0u) << count;
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), damaged ? 0u : 1u) << count;
        EXPECT_EQ(errors() & ERR_PCMWudCorrupt, damaged ? ERR_PCMWudCorrupt : 0u) << count;
        EXPECT_EQ(card(0), image());
    }
}

TEST_F(Pcmcia, NormalStopLeavesTheEndOfRunWorkNothingButTheFlag)
{
    run_channel();
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    Test_make_pcm_removable(nullptr);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    const std::string before = image();
    Test_endrun();
    EXPECT_EQ(status() & STAT_PostRun, 0u);
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u);
    EXPECT_EQ(image(), before);
}

TEST_F(Pcmcia, InterruptedRunIsCountedOnceAndTheCopyRewritten)
{
    run_channel();
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    Test_endrun();
    EXPECT_TRUE(errors() & ERR_PCMDataLosses);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(card(0), image());
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(status() & STAT_PostRun, 0u);
    const auto g = globals();
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back().first, "DF_EndRunError_1");
    EXPECT_EQ(g.back().second, "1 : Err_PCM_FilesOnDisk");

    // Once more in the same run: the copy is brought up to date, the count stays.
    set(PCMCIA_COPY_REMOVABLE, 0);
    Test_endrun();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(globals().size(), g.size());
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
}

// The end-of-run work after a power failure is itself cut short: done again at the next
// boot, the run still counts once under one keyword.
class PcmciaEndRunCut : public Pcmcia, public ::testing::WithParamInterface<const char *> {};

TEST_P(PcmciaEndRunCut, TheRunCountsOnce)
{
    run_channel();
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    ASSERT_TRUE(vesk::testing::cut_short_at(GetParam(), [] { Test_endrun(); })) << GetParam();
    if (FILE *f = wud_component0())
        fclose(f);
    wud_set_component0(nullptr);
    ASSERT_EQ(restart(), 0);
    wud_mount_repair();
    Test_endrun();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(card(0), image());
    std::vector<std::string> names;
    for (const auto &kv : globals())
        if (kv.first.rfind("DF_EndRunError_", 0) == 0)
            names.push_back(kv.first + "=" + kv.second);
    EXPECT_EQ(names, std::vector<std::string>{"DF_EndRunError_1=1 : Err_PCM_FilesOnDisk"});
}

INSTANTIATE_TEST_SUITE_P(Points, PcmciaEndRunCut,
                         ::testing::Values("wud.keyword.linked", "pcm.endrun.keyword", "wud.area.card"),
                         [](const auto &info) { return vesk::testing::point_test_name(info.param); });

// A power failure loses what the card had not written yet of the last run, while the
// battery keeps the counts that took it in. Run 2 stores a time history of two inputs
// (records of two 40-byte blocks, component file 2) and a peak-valley channel (4-byte
// values, file 3) and is killed after five records (the last peak-valley record is on the
// card but not counted); the power failure then leaves one of its files shorter. The boot's end-of-run work cuts the run back to what the file holds
// and counts it abnormal; run 1 stays whole.
struct ShortCardCase {
    const char *name;
    bool remote;          // remote RAM disk storage: the fix-up works on the card copy
    uint32_t file;        // the component file the power failure shortened
    uint32_t length;      // what it still holds
    uint32_t th_samples;  // each time history input's samples after the boot
    uint32_t pv_samples;  // the peak-valley channel's
};

void PrintTo(const ShortCardCase &c, std::ostream *os) { *os << c.name; }

class PcmciaShortCard : public Pcmcia, public ::testing::WithParamInterface<ShortCardCase> {
protected:
    // A channel of run 2 with no samples yet; its channel area and header offsets.
    std::pair<uint32_t, uint32_t> channel(const char *name, int16_t type, uint32_t file, uint32_t seq)
    {
        CardChannel c;
        c.name = name;
        c.type = type;
        c.seq = seq;
        if (type == WUD_TYPE_TIMHIS_PCM) {
            c.block = 40;
            c.record = 80;
            c.file = file;
            c.inputs = 2;
            c.block_offset = seq == 3 ? 40 : 0;
        }
        uint8_t *ca = vesk::testing::add_card_channel(c);
        EXPECT_NE(ca, nullptr);
        if (!ca)
            return {0, 0};
        return {wud_verify_self(ca), WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr)};
    }
    uint32_t data_area(uint32_t ca) { return WUD_verify_ChanPtrs(wud_area_at(ca), WUD_CPTR_FIRST_DATA, 1, nullptr); }
    // A count of the data set as the upload reads it: in the card copy with remote storage.
    uint32_t count_at(uint32_t offset)
    {
        if (!GetParam().remote)
            return rec_get_u32(wud_base() + offset);
        const std::string copy = card(0);
        return offset + 4 <= copy.size() ? rec_get_u32(reinterpret_cast<const uint8_t *>(copy.data()) + offset) : 0;
    }
};

TEST_P(PcmciaShortCard, TheRunIsCutBackToTheCardAndCountedAbnormal)
{
    const ShortCardCase &t = GetParam();
    if (t.remote)
        set(PCMCIA_REMOTE_STORAGE, 1);
    // Run 1 ends normally.
    const uint32_t run1 = wud_verify_self(run_channel());
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    Test_make_pcm_removable(nullptr);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);

    vesk::testing::set_run_number(2);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    const uint32_t th_file = wud_next_file_number();
    const auto a = channel("a", WUD_TYPE_TIMHIS_PCM, th_file, wud_next_sequence_number());
    const auto b = channel("b", WUD_TYPE_TIMHIS_PCM, th_file, wud_next_sequence_number());
    const uint32_t pv_file = wud_next_file_number();
    const auto pv = channel("pv", WUD_TYPE_PEKVAL_PCM, 0, wud_next_sequence_number());
    ASSERT_EQ(th_file, 2u);
    ASSERT_EQ(pv_file, 3u);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);

    // The run loop as the data modes keep it: a record reaches the card (flushed), then
    // the counts take it in. The kill comes after the fifth peak-valley record reached
    // the card, before its counts.
    ASSERT_TRUE(vesk::testing::cut_short_at("wud.card.recorded@10", [&] {
        WudCardFile th{wud_card_create(th_file), th_file, 0, 0};
        WudCardFile pk{wud_card_create(pv_file), pv_file, 0, 0};
        const std::string record(80, 'r'), values(8, 'v');
        for (int k = 0; k < 5; ++k) {
            wud_card_append(&th, record.data(), record.size());
            wud_card_end_record(&th, 80);
            for (const auto &ch : {a, b}) {
                uint8_t *d = wud_area_at(data_area(ch.first));
                rec_put_u32(d + WUD_AREA_HDR + RANGE_COUNT, rec_get_u32(d + WUD_AREA_HDR + RANGE_COUNT) + 10);
                uint8_t *h = wud_area_at(ch.second) + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS;
                rec_put_u32(h, rec_get_u32(h) + 10);
            }
            wud_card_append(&pk, values.data(), values.size());
            wud_card_end_record(&pk, 8);
            uint8_t *d = wud_area_at(data_area(pv.first));
            rec_put_u32(d + WUD_AREA_HDR + RANGE_COUNT, rec_get_u32(d + WUD_AREA_HDR + RANGE_COUNT) + 2);
            uint8_t *h = wud_area_at(pv.second) + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS;
            rec_put_u32(h, rec_get_u32(h) + 2);
        }
    }));
    // The power failure: the card never wrote the file's last bytes.
    ASSERT_EQ(truncate(host(card_name(t.file).c_str()).c_str(), t.length), 0);
    if (FILE *f = wud_component0())
        fclose(f);
    wud_set_component0(nullptr);
    ASSERT_EQ(restart(), 0);
    wud_mount_repair();
    Test_endrun();

    EXPECT_TRUE(errors() & ERR_PCMDataLosses);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    std::vector<std::string> abnormal;
    for (const auto &kv : globals())
        if (kv.first.rfind("DF_EndRunError_", 0) == 0)
            abnormal.push_back(kv.first + "=" + kv.second);
    EXPECT_EQ(abnormal, std::vector<std::string>{"DF_EndRunError_1=2 : Err_PCM_FilesOnDisk"});

    // Run 2 keeps what its files hold, in its areas and in its headers.
    for (const auto &ch : {a, b}) {
        EXPECT_EQ(count_at(data_area(ch.first) + WUD_AREA_HDR + RANGE_COUNT), t.th_samples);
        EXPECT_EQ(count_at(ch.second + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS), t.th_samples);
    }
    EXPECT_EQ(count_at(data_area(pv.first) + WUD_AREA_HDR + RANGE_COUNT), t.pv_samples);
    EXPECT_EQ(count_at(pv.second + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS), t.pv_samples);
    // Run 1 is whole, and every file follows the one before it at the length counted.
    const uint64_t root = card(0).size();
    auto offset_of = [&](uint32_t ca) { return count_at(data_area(ca) + 76); };
    EXPECT_EQ(count_at(data_area(run1) + WUD_AREA_HDR + RANGE_COUNT), 10u);
    EXPECT_EQ(offset_of(run1), root);
    EXPECT_EQ(offset_of(a.first), root + 40);
    EXPECT_EQ(offset_of(b.first), root + 40);
    EXPECT_EQ(offset_of(pv.first), root + 40 + 80 * (t.th_samples / 10));
    EXPECT_EQ(word(PCMCIA_BYTE_TOTAL), root + 40 + 80 * (t.th_samples / 10) + 4 * t.pv_samples);
    EXPECT_LE(80 * (t.th_samples / 10), card(2).size());
    EXPECT_LE(4 * t.pv_samples, card(3).size());

    // Run 3 ends normally: the copy it writes keeps run 2 as cut, and run 2 counts once.
    vesk::testing::set_run_number(3);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
    forget_log();
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u) << new_log();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(count_at(data_area(a.first) + WUD_AREA_HDR + RANGE_COUNT), t.th_samples);
    EXPECT_EQ(count_at(data_area(pv.first) + WUD_AREA_HDR + RANGE_COUNT), t.pv_samples);
}

INSTANTIATE_TEST_SUITE_P(
    , PcmciaShortCard,
    ::testing::Values(ShortCardCase{"TimeHistoryInsideARecord", false, 2, 250, 30, 8},
                      ShortCardCase{"TimeHistoryEmpty", false, 2, 0, 0, 8},
                      ShortCardCase{"PeakValleyInsideAValue", false, 3, 27, 50, 6},
                      ShortCardCase{"RemoteTimeHistoryInsideARecord", true, 2, 250, 30, 8}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pcmcia, EndOfRunWorkWithoutTheCardStaysPending)
{
    run_channel();
    if (FILE *f = wud_component0())
        fclose(f);
    wud_set_component0(nullptr);
    unlink(host("/hd/Vesk/wud00000.wuc").c_str());
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    Test_endrun();
    EXPECT_NE(new_log().find("Trace #5 : STAT_ERR_PCMAccessError"), std::string::npos);
    EXPECT_TRUE(status() & STAT_PostRun);
    EXPECT_EQ(request(RUNREQ_END_RUN), 1u);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_PostRun);
}

TEST_F(Pcmcia, RangeWriteReachesTheCopy)
{
    Test_make_pcm_removable(nullptr);
    wud_base()[200] = 0x5A;
    EXPECT_EQ(pcm_write_range(200, 1), 1);
    EXPECT_EQ(card(0), image());
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    // A range beyond the image is refused, the copy untouched.
    EXPECT_EQ(pcm_write_range(wud_image_size() - 1, 2), 0);

    unlink(host("/hd/Vesk/wud00000.wuc").c_str());
    rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 1);
    EXPECT_EQ(pcm_write_range(0, 4), 0);
    EXPECT_NE(new_log().find("Trace #6 : STAT_ERR_PCMAccessError"), std::string::npos);
    EXPECT_EQ(request(RUNREQ_RUN), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
}

TEST_F(Pcmcia, DiskFullIsReportedOnceUnlessForced)
{
    errno = ENOSPC;
    sys_report_pcm_disk_full(0);
    sys_report_pcm_disk_full(0);
    EXPECT_EQ(count_of(new_log(), "STAT_PCM No space left on device"), 1u);
    sys_report_pcm_disk_full(1);
    EXPECT_EQ(count_of(new_log(), "STAT_PCM No space left on device"), 2u);
    EXPECT_TRUE(errors() & ERR_PCMDiskFull);
}

TEST_F(Pcmcia, ReinitialisingEmptiesCardAndDataSet)
{
    run_channel();
    Test_make_pcm_removable(nullptr);
    rec_put_u32(rdsk_runparms() + RUNPARMS_RUN_TIME, 77);
    memcpy(rdsk_runparms() + RUNPARMS_DESCRIPTION, "desc", 4);
    ASSERT_EQ(Test_reinitialize(), 1);
    EXPECT_EQ(wud_base(), nullptr);
    EXPECT_EQ(sys_count_card_files(1), 0u);
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), 0u);
    EXPECT_EQ(word(PCMCIA_SEQUENCE), 0u);
    EXPECT_EQ(word(PCMCIA_BYTE_TOTAL), 0u);
    EXPECT_EQ(word(PCMCIA_RUN_DATA_CLOSED), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(word(PCMCIA_STORAGE_ON), 1u);
    EXPECT_EQ(rec_get_u32(rdsk_runparms() + RUNPARMS_RUN_TIME), 0u);
    EXPECT_EQ(rdsk_runparms()[RUNPARMS_DESCRIPTION], 0);
    // The other RAM-disk files stay.
    EXPECT_NE(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr), nullptr);
}

TEST_F(Pcmcia, BootOnAnEmptyCardStartsTheStorageAnew)
{
    memcpy(rdsk_runparms() + RUNPARMS_DATA_NAME, "t", 2);
    rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 1);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    // A card with files: nothing happens.
    Test_make_pcm_removable(nullptr);
    boot_check_card();
    EXPECT_NE(wud_base(), nullptr);
    EXPECT_EQ(request(RUNREQ_END_RUN), 1u);

    sys_clear_card_files();
    boot_check_card();
    EXPECT_NE(new_log().find("**BOOT_TEST_ReInit Success"), std::string::npos) << new_log();
    EXPECT_EQ(wud_base(), nullptr);
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(request(RUNREQ_RUN), 1u);
}

TEST_F(Pcmcia, RemoteStorageTrimsWhatReachedTheCardAtThePreviousCheck)
{
    set(PCMCIA_REMOTE_STORAGE, 1);
    // Run 1 stores, stops and copies.
    wud_add_keyword("a", 2, "DF_A", 1);
    run_channel();
    Test_make_pcm_removable(nullptr);
    // Run 2's start fixes the head; the run stores more.
    vesk::testing::set_run_number(2);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    uint8_t *sa = wud_state_area();
    const uint32_t head = wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr);
    EXPECT_EQ(head, wud_image_size());
    wud_add_keyword("b", 2, "DF_B", 1);
    run_channel();
    Test_make_pcm_removable(nullptr);
    // Run 3's start records run 2's bytes as the tail; they reach the card at its stop.
    vesk::testing::set_run_number(3);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    const uint32_t tail = wud_vote3(wud_state_area() + WUD_SA_PREV_BYTES, 1, nullptr);
    EXPECT_EQ(tail, wud_image_size() - head);
    wud_add_keyword("c", 2, "DF_C", 1);
    uint8_t *last = run_channel();
    const uint32_t last_off = wud_verify_self(last);
    Test_make_pcm_removable(nullptr);
    const std::string whole = card(0);
    ASSERT_EQ(whole.size(), wud_image_size());

    // Run 4's start: run 2's bytes are on the card and leave the RAM disk.
    vesk::testing::set_run_number(4);
    const uint32_t size_before = wud_image_size();
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    sa = wud_state_area();
    EXPECT_EQ(wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr), tail);
    EXPECT_EQ(wud_image_size(), size_before - tail);
    EXPECT_NE(new_log().find("Remote RAM Disk storage = " + std::to_string(tail) + " bytes"), std::string::npos);
    // Areas keep their offsets: run 3's channel is still found where it was.
    uint8_t *again = wud_area_at(last_off);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(wud_verify_self(again), last_off);
    // The copy keeps the trimmed bytes and puts the rest behind them.
    Test_make_pcm_removable(nullptr);
    const std::string now = card(0);
    ASSERT_EQ(now.size(), size_before);
    // (The copy holds the consolidated offsets, the RAM image does not.)
    EXPECT_EQ(now.substr(head, tail), whole.substr(head, tail));
    for (const char *kw : {"DF_A", "DF_B", "DF_C"})
        EXPECT_EQ(now.find(kw), whole.find(kw)) << kw;
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
}

// A power failure anywhere in the trim of run 4's start: the next boot finishes the trim
// from the card (or leaves it undone when nothing had moved), and the card copy that the
// end of the run writes is the same as without the failure.
class PcmciaTrimCut : public Pcmcia, public ::testing::WithParamInterface<const char *> {};

TEST_P(PcmciaTrimCut, TheBootFinishesTheTrimFromTheCard)
{
    set(PCMCIA_REMOTE_STORAGE, 1);
    for (uint16_t run = 1; run <= 3; ++run) {
        vesk::testing::set_run_number(run);
        if (run > 1) {
            ASSERT_EQ(pcm_prepare_run_start(), 1);
        }
        // Run 3 stores more than twice what run 2 did, so that the move takes several pieces.
        for (int k = 0; k < (run == 3 ? 8 : 1); ++k)
            wud_add_keyword("k", 2, ("DF_K" + std::to_string(run) + "_" + std::to_string(k)).c_str(), 1);
        run_channel();
        Test_make_pcm_removable(nullptr);
    }
    const std::string whole = card(0);
    const uint32_t head = wud_vote3(wud_state_area() + WUD_SA_HEAD_LENGTH, 1, nullptr);
    const uint32_t tail = wud_vote3(wud_state_area() + WUD_SA_PREV_BYTES, 1, nullptr);
    ASSERT_GT(tail, 0u);
    vesk::testing::set_run_number(4);
    ASSERT_TRUE(vesk::testing::cut_short_at(GetParam(), [] { pcm_prepare_run_start(); }))
        << "the trim never passed " << GetParam();

    if (FILE *f = wud_component0())
        fclose(f);
    wud_set_component0(nullptr);
    ASSERT_EQ(restart(), 0);
    pcm_finish_trim();
    EXPECT_EQ(wud_mount_repair(), 0u) << new_log();
    EXPECT_EQ(errors() & (ERR_PCMWudCorrupt | ERR_PCMDataLosses), 0u) << new_log();
    uint8_t *sa = wud_state_area();
    const uint32_t disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr);
    const bool moved = std::string(GetParam()) != "pcm.trim.journal";
    EXPECT_EQ(disp, moved ? tail : 0u);
    EXPECT_EQ(wud_image_size(), whole.size() - disp);
    EXPECT_NE(wud_vote3(sa + WUD_SA_PREV_GLOBAL, 1, nullptr), 0xFFFFFFFFu);

    // The end of the run copies the same data set to the card.
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    const std::string now = card(0);
    ASSERT_EQ(now.size(), whole.size());
    const size_t state_end = static_cast<size_t>(WUD_HDR_SIZE) + WUD_SA_SIZE;
    EXPECT_TRUE(now.substr(state_end) == whole.substr(state_end)) << "the areas behind the state area differ";
    EXPECT_EQ(head, wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr));
    // The run goes on: its areas work as after any trim.
    wud_set_component0(fopen(host("/hd/Vesk/wud00000.wuc").c_str(), "r+b"));
    uint8_t *k4 = wud_add_keyword("k", 2, "DF_K4", 1);
    ASSERT_NE(k4, nullptr);
    EXPECT_EQ(wud_vote3(wud_state_area() + WUD_SA_LAST_GLOBAL, 1, nullptr), wud_verify_self(k4));
    EXPECT_EQ(wud_mount_repair(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Points, PcmciaTrimCut,
                         ::testing::Values("pcm.trim.journal", "pcm.trim.displaced", "pcm.trim.moving",
                                           "pcm.trim.moving@2", "rdsk.shrink.size", "pcm.trim.shrunk"),
                         [](const auto &info) { return vesk::testing::point_test_name(info.param); });

TEST_F(Pcmcia, SpeedTestWritesReadsAndCountsVerifyErrorsPerPair)
{
    e_sv_set_sleep([](int) {});
    auto run = [](int mode, uint32_t pattern) {
        pcm_test_setup(mode, 1, 3, pattern);
        for (int i = 0; i < 10 && sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest); ++i)
            pcm_test_step();
        PcmTestResults r{};
        pcm_test_results(&r);
        return r;
    };
    PcmTestResults r = run(PCM_TEST_WRITE, 0x55AA55AAu);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.blocks_done, 3u);
    EXPECT_EQ(card(PCMCIA_TEST_FILE_NUMBER).size(), 3u * 1024);
    r = run(PCM_TEST_VERIFY, 0x55AA55AAu);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.verify_errors, 0u);
    // Another pattern: the second word of every pair differs.
    r = run(PCM_TEST_VERIFY, 7);
    EXPECT_EQ(r.verify_errors, 3u * 1024 / 8);
    // A read test with no write test before it makes its own buffer.
    r = run(PCM_TEST_READ, 0);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.started, 1u);

    unlink(host("/hd/Vesk/wud99999.wuc").c_str());
    r = run(PCM_TEST_READ, 0);
    EXPECT_EQ(r.error, PCM_TEST_ERR_OPEN);
    EXPECT_EQ(r.started, 0u);
    // A block a peer cannot have meant is refused at the first step.
    r = run(PCM_TEST_WRITE, 0);
    EXPECT_EQ(r.error, 0u);
    pcm_test_setup(PCM_TEST_WRITE, 1u << 20, 1, 0);
    pcm_test_step();
    pcm_test_results(&r);
    EXPECT_NE(r.error, 0u);
    EXPECT_EQ(sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest), 0u);
}

TEST_F(Pcmcia, StopRequestEndsTheSpeedTest)
{
    e_sv_set_sleep([](int) {});
    pcm_test_setup(PCM_TEST_WRITE, 1, 100, 1);
    pcm_test_step();
    pcm_test_step();
    pcm_test_request_stop();
    pcm_test_step();
    PcmTestResults r{};
    pcm_test_results(&r);
    EXPECT_EQ(r.blocks_done, 1u);
    EXPECT_EQ(sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest), 0u);
}

}  // namespace
