// A data mode on a RAM disk of its own, frames fed straight to it: the input nodes (type,
// scale, offset, full scale, further profile keys), the Wud data set (optionally with PC
// card storage and its card directory), the module set up from its default keys and the
// test's own, the run loop's step, and the card files read back. The slot is driven by
// the module harness's helpers.
//
//   class Pekval : public dm_test::DataModeTest {};
//   TEST_F(Pekval, ...) {
//       data_set({{"A", 32}});
//       ASSERT_TRUE(set_up(setup_MS_PEKVAL, {{"ID", "PV"}, ...}, {{"Hysteresis", "2"}}));
//       publish<float>(0, {0, 5, 1});
//       run_module();
//       dm_test::Channel a("PV@A.RN_3");
//   }
//
// End to end, `EndToEndTest` runs the device in process from test initialisation (both
// outputs on, the Yub services as the start-up wires them) through the batch script's run
// start and stepped passes to the end, and lists the Yub files written.
//
// Header only: the tests that use it link the device libraries; the helper library does not.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vesk/testing/test_run_fixture.h"
#include "applcatn/boot.h"
#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/pcmcia.h"
#include "applcatn/prof.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/test_init.h"
#include "applcatn/wud.h"
#include "applcatn/yub_hooks.h"
#include "modules/setups.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/file_size_limit.h"
#include "vesk/testing/wud_channel.h"
#include "vesk/testing/wud_trimmed.h"

namespace dm_test {

inline uint32_t w32(const uint8_t *p) { return rec_get_u32(p); }
inline float f32(const uint8_t *p) { return std::bit_cast<float>(rec_get_u32(p)); }

using Channel = vesk::testing::WudChannel;

using Keys = std::map<std::string, std::string>;

// An input node: "ID" (its "Description" is "about " and the ID, its "Units" "V"), sample
// type, scale, offset, full scale and any further profile keys.
struct NodeSpec {
    const char *id;
    uint32_t type;
    float scale = 1, offset = 0;
    const char *fsmin = "-10", *fsmax = "10";
    Keys profile = {};
};

using vesk::testing::FileSizeLimit;

// What a boot's repair may look at and change: the data set (whole: with remote storage
// the bytes trimmed from the RAM image are put back from the card copy; and the RAM image
// as it lies), the card's settings and counters, the card's files, the error flags.
struct StoreSnapshot {
    std::string image, ram, config;
    std::map<std::string, std::string> files;
    uint32_t flags = 0;
};

inline StoreSnapshot snapshot_store(const std::string &card_dir)
{
    auto bytes = [](const uint8_t *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); };
    StoreSnapshot s;
    if (wud_base())
        s.ram = bytes(wud_base(), wud_image_size());
    if (RdskFileEntry *e = rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr))
        s.config = bytes(rdsk_file_data(e), rdsk_file_size(e, RDSK_QUIET, nullptr));
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(card_dir, ec))
        s.files[f.path().filename().string()] = store_test::read_text(f.path().string());
    const auto copy = s.files.find("wud00000.wuc");
    s.image = vesk::testing::untrimmed_data_set(s.ram, copy == s.files.end() ? std::string() : copy->second);
    s.flags = sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    return s;
}

// Where two byte strings first differ, for a failure message.
inline std::string first_difference(const std::string &before, const std::string &after)
{
    size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at])
        ++at;
    return std::to_string(before.size()) + " bytes, now " + std::to_string(after.size()) + "; first change at " +
           std::to_string(at);
}

