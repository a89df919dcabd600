// The low-level board module against the simulated board: the mailbox transcripts of
// programming and downloads, the FIFO reset, the scan handler's drop and decimation, the
// conversions, centring, locate, zero and shunt calibration, filter files, and frames
// through the server's low-level reader.
#include "applcatn/devtypes.h"
#include "applcatn/eeprom.h"
#include "applcatn/llbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "sim/llboard.h"
#include "vesk/bdev.h"
#include "vesk/root.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace llbqx01_test {

// Each line gets a trailing newline, so the result always ends in one, and an empty vector gives
// an empty string. The golden transcripts are compared in this form.
std::string join(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// Compares with a file under tests/golden; VESK_UPDATE_GOLDEN=1 writes it instead.
void expect_golden(const std::string &name, const std::string &text)
{
    // The directory comes from the VESK_SOURCE_DIR macro fixed at build time, so golden files are
    // read from the source tree whatever directory the test runs in.
    const std::string path = std::string(VESK_SOURCE_DIR) + "/Vesk/Applcatn/tests/golden/" + name;
    // Any value of the variable, even an empty one, selects writing. The test then passes without
    // comparing, so a run with it set proves nothing.
    if (getenv("VESK_UPDATE_GOLDEN")) {
        // Binary mode keeps the bytes exactly as later compared, with no newline translation on
        // either side.
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // An ASSERT inside a void helper returns only from this helper, so the calling test goes on
    // after a missing golden file has failed it.
    ASSERT_TRUE(in.good()) << path;
    std::stringstream ss;
    ss << in.rdbuf();
    // The whole file must match, including the final newline that join adds.
    EXPECT_EQ(ss.str(), text) << name;
}

// Each test gets a fresh 1 MiB ramdisk tree, mapped registers, a server with a logbook attached,
// and boards in slots 4 and 5. Each board is driven by its own simulator model and fed once per
// main loop pass through the feed hook.
class Llb : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-llb", 1u << 20);
        ASSERT_FALSE(root_.empty());
        // The ramdisk must be mapped and mounted here, because add creates each board's settings
        // file on it.
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        ASSERT_NE(e_reg_map(), nullptr);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        // The fixture's vector owns the logbook buffer. TearDown detaches it before the server is
        // freed, so the log never points at freed memory.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        // Clears every error flag so that a flag raised by an earlier test cannot make this one's
        // checks pass or fail.
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        // Fills the code image with a fixed pattern, each byte being i * 7 + 1 truncated. For
        // example, index 37 gives 260, stored as 4. This keeps the download transcripts
        // byte-identical from run to run, which the golden files rely on.
        for (int i = 0; i < LLB_CODE_IMAGE_SIZE; i++)
            LLB_C50_CodeImage[i] = static_cast<uint8_t>(i * 7 + 1);
        // The fixture itself is passed as the hook argument. Feed uses it to reach the models, the
        // boards and the feeding switch.
        e_sv_hook_add(sv, &sv->pass_hooks, feed, this, 0);
    }
    void TearDown() override
    {
        // The hook is removed first, so no main loop pass can feed a board while it is being
        // freed.
        e_sv_hook_remove(sv, &sv->pass_hooks, feed, this);
        for (uint32_t slot : {4u, 5u}) {
            // The board object hangs off the slot table. Each channel is flushed before its queue
            // is freed, and the board is freed last.
            auto *b = static_cast<LLBQX01_Board *>(Sys_SlotArray[slot].object);
            if (b) {
                for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
                    LLBQX01_flush_channel(slot, ch);
                    list_free(b->queue[ch]);
                }
                free(b);
            }
            // Resetting the slot to a default BoardSlot empties its name and object, so the next
            // test's add starts from nothing.
            Sys_SlotArray[slot] = BoardSlot{};
        }
        for (auto &m : model)
            m.reset();
        // These are the options a test may set; clearing them keeps them from leaking into the
        // next test.
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192 | OPT_AltCentring);
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        // Teardown runs in the reverse order of SetUp: rack, logbook, server, registers, then the
        // ramdisk and its tree.
        rack.reset();
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        e_reg_unmap();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // A board in slot 4 or 5, board address slot - 3.
    LLBQX01_Board *add(uint32_t slot, bool bad_checksum = false)
    {
        // The board address is slot - 3, so slot 4 is address 1 and slot 5 is address 2. The same
        // address places the board's records in the EEPROM below.
        const uint16_t address = static_cast<uint16_t>(slot - 3);
        // Replacing the model destroys any model already in that place.
        model[slot - 4] = std::make_unique<SimLowLevelBoard>(address);
        SimLowLevelBoard &m = *model[slot - 4];
        m.bad_checksum = bad_checksum;
        std::string chr = m.characterization(), ecn = m.change_record();
        // The characterization goes at address << 13, which is 0x2000 for slot 4. The change
        // record goes 0x1E00 above that, at 0x3E00 for slot 4.
        EXPECT_TRUE(eeprom_write(static_cast<unsigned long>(address) << 13, chr.size(), chr.data()));
        EXPECT_TRUE(eeprom_write((static_cast<unsigned long>(address) << 13) + 0x1E00, ecn.size(), ecn.data()));
        snprintf(Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN, "LLB_%u", slot);
        Sys_SlotArray[slot].kind = 1;
        Sys_SlotArray[slot].address = static_cast<int16_t>(address);
        // Info becomes 60 + slot, which is 64 for slot 4; the creation test reads this back as the
        // board number.
        Sys_SlotArray[slot].info = static_cast<uint16_t>(60 + slot);
        Sys_SlotArray[slot].client = -1;
        char file[32];
        snprintf(file, sizeof file, "\\system\\.LLB_%u", slot);
        EXPECT_NE(rdsk_create(file), nullptr);
        // rdsk_extend gives a pointer into the settings file just created. The fixture keeps it so
        // put32, putf and getf can read and write the board's settings in place.
        settings[slot - 4] = static_cast<uint8_t *>(rdsk_extend(LLB_SETTINGS_SIZE));
        memset(settings[slot - 4], 0, LLB_SETTINGS_SIZE);
        // The model is attached before LLBQX01_init, because init already talks to the board
        // through the mailbox.
        m.attach(e_path("/dev/mem"));
        LLBQX01_init(slot);
        // Returns null if init did not install a board in the slot.
        return LLBQX01_get_board(slot);
    }
    // Raw native-order copies at a byte offset, with no bounds check against LLB_SETTINGS_SIZE.
    void put32(uint32_t slot, uint32_t at, uint32_t v) { memcpy(settings[slot - 4] + at, &v, 4); }
    void putf(uint32_t slot, uint32_t at, float v) { memcpy(settings[slot - 4] + at, &v, 4); }
    float getf(uint32_t slot, uint32_t at)
    {
        float v;
        memcpy(&v, settings[slot - 4] + at, 4);
        return v;
    }
    // Byte offset of field f in channel ch's record. For example, channel 2 is at LLB_REC_AT + 2 *
    // LLB_REC_SIZE + f.
    static uint32_t rec(uint32_t ch, uint32_t f) { return LLB_REC_AT + LLB_REC_SIZE * ch + f; }
    // Words are 4 bytes apart. calibration below stores fs_min, fs_max, slope and offset as words
    // 0 to 3.
    static uint32_t cal(uint32_t ch, uint32_t word) { return LLB_CAL_AT + LLB_CAL_SIZE * ch + 4 * word; }
    void calibration(uint32_t slot, uint32_t ch, float fs_min, float fs_max, float slope, float offset)
    {
        putf(slot, cal(ch, 0), fs_min);
        putf(slot, cal(ch, 1), fs_max);
        putf(slot, cal(ch, 2), slope);
        putf(slot, cal(ch, 3), offset);
    }
    void filter_file(const char *name, uint16_t taps, uint16_t delay, float gain, size_t cut = 0)
    {
        // The file layout is a 2-byte tap count, a 2-byte delay and a 4-byte float gain, followed
        // by one int16 per tap. A 16-tap file is therefore 8 + 32 = 40 bytes.
        std::string bytes(8 + 2 * static_cast<size_t>(taps), '\0');
        memcpy(bytes.data(), &taps, 2);
        memcpy(bytes.data() + 2, &delay, 2);
        memcpy(bytes.data() + 4, &gain, 4);
        for (uint16_t i = 0; i < taps; i++) {
            // The first coefficient is 32767 and the rest are -1, -2 and so on, so every tap has a
            // distinct value.
            int16_t c = static_cast<int16_t>(i == 0 ? 32767 : -i);
            memcpy(bytes.data() + 8 + 2 * i, &c, 2);
        }
        // cut removes bytes from the end. With 16 taps and a cut of 2, the file is 38 bytes and so
        // shorter than its header claims.
        bytes.resize(bytes.size() - cut);
        std::string file = std::string("\\sfilter\\") + name;
        ASSERT_NE(rdsk_create(file.c_str()), nullptr);
        void *p = rdsk_extend(static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(p, nullptr);
        memcpy(p, bytes.data(), bytes.size());
    }
    void filter_setup(uint32_t slot, uint32_t ch, const char *f0, uint32_t d0, const char *f1, uint32_t d1, float rate,
                      uint32_t scan_dec)
    {
        // snprintf with a limit of 16 keeps at most 15 characters of the name plus its terminator.
        snprintf(reinterpret_cast<char *>(settings[slot - 4] + rec(ch, LLB_REC_FILTER0)), 16, "%s", f0);
        snprintf(reinterpret_cast<char *>(settings[slot - 4] + rec(ch, LLB_REC_FILTER1)), 16, "%s", f1);
        put32(slot, rec(ch, LLB_REC_DEC0), d0);
        put32(slot, rec(ch, LLB_REC_DEC1), d1);
        putf(slot, rec(ch, LLB_REC_RATE), rate);
        put32(slot, rec(ch, LLB_REC_SCAN_DEC), scan_dec);
    }
    bool reported()
    {
        // Matches an error entry that names this module's source file.
        const bool r = logged("ERR_@ File Vesk/Applcatn/Llbqx01");
        // The reset means each call sees only errors logged since the previous call.
        e_sv_logbook_reset();
        return r;
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }

    // The boards send while their readers would run: in every main loop pass.
    static int feed(e_Server *, void *arg, void *)
    {
        auto *t = static_cast<Llb *>(arg);
        for (uint32_t slot : {4u, 5u}) {
            auto *b = static_cast<LLBQX01_Board *>(Sys_SlotArray[slot].object);
            // A slot is skipped when it has no board, when feeding is off, or when it has no
            // model. With feeding off, only the blocks a test hands over by hand reach the
            // handler.
            if (!b || !t->feeding || !t->model[slot - 4])
                continue;
            // Each pass clocks the model with (1000, 100) and passes every block it returns to the
            // handler.
            for (const std::string &block : t->model[slot - 4]->clock(1000, 100))
                LLBQX01_handle_data(slot, block.data());
        }
        return 0;
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    std::unique_ptr<SimLowLevelBoard> model[2];
    uint8_t *settings[2] = {};
    bool feeding = true;
};

TEST_F(Llb, CreationProgramsTheBoardAndChecksItsCharacterization)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(logged("ERR_@"));
    EXPECT_EQ(b->chr_bad, 0u);
    // The first mailbox message of creation must match this exact byte string.
    EXPECT_EQ(model[0]->transcript.front(), "c9 28 00 28 00 28 00 28 00 28 00 28 00 28 00 28 00 01 00 00 00 00 00 00 00 00");
    for (int ch = 0; ch < 8; ch++) {
        // Every channel starts with offset DAC 2048 and gain DAC 4032.
        EXPECT_EQ(model[0]->offset_dac[ch], 2048);
        EXPECT_EQ(model[0]->gain_dac[ch], 4032);
    }
    // The outputs are pre-filled with other values, so the checks below show that the call really
    // writes each of them.
    char version[4] = {1, 1, 1, 1}, serial[24] = {};
    uint16_t flag = 9, number = 0;
    LLBQX01_get_board_info(4, version, serial, &flag, &number);
    // Comparing four bytes checks the terminating zero as well as the three letters.
    EXPECT_EQ(memcmp(version, "n/a", 4), 0);
    EXPECT_STREQ(serial, "LLB-0105");
    EXPECT_EQ(flag, 0);
    // The number is the slot info that add set, 60 + 4.
    EXPECT_EQ(number, 64);

    // A characterization off by one in its sum still gives a usable board.
    add(5, true);
    ASSERT_NE(LLBQX01_get_board(5), nullptr);
    EXPECT_TRUE(logged("ERR_BA_2 : Slot LLB_5"));
    EXPECT_TRUE(reported());
    LLBQX01_get_board_info(5, version, serial, &flag, &number);
    EXPECT_EQ(flag, 1);
    e_sv_logbook_reset();
    // Slot 32 gives no board and is reported, as is channel 8 in the call below.
    EXPECT_EQ(LLBQX01_get_board(32), nullptr);
    EXPECT_TRUE(reported());
    LLBQX01_set_channel_frame_size(4, 8, 4);
    EXPECT_TRUE(reported());
}

