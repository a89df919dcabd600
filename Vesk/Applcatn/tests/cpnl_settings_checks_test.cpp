// The ControlPanel's 'T' sets whose settings the following board configuration would take
// for a severe error (the emergency shutdown): a DIO bank threshold outside 1-4800 mV, a
// bridge channel with more filter stages than the board has, a low level channel without a
// gain index of 1-3, with another excitation or filter set than its group's, an excitation
// above 4, a filter stage decimation outside 1-65535 or a filter file not there. Such a
// request is refused whole (the connection ends, nothing is stored); fit settings are
// stored and answered.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/sysrec.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"

using namespace link_test;

namespace {

// Fixture for the 'T' checks: each test fills one slot of Sys_SlotArray through board() and then
// runs single ControlPanel sessions against it, inspecting the slot's settings bytes afterwards.
class CpnlSettingsChecks : public CmdBoardTest {
protected:
    CpnlSettingsChecks() : CmdBoardTest(CPNL_SOURCE) {}
    // Every slot goes back to an empty BoardSlot before the base teardown, so a board set up by
    // one test cannot reach the checks of the next.
    void TearDown() override
    {
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        CmdBoardTest::TearDown();
    }
    // Clears the slot first, then gives it a name, kind and settings size. Returns settings(slot,
    // size), the bytes the test fills before a request and reads afterwards to see what was
    // stored.
    uint8_t *board(int slot, uint32_t kind, const char *name, uint32_t size)
    {
        BoardSlot &s = Sys_SlotArray[slot];
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.settings_size = size;
        return settings(slot, size);
    }
    // Builds one group entry: the name text, then the given words padded with zero words up to
    // CPNL_MASK_WORDS, then an empty text that ends the list. For example, group("DIO", {0x1, 0,
    // 0}) gives three words followed by CPNL_MASK_WORDS - 3 zero words.
    static std::string group(const char *name, std::initializer_list<uint32_t> words)
    {
        std::string g = text(name);
        size_t i = 0;
        for (uint32_t w : words) {
            g += le32(w);
            i++;
        }
        for (; i < CPNL_MASK_WORDS; i++)
            g += le32(0);
        return g + text("");
    }
    // Builds a 'T' request: the letter, the kind byte, the bytes 2 and 1, and the group list. The
    // per-channel records are appended by each test.
    static std::string set(uint8_t kind, const std::string &group_list)
    {
        return std::string(1, 'T') + le8(kind) + le8(2) + le8(1) + group_list;
    }
    // The trailing NUL ends the session after the request, so cpnl_main returns. *connected tells
    // whether the request kept the connection or was refused.
    std::string session(const std::string &request, bool *connected)
    {
        Pair p;
        p.send(request + std::string(1, '\0'));
        cpnl_main(&p.c);
        *connected = link_connected(&p.c);
        return p.reply();
    }
};

TEST_F(CpnlSettingsChecks, DioBankThresholdsOutsideTheBoardsRangeAreRefused)
{
    // A DIO board of kind 22 in slot 2.
    uint8_t *dio = board(2, 22, "DIO", DIO_SETTINGS_SIZE);
    // Bank 0 channel 0's transducer record: 12 bytes at 68.
    const std::string record(12, 'r');
    // The three thresholds are for banks 0 to 2. One value out of range refuses the whole request:
    // 0, 4801 and the largest 32-bit word. The last case places values at both ends of the range,
    // 1 and 4800, and is stored.
    const struct {
        uint32_t thresholds[3];
        bool refused;
    } cases[] = {
        {{0, 2500, 2500}, true},    {{2500, 2500, 4801}, true}, {{2500, 0xFFFFFFFFu, 2500}, true},
        {{1, 2500, 4800}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.thresholds[0]) + " " + std::to_string(c.thresholds[1]) + " " +
                     std::to_string(c.thresholds[2]));
        // Zeroed for each case, so bytes stored by an earlier case cannot pass for this one.
        memset(dio, 0, DIO_SETTINGS_SIZE);
        for (uint32_t b = 0; b < 3; b++)
            put32(dio, DIO_BANK_RECORD * b + DIO_REC_THRESHOLD, c.thresholds[b]);
        bool connected = false;
        // Mask 0x1 selects only bank 0 channel 0, so exactly one 12-byte record follows the group.
        const std::string reply = session(set(11, group("DIO", {0x1, 0, 0})) + record, &connected);
        EXPECT_EQ(connected, !c.refused);
        EXPECT_EQ(reply, c.refused ? "" : le8(0));
        // On a refusal the record bytes stay as zeroed by the memset, which shows that nothing was
        // stored.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(dio) + 68, 12), c.refused ? std::string(12, '\0') : record);
        EXPECT_EQ(rec_get_u32(dio + 64), c.refused ? 0u : 0x1u);
    }
}