// The repairs of a boot on a mounted store that no power failure tore leave it as it was
// (before) and report nothing; new_log gives what they logged.
template <class Log>
void expect_repair_keeps(const StoreSnapshot &before, const std::string &card_dir, Log new_log)
{
    EXPECT_EQ(boot_repair_data_set(), 0u);
    const StoreSnapshot after = snapshot_store(card_dir);
    EXPECT_TRUE(after.image == before.image)
        << "the boot changed the data set (" << first_difference(before.image, after.image) << ")\n" << new_log();
    EXPECT_TRUE(after.ram == before.ram)
        << "the boot changed the RAM image (" << first_difference(before.ram, after.ram) << ")\n" << new_log();
    EXPECT_TRUE(after.config == before.config) << "the boot changed the card's counters\n" << new_log();
    EXPECT_TRUE(after.files == before.files) << "the boot changed the card's files\n" << new_log();
    EXPECT_EQ(after.flags & ~before.flags, 0u) << new_log();
    EXPECT_EQ(new_log().find("Wud: "), std::string::npos) << new_log();
}

// A power failure around a card record of a data mode whose two inputs fill blocks of 100
// values (800-byte records), counted before the record goes to the card at `counted_point`.
struct CardPowerFailCase {
    const char *name;
    std::vector<uint32_t> frames;  // samples of each input's frames, in order
    bool finish;                   // the run's finish comes after the frames
    std::string point;             // where the power fails
    uint32_t torn;                 // bytes of a record half written when it failed
    uint32_t records;              // whole records the card holds then
    uint32_t counted;              // values each input counts after the boot
};

inline std::vector<CardPowerFailCase> card_power_fail_cases(const std::string &counted_point)
{
    return {
        // The third record reached the card; the power failed before the data set counted it.
        {"RecordOnTheCardNotYetCounted", {100, 100, 100, 100}, false, "wud.card.recorded@3", 0, 3, 300},
        // The third record was counted; the power failed before it reached the card.
        {"RecordCountedNotYetOnTheCard", {100, 100, 100, 100}, false, counted_point + "@3", 0, 2, 200},
        // As above, with part of the record written: a torn record holds no value.
        {"RecordHalfOnTheCard", {100, 100, 100, 100}, false, counted_point + "@3", 600, 2, 200},
        // The finish wrote the last, padded record (20 values a block): its values count,
        // its padding does not.
        {"ShortLastBlockOnTheCardNotYetCounted", {100, 20}, true, "wud.card.recorded@2", 0, 2, 120},
        {"ShortLastBlockCountedNotYetOnTheCard", {100, 20}, true, counted_point + "@2", 0, 1, 100},
    };
}