TEST_F(Llb, ProgrammingTranscriptAndMailboxFaults)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // Each setter returns 1 when it accepts a value. Programming then sends all the stored
    // registers at once.
    ASSERT_EQ(LLBQX01_set_board_register(4, LLB_BREG_EXCITATION, 2), 1);
    ASSERT_EQ(LLBQX01_set_board_register(4, LLB_BREG_SHUNT, 3), 1);
    ASSERT_EQ(LLBQX01_set_board_register(4, LLB_BREG_SHUNT_CHANNEL, 8 + 5), 1);
    ASSERT_EQ(LLBQX01_set_channel_register(4, 5, LLB_CREG_GAIN_CODE, 1), 1);
    ASSERT_EQ(LLBQX01_set_channel_register(4, 2, LLB_CREG_MODE, 3), 1);
    ASSERT_EQ(LLBQX01_set_channel_register(4, 3, LLB_CREG_RANGE, 2), 1);
    ASSERT_EQ(LLBQX01_set_channel_register(4, 3, LLB_CREG_INVERT, 1), 1);
    ASSERT_EQ(LLBQX01_set_channel_register(4, 1, LLB_CREG_OFFSET_DAC, 1234), 1);
    ASSERT_EQ(LLBQX01_set_channel_register(4, 1, LLB_CREG_GAIN_DAC, 200), 1); // stored as 192
    ASSERT_EQ(LLBQX01_set_channel_register(4, 1, LLB_CREG_FINE_DAC, 4095), 1);
    model[0]->transcript.clear();
    // Bit 4 of the mask selects the board in slot 4.
    ASSERT_EQ(LLBQX01_program_registers(1u << 4), 1);
    expect_golden("llb_program.txt", join(model[0]->transcript));
    EXPECT_EQ(model[0]->gain_dac[1], 192);
    EXPECT_EQ(model[0]->excitation, 2);

    struct Bad {
        uint32_t channel, reg, value;
    } bad[] = {{0, LLB_CREG_GAIN_DAC, 4033}, {0, LLB_CREG_GAIN_DAC, 127}, {0, LLB_CREG_OFFSET_DAC, 4096},
               {0, LLB_CREG_RANGE, 3},       {0, 8, 0},                  {8, LLB_CREG_MODE, 0}};
    for (const Bad &c : bad) {
        EXPECT_EQ(LLBQX01_set_channel_register(4, c.channel, c.reg, c.value), 0) << c.reg;
        EXPECT_TRUE(reported()) << c.reg;
    }
    // Both refusals are checked by one reported(), which resets the log after both.
    EXPECT_EQ(LLBQX01_set_board_register(4, LLB_BREG_EXCITATION, 5), 0);
    EXPECT_EQ(LLBQX01_set_board_register(4, LLB_BREG_SHUNT, 9), 0);
    EXPECT_TRUE(reported());

    // An error answer ends the programming at once; so does silence, after its rounds.
    for (auto f : {SimLowLevelBoard::Fault::Error, SimLowLevelBoard::Fault::Silent}) {
        model[0]->fault = f;
        // The fault is set to strike three bytes into the next programming, so only the first
        // messages are recorded.
        model[0]->fault_after = model[0]->bytes_seen + 3;
        model[0]->transcript.clear();
        EXPECT_EQ(LLBQX01_program_registers(1u << 4), 0);
        EXPECT_LE(model[0]->transcript.size(), 2u);
        model[0]->fault = SimLowLevelBoard::Fault::None;
        // Attaching again leaves the fault behind before the next case.
        model[0]->attach(e_path("/dev/mem")); // ready again
    }
    // An error answer with a different code fails the programming just the same.
    model[0]->error_answer = 0x66;
    model[0]->fault = SimLowLevelBoard::Fault::Error;
    model[0]->fault_after = model[0]->bytes_seen;
    EXPECT_EQ(LLBQX01_program_registers(1u << 4), 0);
}