TEST_F(CpnlSettingsChecks, BridgeFilterStageCountsAboveTheBoardsAreRefused)
{
    // Header up to BRG_REC_AT, one BRG_REC_SIZE record for each channel, then 20 more bytes for
    // each channel.
    const uint32_t size = uint32_t{BRG_REC_AT} + uint32_t{BRG_REC_SIZE} * BRG_CHANNELS + 20u * BRG_CHANNELS;
    uint8_t *brg = board(6, 23, "BRG", size);
    const struct {
        const char *what;
        uint32_t mask, sent_stages, channel5_stages;
        bool refused;
    } cases[] = {
        {"the record sent names 17 stages", 0x1, BRG_MAX_STAGES + 1, 0, true},
        {"the record sent names the maximum", 0x1, BRG_MAX_STAGES, 0, false},
        {"the record sent is fit", 0x1, 2, 0, false},
        // The filter step takes every channel of the new mask, but only those.
        {"a stored channel of the mask names too many", 0x21, 2, 1000, true},
        {"a stored channel outside the mask names too many", 0x1, 2, 1000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(brg, 0, size);
        // The stage count already stored for channel 5. It only counts when the mask selects
        // channel 5, as 0x21 does (channels 0 and 5).
        put32(brg, BRG_REC_AT + BRG_REC_SIZE * 5 + BRG_REC_STAGES, c.channel5_stages);
        std::string records;
        // Records go out in channel order, only for the mask's bits. With mask 0x21, channel 5's
        // sent record also carries 1000 stages.
        for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++)
            if (c.mask & (1u << ch)) {
                std::string r(BRG_REC_SIZE, '\0');
                const uint32_t n = ch == 5 ? c.channel5_stages : c.sent_stages;
                memcpy(r.data() + BRG_REC_STAGES, &n, 4);
                records += r;
            }
        bool connected = false;
        const std::string reply = session(set(13, group("BRG", {c.mask})) + records, &connected);
        EXPECT_EQ(connected, !c.refused);
        EXPECT_EQ(reply, c.refused ? "" : le8(0));
        EXPECT_EQ(rec_get_u32(brg + 4), c.refused ? 0u : c.mask);
        // Channel 0's stage count, stored only when the request is accepted.
        EXPECT_EQ(rec_get_u32(brg + BRG_REC_AT + BRG_REC_STAGES), c.refused ? 0u : c.sent_stages);
    }
}