class DataModeTest : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, 3);
        memset(&files_, 0, sizeof files_);
        memset(&stacks_, 0, sizeof stacks_);
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
        node_reset_count();
    }
    void TearDown() override
    {
        if (slot_.state && slot_.finish)
            finish();
        release();
        if (check_boot_ && !HasFatalFailure())
            expect_boot_keeps_the_data_set();
        if (check_boot_ && !HasFailure())
            expect_damaged_boot_keeps_the_data_set();
        if (check_boot_ && !HasFailure())
            expect_trimmed_boot_keeps_the_data_set();
        wud_set_component0(nullptr);
        if (comp0_)
            fclose(comp0_);
        comp0_ = nullptr;
        node_table_free();
        node_reset_count();
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
        LoggedTest::TearDown();
    }
    void release() { vesk::testing::release_module_slot(slot_); }

    // The data set (the last file) and the nodes, once per test.
    void data_set(const std::vector<NodeSpec> &nodes, bool card = false)
    {
        if (card) {
            std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
            config[PCMCIA_STORAGE_ON] = 1;
            config[PCMCIA_FILE_COUNT] = 1;
            ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
            store_test::make_dirs(host("/hd/Vesk"));
            // The card in the slot is the test's own.
            ASSERT_EQ(pcm_write_magic(rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr))), 1);
            comp0_ = fopen(host("/hd/Vesk/wud00000.wuc").c_str(), "w+b");
            ASSERT_NE(comp0_, nullptr);
            wud_set_component0(comp0_);
        }
        ASSERT_NE(wud_create(kSetName, card), nullptr);
        nodes_ = nodes;
        for (size_t i = 0; i < nodes.size(); ++i)
            node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        for (size_t i = 0; i < nodes.size(); ++i) {
            DataNode *n = node_get(static_cast<long>(i), nodes[i].type);
            n->scale = nodes[i].scale;
            n->offset = nodes[i].offset;
            prof_set(n->profile, "ID", nodes[i].id);
            prof_set(n->profile, "Description", (std::string("about ") + nodes[i].id).c_str());
            prof_set(n->profile, "Units", "V");
            prof_set(n->profile, "FSMin", nodes[i].fsmin);
            prof_set(n->profile, "FSMax", nodes[i].fsmax);
            for (const auto &kv : nodes[i].profile)
                prof_set(n->profile, kv.first.c_str(), kv.second.c_str());
        }
    }
    // Sets the data mode up over every node (the keys over the defaults); true when it
    // installed its calls. The profile is freed right after, as the run start does.
    bool set_up(void (*setup)(void *, Profile *), Keys defaults, const Keys &keys)
    {
        release();
        defaults["NumInputChs"] = std::to_string(nodes_.size());
        for (size_t i = 0; i < nodes_.size(); ++i)
            defaults["inode." + std::to_string(i)] = std::to_string(i);
        for (auto &kv : keys)
            defaults[kv.first] = kv.second;
        return vesk::testing::set_up_module(slot_, setup, defaults);
    }
    // One frame of the samples on input node `node`.
    template <class T>
    void publish(long node, const std::vector<T> &v)
    {
        vesk::testing::publish_frame(node_get(node, 0), vesk::testing::samples(v));
    }
    // The run loop's step: one frame of each input that has one, then the module's process
    // call.
    void run_module() { vesk::testing::step_module(slot_); }
    void finish()
    {
        slot_.finish(slot_.state);
        slot_.state = nullptr;
    }
    std::string card_file(int n)
    {
        char name[32];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05d.wuc", n);
        return store_test::read_text(host(name));
    }
    bool refused_at(const char *source)
    {
        return new_log().find("ERR_@ File " + std::string(source)) != std::string::npos && !slot_.state;
    }

    // The power fails at `point` ("name@pass", see cut_short_at) while `feed` runs a data mode
    // that writes records of `record` bytes to component file 1: what the device's memory
    // held goes, the card keeps the `records` whole records that reached it and `torn` bytes
    // of one half written. The boot's repair and its end of run then count the run abnormal
    // once and leave the file as the card held it; every channel of `names` counts `counted`
    // samples.
    void expect_card_power_fail_counts(const char *point, const std::function<void()> &feed, uint32_t record,
                                       uint32_t records, uint32_t torn, std::initializer_list<const char *> names,
                                       uint32_t counted)
    {
        rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
        ASSERT_TRUE(vesk::testing::cut_short_at(point, feed)) << point << " was not reached";
        finish();
        ASSERT_EQ(card_file(1).size(), records * record);
        if (torn) {
            FILE *f = fopen(host("/hd/Vesk/wud00001.wuc").c_str(), "ab");
            ASSERT_NE(f, nullptr);
            const std::string half(torn, '\x7f');
            ASSERT_EQ(fwrite(half.data(), 1, half.size(), f), half.size());
            ASSERT_EQ(fclose(f), 0);
        }
        const std::string held = card_file(1);

        close_component0();
        comp0_ = nullptr;
        restart();
        boot_repair_data_set();
        Test_endrun();
        EXPECT_EQ(rec_get_u32(pcm_config_data() + PCMCIA_END_RUN_ERRORS), 1u) << new_log();
        EXPECT_EQ(rec_get_u32(pcm_config_data() + PCMCIA_COPY_DAMAGED), 0u) << new_log();
        EXPECT_TRUE(card_file(1) == held) << "the boot changed the component file: " << held.size()
                                          << " bytes, now " << card_file(1).size();
        for (const char *name : names) {
            Channel ch(name);
            ASSERT_NE(ch.area, nullptr) << name;
            EXPECT_EQ(w32(ch.data[0] + WUD_AREA_HDR + RANGE_COUNT), counted) << name;
            EXPECT_EQ(ch.points(), counted) << name;
        }
    }

    // The power fails after `run` (the data mode's set-up and its frames), which runs in a
    // child that then ends as the device would: the module, its memory and what its buffers
    // held go; the RAM disk and the card keep what reached them. The store then goes
    // through the next boot (expect_boot_keeps_the_data_set). False when `run` failed.
    bool power_fails_after(const std::function<bool()> &run)
    {
        if (comp0_)
            fflush(comp0_);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0)
            _exit(run() ? 0 : 1);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
        expect_boot_keeps_the_data_set();
        return true;
    }

    // The run either ends by its finish or by a power failure after `run`: false when `run`
    // failed.
    bool run_then_end(bool power_fails, const std::function<bool()> &run)
    {
        if (power_fails)
            return power_fails_after(run);
        if (!run())
            return false;
        finish();
        return true;
    }

    static constexpr const char *kSetName = "\\data\\test.wud";
    // RAM disk bytes the trimmed pass adds at most: the settings and two keywords.
    static constexpr uint32_t kTrimRoom = 4096;

    // An area of an untrimmed data set as it lies in the image: where it ends, its kind and
    // data type.
    struct SetArea {
        uint32_t end, length;
        int16_t kind;
        uint16_t type;
    };
    static bool is_card_burst(const SetArea &a) { return a.kind == WUD_KIND_DATA && a.type == WUD_TYPE_BRSHIS_PCM; }
    static bool is_keyword(const SetArea &a)
    {
        return a.kind == WUD_KIND_GLOBAL_KEYWORD || a.kind == WUD_KIND_CHAN_KEYWORD;
    }
    // The areas back to back (copy 0 of each field: the set is whole); none when a walk of
    // the image does not come out at its end.
    static std::vector<SetArea> set_areas(const std::string &image)
    {
        const auto *p = reinterpret_cast<const uint8_t *>(image.data());
        std::vector<SetArea> v;
        for (uint64_t pos = 0; pos < image.size();) {
            if (pos + WUD_AREA_HDR > image.size() || w32(p + pos + WUD_AH_SELF) != pos)
                return {};
            const uint32_t extent =
                wud_area_image_extent(p, image.size(), WudLayout{0, 0}, pos, w32(p + pos + WUD_AH_LENGTH));
            if (extent < WUD_AREA_HDR || pos + extent > image.size())
                return {};
            v.push_back({static_cast<uint32_t>(pos + extent), w32(p + pos + WUD_AH_LENGTH),
                         static_cast<int16_t>(rec_get_u16(p + pos + WUD_AH_KIND)), rec_get_u16(p + pos + WUD_AH_TYPE)});
            pos += extent;
        }
        return v;
    }

    // A boot on the store as it is now, and its repair of the data set, keep the store.
    void expect_reboot_keeps_the_store(const char *when)
    {
        SCOPED_TRACE(when);
        const StoreSnapshot before = snapshot_store(host("/hd/Vesk"));
        forget_log();
        restart();
        sys_map_logbook(nullptr);
        e_sv_logbook_attach(rdsk_logbook());
        EXPECT_EQ(rdsk_mount_cut(), 0u);
        expect_repair_keeps(before, host("/hd/Vesk"), [this] { return new_log(); });
    }

    // Closes component file 0 where the device left it open: a boot finds it closed.
    static void close_component0()
    {
        if (FILE *f = wud_component0()) {
            wud_set_component0(nullptr);
            fclose(f);
        }
    }

    // The set but for the state area's record of the trims, which is now's.
    static std::string with_trim_record(std::string set, const std::string &now)
    {
        const uint32_t state = vesk::testing::wud_at32(set, WUD_HDR_PTRS + 4 * WUD_HPTR_STATE);
        constexpr uint32_t kRecord = WUD_SA_SIZE - WUD_SA_HEAD_LENGTH;
        if (now.size() == set.size() && static_cast<uint64_t>(state) + WUD_SA_SIZE <= set.size())
            set.replace(state + WUD_SA_HEAD_LENGTH, kRecord, now, state + WUD_SA_HEAD_LENGTH, kRecord);
        return set;
    }

    // The run start's trim with the previous check at `at` (a whole-set offset behind the
    // head): the bytes from the head (or the last trim's end) to there go to the card.
    void trim_at(uint32_t head, uint32_t at, const std::string &whole)
    {
        uint8_t *sa = wud_state_area();
        ASSERT_NE(sa, nullptr);
        const uint32_t disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr);
        wud_put3(sa + WUD_SA_HEAD_LENGTH, head);
        wud_put3(sa + WUD_SA_PREV_BYTES, at - head - disp);
        // The previous check's last channel and global keyword: below any, so that the set
        // counts as grown since (a new run's channels and keywords), which lets the trim go.
        wud_put3(sa + WUD_SA_PREV_GLOBAL, 0);
        wud_put3(sa + WUD_SA_PREV_CHANNEL, 0);
        pcm_trim_ram_image();
        close_component0();
        sa = wud_state_area();
        ASSERT_NE(sa, nullptr);
        ASSERT_EQ(wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr), at - head) << "not trimmed\n" << new_log();
        const std::string now = vesk::testing::untrimmed_data_set(
            std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()), card_file(0));
        const std::string expected = with_trim_record(whole, now);
        ASSERT_TRUE(now == expected) << "the trim did not keep the data set whole ("
                                     << first_difference(expected, now) << ")\n" << new_log();
        // The keywords behind the head are found across the bytes the trim left on the card.
        for (const std::string &name : run_keywords_)
            EXPECT_NE(wud_find_keyword(name.c_str()), nullptr) << name << " is not found after the trim";
    }

    // Failures the test has had so far.
    static int failures()
    {
        const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int n = 0;
        for (int k = 0; k < r->total_part_count(); ++k)
            n += r->GetTestPartResult(k).failed() ? 1 : 0;
        return n;
    }

    // Two run starts' trims of the whole set with the head ending at `head`, each followed
    // by a boot; then, given the card copy of the whole set (`copy`), a card copy.
    void expect_trims_kept(uint32_t head, const std::string &whole, const std::string *copy)
    {
        SCOPED_TRACE("remote storage, the head " + std::to_string(head) + " bytes long");
        const int failed = failures();
        // The first trim takes the area behind the head, the second goes on to the next
        // burst's card area or keyword area; the tail keeps at least the last area.
        std::vector<uint32_t> ends;
        const std::vector<SetArea> areas = set_areas(whole);
        for (size_t k = 0; k + 1 < areas.size() && ends.size() < 2; ++k)
            if (areas[k].end > head && (ends.empty() || is_card_burst(areas[k]) || is_keyword(areas[k])))
                ends.push_back(areas[k].end);
        ASSERT_FALSE(ends.empty());
        for (size_t k = 0; k < ends.size() && failures() == failed; ++k) {
            trim_at(head, ends[k], whole);
            if (failures() == failed)
                expect_reboot_keeps_the_store(k == 0 ? "after a trim" : "after two trims");
        }
        // The card copy syncs the whole machine's files: one is enough to show its walk.
        if (failures() != failed || !copy)
            return;
        Test_make_pcm_removable(nullptr);
        EXPECT_EQ(rec_get_u32(pcm_config_data() + PCMCIA_COPY_REMOVABLE), 1u) << new_log();
        const std::string now = card_file(0), expected = with_trim_record(*copy, now);
        EXPECT_TRUE(now == expected) << "the card copy of the trimmed set is not the copy of the whole set ("
                                     << first_difference(expected, now) << ")\n" << new_log();
    }

    // The store as the data mode left it goes through what a boot does to a store it mounts
    // again (no power failure in between): nothing of it may change.
    void expect_boot_keeps_the_data_set()
    {
        if (!wud_base())
            return;
        if (comp0_)
            fflush(comp0_);
        expect_reboot_keeps_the_store("the data set as the test left it");
    }

    // An area near the start of the set whose length no two copies agree on (damage, which
    // no power failure leaves) does not make the boot cut off the areas behind it: the set
    // stays as it is. The area is mended afterwards, for the checks that follow.
    void expect_damaged_boot_keeps_the_data_set()
    {
        RdskFileEntry *set = wud_file();
        if (!set || set != rdsk_last_file(RDSK_QUIET, nullptr))
            return;
        const std::vector<SetArea> areas =
            set_areas(std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()));
        // The header, the state area, the one damaged and at least one behind it.
        if (areas.size() < 4)
            return;
        SCOPED_TRACE("an area of the data set damaged");
        const uint32_t at = areas[1].end;
        const uint32_t length = w32(wud_base() + at + WUD_AH_LENGTH);
        for (uint32_t n = 0; n < 3; ++n)
            rec_put_u32(wud_base() + at + WUD_AH_LENGTH + n * WUD_AH_COPY, length + 1 + n);
        if (comp0_)
            fflush(comp0_);
        const std::string damaged(reinterpret_cast<const char *>(wud_base()), wud_image_size());
        const uint32_t flags = sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        const std::string request(reinterpret_cast<const char *>(rdsk_runreq()), RUNREQ_SIZE);
        forget_log();
        restart();
        sys_map_logbook(nullptr);
        e_sv_logbook_attach(rdsk_logbook());
        EXPECT_EQ(rdsk_mount_cut(), 0u);
        EXPECT_EQ(boot_repair_data_set(), 0u) << new_log();
        const std::string now(reinterpret_cast<const char *>(wud_base()), wud_image_size());
        EXPECT_TRUE(now == damaged) << "the boot changed the damaged set (" << first_difference(damaged, now)
                                    << ")\n" << new_log();
        EXPECT_NE(new_log().find("damaged at " + std::to_string(at)), std::string::npos) << new_log();
        for (uint32_t n = 0; n < 3; ++n)
            rec_put_u32(wud_base() + at + WUD_AH_LENGTH + n * WUD_AH_COPY, length);
        if (!(flags & ERR_PCMWudCorrupt))
            sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
        memcpy(rdsk_runreq(), request.data(), RUNREQ_SIZE);
    }

    // With remote RAM disk storage every run start moves what the card copy took at the one
    // before out of the RAM image: the head stays, the next bytes live on the card alone,
    // the newer tail follows the head. The set the data mode left is trimmed so by the
    // device's own trim where the walks of a trimmed image are weakest (the head ending
    // right after a burst's card area, or right after keyword areas), once and then again,
    // and each time the boot must keep it as it is; a card copy made after that must be the
    // one made before the trim.
    void expect_trimmed_boot_keeps_the_data_set()
    {
        RdskFileEntry *set = wud_file();
        if (!set || set != rdsk_last_file(RDSK_QUIET, nullptr))
            return;
        const std::string image(reinterpret_cast<const char *>(wud_base()), wud_image_size());
        const std::vector<SetArea> areas = set_areas(image);
        ASSERT_FALSE(areas.empty()) << "the data set the test left cannot be walked";
        // A set without a channel never sees a run start's trim; a full RAM disk takes
        // neither the settings nor the run start's keywords.
        if (std::none_of(areas.begin(), areas.end(), [](const SetArea &a) { return a.kind == WUD_KIND_CHANNEL; }) ||
            !rdsk_free_space(kTrimRoom))
            return;
        // A test that goes through many sets of one layout (rounds of random signals) has
        // it trimmed once: the walks see kinds and extents, not the samples.
        std::string layout;
        for (const SetArea &a : areas)
            layout += std::to_string(a.kind) + ":" + std::to_string(a.type) +
                      (is_card_burst(a) && a.length > WUD_PCM_BURST_LENGTH ? "+," : ",");
        if (!trimmed_layouts_.insert(layout).second)
            return;

        // The head ends right after the first burst's card area, right after the first
        // keyword areas, and where the test's areas end (the image at the run start after
        // them).
        std::vector<uint32_t> heads;
        auto head_at = [&heads](uint32_t end) {
            if (std::find(heads.begin(), heads.end(), end) == heads.end())
                heads.push_back(end);
        };
        for (size_t k = 2; k < areas.size(); ++k)
            if (is_card_burst(areas[k])) {
                head_at(areas[k].end);
                break;
            }
        for (size_t k = 2; k < areas.size(); ++k)
            if (is_keyword(areas[k]) && (k + 1 == areas.size() || !is_keyword(areas[k + 1]))) {
                head_at(areas[k].end);
                break;
            }
        head_at(areas.back().end);

        // The store the trims start from each time: remote storage on, this test's card in
        // the slot, the keywords of the next run start in the set, and its card copy.
        if (comp0_) {
            fflush(comp0_);
            wud_set_component0(nullptr);
            fclose(comp0_);
            comp0_ = nullptr;
        }
        // Whatever stops the pass, the tear-down finds component file 0 closed.
        struct Closed {
            ~Closed() { close_component0(); }
        } closed;
        if (!pcm_config_data()) {
            // The settings lie before the data set in the RAM disk, as test initialisation
            // leaves them: only the last file grows.
            ASSERT_EQ(rdsk_delete(set, RDSK_QUIET, nullptr), 1);
            std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
            config[PCMCIA_FILE_COUNT] = 1;
            ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
            ASSERT_NE(add_file(kSetName, image), nullptr);
            store_test::make_dirs(host("/hd/Vesk"));
            ASSERT_EQ(pcm_write_magic(pcm_config_data()), 1);
        }
        uint8_t *c = pcm_config_data();
        ASSERT_NE(c, nullptr);
        rec_put_u32(c + PCMCIA_STORAGE_ON, 1);
        rec_put_u32(c + PCMCIA_REMOTE_STORAGE, 1);
        store_test::write_text(host("/hd/Vesk/wud00000.wuc"), card_file(0));
        FILE *f = fopen(host("/hd/Vesk/wud00000.wuc").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        wud_set_component0(f);
        const unsigned run = rec_get_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER) + 1u;
        static const char kElapsed[20] = "0", kWhen[] = "2024-05-06T07:08:09+0000";
        run_keywords_ = {"DF_ElapsedTimeRun_" + std::to_string(run), "DF_StartRunTime_" + std::to_string(run)};
        ASSERT_NE(wud_add_keyword_sized(kElapsed, sizeof kElapsed, run_keywords_[0].c_str(), 24, sizeof kElapsed, 1),
                  nullptr);
        ASSERT_NE(wud_add_keyword_sized(kWhen, sizeof kWhen, run_keywords_[1].c_str(), 24, sizeof kWhen, 1),
                  nullptr);
        Test_make_pcm_removable(nullptr);
        ASSERT_EQ(rec_get_u32(pcm_config_data() + PCMCIA_COPY_REMOVABLE), 1u)
            << "no card copy of the whole set\n" << new_log();
        const std::string whole(reinterpret_cast<const char *>(wud_base()), wud_image_size());
        const StoreSnapshot start = snapshot_store(host("/hd/Vesk"));

        for (size_t k = 0; k < heads.size(); ++k) {
            if (k > 0) {
                // Back to the store the trims start from.
                close_component0();
                ASSERT_EQ(rdsk_delete(wud_file(), RDSK_QUIET, nullptr), 1);
                ASSERT_NE(add_file(kSetName, whole), nullptr);
                memcpy(pcm_config_data(), start.config.data(), start.config.size());
                for (const auto &file : start.files)
                    store_test::write_text(host("/hd/Vesk/") + file.first, file.second);
            }
            expect_trims_kept(heads[k], whole, k == 0 ? &start.files.at("wud00000.wuc") : nullptr);
        }
    }

    ModuleSlot slot_{};
    // Off for a test that takes away what the data mode stored: no boot keeps that as it is.
    bool check_boot_ = true;
    FILE *comp0_ = nullptr;
    SysPCMRunFileStat files_;
    SysI16StackRunStat stacks_;
    std::vector<NodeSpec> nodes_;
    // The layouts of the sets this test had trimmed (see expect_trimmed_boot_keeps_the_data_set).
    std::set<std::string> trimmed_layouts_;
    // The keywords the trimmed pass's run start added.
    std::vector<std::string> run_keywords_;
};