TEST_F(Llb, DownloadsUnchangedAndFull)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    uint8_t image[LLB_IMAGE_SIZE];
    // The load works on a copy of the board's image, with both decimations changed.
    memcpy(image, b->image, sizeof image);
    image[LLB_IMG_DEC0] = 4;
    image[LLB_IMG_DEC1] = 5;
    LLBQX01_load_register_image(4, image);
    EXPECT_FALSE(logged("ERR_@"));
    // Loading the image also writes channel 7's rate into its settings record, here 500.
    EXPECT_FLOAT_EQ(getf(4, rec(7, LLB_REC_RATE)), 500.0f);
    EXPECT_STREQ(b->loaded_name[0], "Def_none");
    // Loaded names "Def_none": the next download is full.
    model[0]->transcript.clear();
    ASSERT_EQ(LLBQX01_download_program(1u << 4, 0), 1);
    expect_golden("llb_download_full.txt", join(model[0]->transcript));
    ASSERT_EQ(model[0]->transcript.size(), 2u);
    EXPECT_EQ(model[0]->transcript[0], "c6");
    EXPECT_EQ(model[0]->transcript[1].substr(0, 15), "c4 08 00 07 ff ");
    // 2 + 2 + 1920 + 128 + 2048 bytes.
    EXPECT_EQ(model[0]->transcript[1].size(), 2 + 3u * (4 + 1920 + 128 + 2048));

    model[0]->transcript.clear();
    ASSERT_EQ(LLBQX01_download_program(1u << 4, 0), 1);
    expect_golden("llb_download_unchanged.txt", join(model[0]->transcript));
    ASSERT_EQ(model[0]->transcript.size(), 2u);
    EXPECT_EQ(model[0]->transcript[1].substr(0, 15), "c4 08 00 00 3f ");
    // A second download with nothing changed sends only 4 + 128 bytes.
    EXPECT_EQ(model[0]->transcript[1].size(), 2 + 3u * (4 + 128));

    // Only the timing changed: image and table (1023).
    model[0]->transcript.clear();
    // The second argument is 1 here, and the header bytes differ from both earlier downloads.
    ASSERT_EQ(LLBQX01_download_program(1u << 4, 1), 1);
    EXPECT_EQ(model[0]->transcript[1].substr(0, 15), "c4 08 00 03 ff ");

    // A bad FIFO status fails the restart (and so the download).
    model[0]->fifo_status = 0x1011;
    // The download returns 0 when the FIFO restart fails, and the failure is reported.
    EXPECT_EQ(LLBQX01_download_program(1u << 4, 1), 0);
    EXPECT_TRUE(reported());
    // Refused whole: a decimation of 0, a gain DAC out of range.
    image[LLB_IMG_DEC1] = 0;
    LLBQX01_load_register_image(4, image);
    EXPECT_TRUE(reported());
    image[LLB_IMG_DEC1] = 5;
    image[LLB_IMG_CHANNELS + LLB_IMG_GAIN_DAC] = 0;
    image[LLB_IMG_CHANNELS + LLB_IMG_GAIN_DAC + 1] = 0;
    LLBQX01_load_register_image(4, image);
    EXPECT_TRUE(reported());
    // Both refused loads left the image as the first accepted load set it.
    EXPECT_EQ(b->image[LLB_IMG_DEC1], 5);
}