TEST_F(CpnlSettingsChecks, LowLevelChannelSetUpsTheBoardRefusesAreRefused)
{
    // A low level board of kind 1 in slot 4.
    uint8_t *llb = board(4, 1, "LLB", LLB_SETTINGS_SIZE);
    // One filter stage file on the RAM disk: a single tap, no delay, gain 1.
    const std::string filter("\x01\x00\x00\x00\x00\x00\x80\x3F\xFF\x7F", 10);
    // The filter file must exist on the RAM disk before the requests, because a filter name with
    // no file behind it is refused.
    ASSERT_NE(rdsk_create("\\sfilter\\lp"), nullptr);
    void *file = rdsk_extend(static_cast<uint32_t>(filter.size()));
    ASSERT_NE(file, nullptr);
    memcpy(file, filter.data(), filter.size());
    struct Channel {
        uint32_t gain, excitation, dec0, dec1;
        float rate;
        const char *filters[2];
    };
    // The baseline every case starts from: gain index 1, excitation 2, decimation 1 for both
    // stages, rate 1000, and "lp" for both filters.
    const Channel fit = {1, 2, 1, 1, 1000.0f, {"lp", "lp"}};
    // Copies fit and applies one change, so each refused case differs from an accepted set in the
    // single field it names.
    auto with = [&](auto change) {
        Channel c = fit;
        change(c);
        return c;
    };
    const struct {
        const char *what;
        uint32_t mask;
        Channel ch[2];
        bool refused;
    } cases[] = {
        {"gain index 0, as the boot leaves it", 0x1, {with([](Channel &c) { c.gain = 0; }), fit}, true},
        {"gain index 4", 0x1, {with([](Channel &c) { c.gain = 4; }), fit}, true},
        {"excitation 5", 0x1, {with([](Channel &c) { c.excitation = 5; }), fit}, true},
        {"stage decimation 0", 0x1, {with([](Channel &c) { c.dec1 = 0; }), fit}, true},
        {"stage decimation 65536", 0x1, {with([](Channel &c) { c.dec0 = 65536; }), fit}, true},
        {"two channels, two excitations", 0x3, {fit, with([](Channel &c) { c.excitation = 3; })}, true},
        {"two channels, two rates", 0x3, {fit, with([](Channel &c) { c.rate = 500.0f; })}, true},
        {"no filter name", 0x1, {with([](Channel &c) { c.filters[1] = ""; }), fit}, true},
        {"a filter name with a path", 0x1, {with([](Channel &c) { c.filters[0] = "..\\lp"; }), fit}, true},
        {"a filter file not on the RAM disk", 0x1, {with([](Channel &c) { c.filters[1] = "hp"; }), fit}, true},
        {"one channel fit", 0x1, {with([](Channel &c) { c.gain = 3, c.excitation = 4, c.dec0 = 65535; }), fit}, false},
        {"two channels fit", 0x3, {fit, with([](Channel &c) { c.gain = 2; })}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(llb, 0, LLB_SETTINGS_SIZE);
        std::string records;
        // Only channels 0 and 1 are built. Mask 0x3 sends both records, which is how the
        // same-excitation and same-rate rules are reached.
        for (uint32_t ch = 0; ch < 2; ch++)
            if (c.mask & (1u << ch)) {
                std::string r(LLB_REC_SIZE, '\0');
                memcpy(r.data() + LLB_REC_GAIN_INDEX, &c.ch[ch].gain, 4);
                memcpy(r.data() + LLB_REC_EXCITATION, &c.ch[ch].excitation, 4);
                memcpy(r.data() + LLB_REC_RATE, &c.ch[ch].rate, 4);
                memcpy(r.data() + LLB_REC_DEC0, &c.ch[ch].dec0, 4);
                memcpy(r.data() + LLB_REC_DEC1, &c.ch[ch].dec1, 4);
                // snprintf cuts a name to LLB_FILTER_NAME bytes including its NUL, and the rest of
                // the field stays zero.
                snprintf(r.data() + LLB_REC_FILTER0, LLB_FILTER_NAME, "%s", c.ch[ch].filters[0]);
                snprintf(r.data() + LLB_REC_FILTER1, LLB_FILTER_NAME, "%s", c.ch[ch].filters[1]);
                records += r;
            }
        bool connected = false;
        const std::string reply = session(set(3, group("LLB", {c.mask})) + records, &connected);
        EXPECT_EQ(connected, !c.refused);
        EXPECT_EQ(reply, c.refused ? "" : le8(0));
        EXPECT_EQ(rec_get_u32(llb + 4), c.refused ? 0u : c.mask);
        // Channel 0's gain index as stored, or zero after a refusal.
        EXPECT_EQ(rec_get_u32(llb + LLB_REC_AT + LLB_REC_GAIN_INDEX), c.refused ? 0u : c.ch[0].gain);
    }
}

} // namespace