// The batch lines that make the time history profile `var` (ID `id`, one input, Float32,
// no time channel, no card storage, no trigger, no extremes) and install it as module `n`
// of engine 0.
inline std::vector<std::string> timhis_lines(int n, const std::string &var, const char *id, const std::string &input,
                                             const char *rate = "1000")
{
    const std::string m = std::to_string(n);
    return {"SHL_set " + var + " (PROF_create)",
            "PROF_set %" + var + " ID " + id,
            "PROF_set %" + var + " NumInputChs 1",
            "PROF_set %" + var + " inode.0 " + input,
            "PROF_set %" + var + " SampleRate " + rate,
            "PROF_set %" + var + " DataType Float32",
            "PROF_set %" + var + " HaveTimeChan 0",
            "PROF_set %" + var + " PCMStorage 0",
            "PROF_set %" + var + " TriggerMode 0",
            "PROF_set %" + var + " TrackMinMax 0",
            "PROF_set %" + var + " LabelDesc 0",
            "PROF_set %" + var + " Dim1Label Time",
            "PROF_set %" + var + " Dim1Units secs",
            "PROF_set %engine.0 Mod" + m + "Init (MODULE_address MS_TIMHIS)",
            "PROF_set %engine.0 Mod" + m + "Profile %" + var};
}