TEST_F(Llb, ResetChecksTheChangeRecordAndTheFifo)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // The reset succeeds with the simulator's default FIFO status and the revision the model
    // reports.
    EXPECT_EQ(LLBQX01_reset_fpga(1u << 4), 1); // revision 5 needs no change record
    model[0]->fifo_status = 0x0010;
    EXPECT_EQ(LLBQX01_reset_fpga(1u << 4), 0);
    // The failing status is logged with its value in hex, with the slot name in brackets.
    EXPECT_TRUE(logged("ERR_LLB_fifo [LLB_4] = 0x0010"));
    model[0]->fifo_status = 0x1010;
    memcpy(b->chr, "LLB-0103", 8); // revision 3 without change 1239
    // Status 0x1010 is set, so this failure comes from the changed identity alone.
    EXPECT_EQ(LLBQX01_reset_fpga(1u << 4), 0);
    uint8_t record[LLB_ECN_SIZE] = {};
    // The change record is rebuilt to list change 1239 and copied straight into the board, after
    // which the reset succeeds.
    model[0]->ecns = {17, 1239};
    std::string r = model[0]->change_record();
    memcpy(b->ecn, r.data(), r.size());
    EXPECT_EQ(LLBQX01_reset_fpga(1u << 4), 1);
    (void)record;
    LLBQX01_end_reset(1u << 4);
    // Ending the reset arms one scan to skip; the scan handler test relies on it.
    EXPECT_EQ(b->scans_to_skip, 1u);
}

TEST_F(Llb, ScanHandlerDropsAndDecimates)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // With feeding off, only the four blocks handed over below reach the handler.
    feeding = false;
    // Numbered scans make each kept sample show which scan it came from.
    model[0]->number_scans = true;
    std::vector<std::string> blocks = model[0]->clock(100 * 40, 100);
    ASSERT_EQ(blocks.size(), 4u);
    LLBQX01_end_reset(1u << 4);
    b->run_mode = 1;
    b->running[0] = 1;
    b->scan_decimation = 3;
    // Nine samples per frame, so a frame is complete only after the fourth block.
    LLBQX01_set_channel_frame_size(4, 0, 9);
    LLBQX01_handle_data(4, blocks[0].data()); // first block after the reset: dropped
    for (int i = 1; i < 3; i++)
        LLBQX01_handle_data(4, blocks[static_cast<size_t>(i)].data());
    EXPECT_EQ(b->phase, 1u); // phases 0, 2, 1
    LLBQX01_handle_data(4, blocks[3].data());
    DataFrame *f = LLBQX01_read_frame(4, 0);
    ASSERT_NE(f, nullptr);
    // Every third scan is kept, 3 apart, from 10 through 34.
    const int kept[] = {10, 13, 16, 19, 22, 25, 28, 31, 34};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(static_cast<int16_t *>(f->samples)[i], kept[i]) << i;
    frame_free(f);

    // Decimation 20: one block of two keeps nothing.
    b->scan_decimation = 20;
    b->phase = 0;
    b->run_mode = 2;
    b->sampled = 0;
    blocks = model[0]->clock(100 * 20, 100);
    LLBQX01_handle_data(4, blocks[0].data());
    EXPECT_EQ(b->sampled, 1u);
    // With a decimation of 20 and 20 scans per block here, one scan is kept from the first block
    // and none from the second.
    EXPECT_EQ(b->last[3], 40); // the one kept scan
    b->sampled = 0;
    LLBQX01_handle_data(4, blocks[1].data());
    EXPECT_EQ(b->sampled, 0u);
    // Capture with averaging: the mean of the kept scans.
    b->scan_decimation = 1;
    blocks = model[0]->clock(100 * 10, 100);
    LLBQX01_handle_data(4, blocks[0].data());
    // Integer mean: (60 + 69) / 2 gives 64.
    EXPECT_EQ(b->last[0], (60 + 69) / 2);
}

TEST_F(Llb, ConversionsFromTheCharacterization)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // Code 2048 is 0 V. 0.0013 V and 0.0011 V fall either side of the step to code 2049.
    EXPECT_FLOAT_EQ(LLBQX01_offset_volts(b, 0, 2048), 0.0f);
    EXPECT_EQ(LLBQX01_offset_code(b, 0, 0.0f), 2048u);
    EXPECT_EQ(LLBQX01_offset_code(b, 0, 0.0013f), 2049u);
    EXPECT_EQ(LLBQX01_offset_code(b, 0, 0.0011f), 2048u);
    // The gain goes as 4032 / code: 4032 gives 1.0, and 2752 gives 4032 / 2752, about 1.465.
    EXPECT_FLOAT_EQ(LLBQX01_gain_of_code(b, 0, 4032), 1.0f);
    EXPECT_EQ(LLBQX01_gain_code(b, 0, 1.5f), 2752u); // 63/43 = 1.465, the highest gain below 1.5
    // Gain 100 is out of reach and gives code 128, the smallest accepted gain code, which is 4032
    // / 128 = 31.5.
    EXPECT_EQ(LLBQX01_gain_code(b, 0, 100.0f), 128u);
    LLBQX01_gain_of_code(b, 0, 4033);
    EXPECT_TRUE(reported());
    LLBQX01_range_gain(b, 0, 3);
    EXPECT_TRUE(reported());
    // Each excitation selection gives the volts the desktop names it by (the setup's
    // excitation modes 1 to 4: 5, 10, 20 and 22 V), as the board measured them.
    const float volts[] = {0.0f, 5.0f, 10.0f, 20.0f, 22.0f};
    for (uint8_t selection = 0; selection <= 4; ++selection) {
        // The selection is written straight into the image byte that the excitation is read from.
        b->image[LLB_IMG_BREG3] = selection;
        EXPECT_FLOAT_EQ(LLBQX01_excitation(b, 0), volts[selection]) << int(selection);
    }

    // Weights of 4 mV a step: a voltage exactly at a code splits with fine 0.
    float *w = reinterpret_cast<float *>(b->chr + 24);
    for (int bit = 0; bit < 12; bit++)
        w[23 + bit] = 0.004f * static_cast<float>(1 << bit);
    uint32_t coarse = 0, fine = 9;
    const float x = LLBQX01_offset_volts(b, 0, 1300);
    LLBQX01_offset_codes_fine(b, 0, x, &coarse, &fine);
    EXPECT_EQ(coarse, 1300u);
    EXPECT_EQ(fine, 0u);
}