class EndToEndTest : public run_test::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
        sv_->wud_off = 0;
        sv_->yub_off = 0;
        app_install_yub_services();
    }
    void TearDown() override
    {
        // A boot between (or in the middle of) the test's runs keeps their data set.
        if (!HasFatalFailure() && wud_base()) {
            const StoreSnapshot before = snapshot_store(host("/hd/Vesk"));
            forget_log();
            expect_repair_keeps(before, host("/hd/Vesk"), [this] { return new_log(); });
        }
        if (sv_ && sv_->yub) {
            e_yub_free(sv_->yub);
            sv_->yub = nullptr;
        }
        RunTest::TearDown();
        e_yub_set_frame_hooks(nullptr);
        e_yub_set_services(nullptr);
        sys_set_server(nullptr);
        if (sv_)
            vesk::testing::free_server(sv_);
        sv_ = nullptr;
    }
    // What test initialisation reads: the data set "t" and run 1 in RunParms with the
    // long name (when given), the device's function, an empty PC card configuration, the
    // setup file and (unless told not to) a reference shunt file.
    void device_files(const char *long_name, const char *setup_text, bool refshunt = true)
    {
        uint8_t *p = rdsk_runparms();
        memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
        if (long_name)
            memcpy(p + RUNPARMS_LONG_NAME, long_name, strlen(long_name) + 1);
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, 1);
        store_test::write_text(host("/var/state/hd_ident"), "  function: 4\n");
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, std::string(PCMCIA_CONFIG_MIN_SIZE, '\0')), nullptr);
        ASSERT_NE(add_file("\\setup\\t.qem", setup_text), nullptr);
        if (refshunt) {
            ASSERT_NE(add_file("\\refshunt\\t.rsc", "rsc"), nullptr);
        }
    }
    std::filesystem::path yub_base() { return host("/hd/yub"); }
    // Every Yub data file under the base directory, quarantined ones too.
    std::vector<std::filesystem::path> yub_files()
    {
        namespace fs = std::filesystem;
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(yub_base(), ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".yb")
                out.push_back(it->path());
        return out;
    }

    e_Server *sv_ = nullptr;
};

} // namespace dm_test