TEST_F(Llb, CentringWindowsRangesAndInvert)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // Writes 0x7 into the first settings word; the checks below look only at channels 0 to 2.
    put32(4, 0, 0x7);
    calibration(4, 0, -5.0f, 5.0f, 1.0f, 0.0f);
    calibration(4, 1, 1.0f, 11.0f, 1.0f, 0.0f);
    calibration(4, 2, 0.0f, 0.0f, 0.0f, 0.0f); // slope 0: -2..2 V
    // A 1 V input on channel 0 is used for the reading after centring.
    model[0]->volts[0] = 1.0;
    LLBQX01_center_channels(1u << 4, 1);
    EXPECT_FLOAT_EQ(b->in_low[0], -5.0f);
    EXPECT_FLOAT_EQ(b->in_high[0], 5.0f);
    EXPECT_NEAR(b->in_low[1], -0.2f, 1e-5);
    EXPECT_FLOAT_EQ(b->in_high[1], 10.0f);
    EXPECT_FLOAT_EQ(b->in_low[2], -2.0f);
    EXPECT_FLOAT_EQ(b->in_high[2], 2.0f);
    // 10 V is beyond the 95 % limit even on the lowest range (connector 6).
    EXPECT_TRUE(logged("ERR_volt_center1 [LLB_4.c06]"));
    EXPECT_FALSE(logged("ERR_volt_center1 [LLB_4.c05]"));
    // The centre now reads 0 counts: 1 V reads 1 V.
    LLBQX01_start_channels(1u << 4, 2, 0);
    LLBQX01_sample_channels(1u << 4);
    LLBQX01_stop_channels(1u << 4);
    EXPECT_NEAR(LLBQX01_get_channel_value(4, 0), 1.0f, 0.002f);

    // A negative slope inverts only with the option on a board above revision 4.
    calibration(4, 0, -5.0f, 5.0f, -1.0f, 0.0f);
    struct Case {
        bool option;
        const char *identity;
        uint8_t invert;
    } cases[] = {{true, "LLB-0105", 1}, {true, "LLB-0104", 0}, {false, "LLB-0105", 0}};
    for (const Case &c : cases) {
        if (c.option)
            sys_set_flags(SYS_OPTIONS, OPT_AltCentring);
        else
            sys_clear_flags(SYS_OPTIONS, OPT_AltCentring);
        // Each case writes its identity straight into the characterization before centring again.
        memcpy(b->chr, c.identity, 8);
        LLBQX01_center_channels(1u << 4, 1);
        EXPECT_EQ(b->image[LLB_IMG_CHANNELS + LLB_IMG_INVERT], c.invert) << c.identity;
    }
    float slope = 0, offset = 0, factor = 0;
    EXPECT_EQ(LLBQX01_get_channel_calibration(4, 0, &slope, &offset, &factor), 1);
    EXPECT_FLOAT_EQ(factor, 1.0f);
    // Channel 8 is refused with 0.
    EXPECT_EQ(LLBQX01_get_channel_calibration(4, 8, &slope, &offset, &factor), 0);
}

TEST_F(Llb, LocateFindsTheOffsetByTheInput)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    put32(4, 0, 0x7);
    model[0]->volts[0] = 5.0;
    model[0]->volts[1] = 1.0;
    // Inputs are 5 V, 1 V and 0.01 V. The first is beyond the limit, the second is located
    // coarsely, and the third goes to range 2.
    model[0]->volts[2] = 0.01;
    LLBQX01_locate_channels(1u << 4, 1);
    EXPECT_EQ(b->located[0], LLBQX01_offset_code(b, 0, 0.0f)); // beyond 4.5 V: left at 0 V
    EXPECT_EQ(model[0]->range[0], 0);
    // Coarse only (the board's own zero offset moves it by a step).
    EXPECT_NEAR(b->located[1], LLBQX01_offset_code(b, 1, 1.0f), 1.0);
    EXPECT_EQ(model[0]->range[1], 0);
    // The channel 1 located by coarse offset only is left at gain DAC 128.
    EXPECT_EQ(model[0]->gain_dac[1], 128);
    EXPECT_EQ(model[0]->range[2], 2); // the second stage stays within 0.045 V
    // Both located channels read their input within 1 mV.
    for (uint32_t ch = 1; ch < 3; ch++) {
        float v = LLBQX01_get_channel_value(4, ch);
        EXPECT_NEAR(v, model[0]->volts[ch], 0.001) << ch; // slope 1 from creation
    }
    EXPECT_FALSE(logged("ERR_volt_locate1"));
    // Selector 3: the shunt mask (empty): nothing located, nothing reported.
    LLBQX01_locate_channels(1u << 4, 3);
    EXPECT_FALSE(reported());
}

TEST_F(Llb, QuickZeroFallsBackToLocateForTheSaturatedBoardOnly)
{
    LLBQX01_Board *a = add(4), *b = add(5);
    ASSERT_TRUE(a && b);
    for (uint32_t slot : {4u, 5u}) {
        // For the zero selector, the word at offset 4 is set to 0x1 on both boards, so only
        // channel 0 is zeroed.
        put32(slot, 4, 0x1);
        calibration(slot, 0, -1.0f, 1.0f, 2.0f, 0.0f);
        // The zero target is 3.0, with slope 2 and offset 0 set just above.
        putf(slot, rec(0, LLB_REC_ZERO), 3.0f);
    }
    model[0]->volts[0] = 0.1;
    model[1]->volts[0] = 9.0; // far outside the -0.5..0.5 V window
    model[0]->transcript.clear();
    model[1]->transcript.clear();
    // Mask 0x30 is bits 4 and 5, both boards at once.
    LLBQX01_zero_channels(0x30, 1);
    // The first board ended after the quick pass; the second also located.
    EXPECT_LT(model[0]->transcript.size(), model[1]->transcript.size());
    for (uint32_t slot : {4u, 5u}) {
        // The new offset is 3 - 2 * input. That is 2.8 for the 0.1 V board and -15 for the 9 V
        // board, so both then read 3.0.
        EXPECT_NEAR(getf(slot, cal(0, 3)), 3.0f - 2.0f * static_cast<float>(model[slot - 4]->volts[0]), 0.01f) << slot;
        LLBQX01_start_channels(1u << slot, 2, 0);
        LLBQX01_sample_channels(1u << slot);
        LLBQX01_stop_channels(1u << slot);
        EXPECT_NEAR(LLBQX01_get_channel_value(slot, 0), 3.0f, 0.01f) << slot;
    }
}

TEST_F(Llb, FilterFilesAndTiming)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // Mask 0x3: channels 0 and 1, which both get the same filter setup below.
    put32(4, 0, 0x3);
    filter_file("f16", 16, 7, 0.5f);
    filter_file("f8", 8, 3, 0.8f);
    for (uint32_t ch : {0u, 1u})
        filter_setup(4, ch, "f16", 4, "f8", 5, 500.0f, 2);
    LLBQX01_filter_channels(1u << 4, 1, 1);
    EXPECT_FALSE(logged("ERR_@"));
    // The two stage gains multiply: 0.5 * 0.8 gives 0.4.
    EXPECT_FLOAT_EQ(b->filter_gain[1], 0.4f);
    EXPECT_EQ(b->stage[0].lag, 8u);
    EXPECT_EQ(b->scan_decimation, 2u);
    EXPECT_EQ(b->filter[0].taps, 16);
    // need (4 x 4 + 8) x 10 = 240 of 100042: slack 99802 / 10 = 9980 rest 2, less one.
    EXPECT_EQ(b->image[LLB_IMG_SLACK] | (b->image[LLB_IMG_SLACK + 1] << 8), 9979 & 0xFFFF);

    struct Case {
        const char *name;
        uint16_t taps, delay;
        size_t cut;
    } bad[] = {{"t0", 0, 0, 0}, {"t513", 513, 0, 0}, {"short", 16, 0, 2}, {"delay", 4, 4, 0}};
    for (const Case &c : bad) {
        filter_file(c.name, c.taps, c.delay, 1.0f, c.cut);
        filter_setup(4, 0, c.name, 4, "f8", 5, 500.0f, 2);
        filter_setup(4, 1, c.name, 4, "f8", 5, 500.0f, 2);
        LLBQX01_filter_channels(1u << 4, 1, 0);
        EXPECT_TRUE(reported()) << c.name;
    }
    // A name with no file behind it is reported as well.
    filter_setup(4, 0, "missing", 4, "f8", 5, 500.0f, 2);
    filter_setup(4, 1, "missing", 4, "f8", 5, 500.0f, 2);
    LLBQX01_filter_channels(1u << 4, 1, 0);
    EXPECT_TRUE(reported());
    // Channel 1 now names f16 while channel 0 still names missing, and that difference is
    // reported.
    filter_setup(4, 1, "f16", 4, "f8", 5, 500.0f, 2); // the channels differ
    LLBQX01_filter_channels(1u << 4, 1, 0);
    EXPECT_TRUE(reported());
    // A first-stage decimation of 0 is refused.
    filter_setup(4, 0, "f16", 0, "f8", 5, 500.0f, 2);
    filter_setup(4, 1, "f16", 0, "f8", 5, 500.0f, 2);
    LLBQX01_filter_channels(1u << 4, 1, 0);
    EXPECT_TRUE(reported());
    // No refused setup replaced the filter that the first call loaded.
    EXPECT_EQ(b->filter[0].taps, 16);
}

TEST_F(Llb, ShuntCalibrationKinds)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // Mask 0x1: only channel 0, with a ±10 mV window and slope 1.
    put32(4, 0, 0x1);
    calibration(4, 0, -0.01f, 0.01f, 1.0f, 0.0f);
    LLBQX01_load_channel_scaling(1u << 4, 1);
    b->image[LLB_IMG_BREG3] = 2; // 10 V excitation
    model[0]->volts[0] = 0.001;
    // A positive selector pulls the reading down: the second resistor (100 kOhm as the
    // board is characterized) across an arm of the 350 Ohm bridge at 10 V moves it by
    // E R / (2R + 4S).
    const float moved = -10.0f * 350.0f / (2.0f * 350.0f + 4.0f * 100000.0f);
    for (uint32_t kind : {1u, 2u, 3u}) {
        LLBQX01_ShuntItem item{};
        item.slot = 4;
        item.selector = 2;
        item.channel = 0;
        item.resistance = 350.0f;
        LLBQX01_shunt_channels(1u << 4, 1, &item, kind);
        EXPECT_FALSE(reported()) << kind;
        EXPECT_NEAR(item.with_shunt - item.without_shunt, moved, 0.0002f) << kind;
        EXPECT_FLOAT_EQ(item.shunt_value, 100000.0f) << kind;
        // After each kind, the shunt register is back at 0 and the item is not marked limited.
        EXPECT_EQ(b->image[LLB_IMG_BREG1], 0) << kind;
        EXPECT_EQ(item.limited, 0) << kind;
    }
    // Refused before anything is indexed.
    struct Bad {
        uint8_t channel;
        int8_t selector;
        uint32_t kind;
    } bad[] = {{8, 1, 1}, {0, 0, 1}, {0, 9, 2}, {0, 1, 4}};
    for (const Bad &c : bad) {
        LLBQX01_ShuntItem item{};
        item.slot = 4;
        item.channel = c.channel;
        item.selector = c.selector;
        LLBQX01_shunt_channels(1u << 4, 1, &item, c.kind);
        EXPECT_TRUE(reported()) << int(c.channel);
    }
}

TEST_F(Llb, ConfigureTakesGainExcitationAndRatiometricFlags)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    put32(4, 0, 0x3);
    for (uint32_t ch : {0u, 1u}) {
        // Gain indexes 1 and 2 become the board's gain codes 0 and 1.
        put32(4, rec(ch, LLB_REC_GAIN_INDEX), ch + 1);
        put32(4, rec(ch, LLB_REC_EXCITATION), 2);
    }
    settings[0][rec(1, LLB_REC_RATIOMETRIC)] = 1;
    LLBQX01_configure_channels(1u << 4, 1);
    EXPECT_FALSE(logged("ERR_@"));
    EXPECT_EQ(model[0]->excitation, 2);
    EXPECT_EQ(model[0]->gain_code[0], 0);
    EXPECT_EQ(model[0]->gain_code[1], 1);
    EXPECT_EQ(b->ratiometric[1], 1);
    // Excitation selection 2 is recorded for channel 1 as 10 V.
    EXPECT_FLOAT_EQ(getf(4, rec(1, LLB_REC_EXC_VOLTS)), 10.0f);
    // One board, one excitation: another selection among its channels is refused.
    put32(4, rec(1, LLB_REC_EXCITATION), 3);
    LLBQX01_configure_channels(1u << 4, 1);
    EXPECT_TRUE(reported());
    EXPECT_EQ(model[0]->excitation, 2);

    // The engineering slope and offset are set directly. The status limits below are then 1 +
    // 0.001 times the count limits, for example 1 - 32.767 at the low end.
    b->eng_slope[0] = 0.001f;
    b->eng_offset[0] = 1.0f;
    float rg = 0, gd = 0, ov = 9, fv = 9, lo = 0, hi = 0;
    LLBQX01_get_channel_status(4, 0, &rg, &gd, &ov, &fv, &lo, &hi);
    EXPECT_FLOAT_EQ(rg, 1.0f);
    EXPECT_FLOAT_EQ(gd, 1.0f);
    EXPECT_FLOAT_EQ(ov, 0.0f);
    EXPECT_FLOAT_EQ(fv, 0.0f);
    EXPECT_FLOAT_EQ(lo, 1.0f - 32.767f);
    EXPECT_FLOAT_EQ(hi, 1.0f + 32.769f);
}

TEST_F(Llb, FramesThroughTheLowLevelReader)
{
    LLBQX01_Board *b = add(4);
    ASSERT_NE(b, nullptr);
    // Mask 0x5: channels 0 and 2.
    put32(4, 0, 0x5);
    // A 4-tap filter with delay 0 and gain 1, so a filtered value keeps its input's scale.
    filter_file("pass", 4, 0, 1.0f);
    for (uint32_t ch : {0u, 2u}) {
        put32(4, rec(ch, LLB_REC_GAIN_INDEX), 3);
        filter_setup(4, ch, "pass", 2, "pass", 5, 1000.0f, 1);
        calibration(4, ch, -1.0f, 1.0f, 10.0f, 0.0f);
    }
    // With slope 10, the scaled frames should read 0.5 and -0.2.
    model[0]->volts[0] = 0.05;
    model[0]->volts[2] = -0.02;
    LLBQX01_configure_channels(1u << 4, 1);
    LLBQX01_filter_channels(1u << 4, 1, 1);
    LLBQX01_center_channels(1u << 4, 1);
    EXPECT_FALSE(logged("ERR_@"));
    feeding = false; // from here the scans come through the reader
    int sp[2];
    // The server reads the sp[0] end as a client. The test writes the board's blocks into sp[1].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    e_Client *c = e_sv_new_client(sv, sp[0]);
    // The connector name is given to the server as a strdup copy.
    c->connector = strdup("LoLev_1");
    // sv_llb_setup, given the client's id, is expected to return 1.
    ASSERT_EQ(sv_llb_setup(sv, c->client_id), 1);
    c = e_sv_client(sv, c->client_id);
    c->board_slot = 4;
    for (uint32_t ch : {0u, 2u})
        LLBQX01_set_channel_frame_size(4, ch, 15);
    // Channels 0 and 2 are enabled with 15 samples per frame each.
    LLBQX01_enable_channels(4, 0x5);
    LLBQX01_start_channels(1u << 4, 1, 1);
    EXPECT_EQ(b->run_mode, 1u);
    std::string bytes;
    for (const std::string &s : model[0]->clock(100 * 30, 100))
        bytes += s;
    // 3000 scans come out as exactly three blocks.
    ASSERT_EQ(bytes.size(), 3u * LLB_BLOCK_SIZE);
    ASSERT_EQ(write(sp[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // One read passes all three blocks to the handler.
    e_sv_read_client(sv, c->client_id);
    // Two full frames per channel arrive, numbered 0 and 1. A wait of 0 means each must already be
    // queued.
    for (uint32_t seq = 0; seq < 2; seq++) {
        for (uint32_t ch : {0u, 2u}) {
            DataFrame *f = LLBQX01_wait_frame(4, ch, 0.0f);
            ASSERT_NE(f, nullptr) << ch;
            EXPECT_EQ(f->sequence, seq);
            DataFrame *v = LLBQX01_scale_frame(4, ch, 1, f);
            ASSERT_NE(v, nullptr);
            // Scaling with slope 10 gives about 10 times the input at sample 14, the last in the
            // frame.
            EXPECT_NEAR(static_cast<float *>(v->samples)[14], 10.0 * model[0]->volts[ch], 0.01) << ch;
            frame_free(v);
            frame_free(f);
        }
    }
    LLBQX01_stop_channels(1u << 4);
    EXPECT_FALSE(logged("ERR_@"));
    // The client is deleted before sp[1] is closed.
    e_sv_delete_client(sv, c->client_id);
    close(sp[1]);
}

}  // namespace llbqx01_test
