// The adapter reflash: the check pass over S-record files of every kind of fault, and the
// reflash pass against the simulated adapter's loader and flash.
#include "vbus/sv_avt.h"
#include "vesk/bdev.h"
#include "vesk/testing/server.h"
#include "sim/avtadapter.h"
#include "sim/devices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One S-record line (without its line end) of type '1', '2' or '3'; checksum given or right.
std::string record(char type, uint32_t addr, const Bytes &data, int checksum = -1)
{
    // The count byte covers the address, data and checksum. For type '1' at 0x1000 with 16 data
    // bytes it is 19, followed by the address bytes 0x10 0x00. The checksum is 255 minus the low
    // byte of the sum of the count, address and data bytes, and passing checksum forces a wrong
    // one.
    int alen = type == '1' ? 2 : type == '2' ? 3 : 4;
    Bytes fields = {static_cast<uint8_t>(alen + data.size() + 1)};
    for (int k = alen - 1; k >= 0; k--)
        fields.push_back(static_cast<uint8_t>(addr >> (8 * k)));
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : fields)
        sum += b;
    fields.push_back(static_cast<uint8_t>(checksum >= 0 ? checksum : 255 - (sum & 0xFF)));
    std::string line = std::string("S") + type;
    char hex[3];
    for (uint8_t b : fields) {
        snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

// Gives the bytes seed, seed+7, seed+14 and so on, wrapping modulo 256, so that records differ
// from one another.
Bytes data_of(size_t n, uint8_t seed)
{
    Bytes d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<uint8_t>(seed + 7 * i);
    return d;
}

const std::string kHead = "S00600004844521B\n";
const std::string kEnd = "S9030000FC\n";

// A job over the text as its file, with its log in memory.
struct Job {
    // Writes the text to a temporary file and reopens it for reading. "flash.s19" is only the name
    // shown in log messages. The default fd of -1 means no device.
    explicit Job(const std::string &text, int fd = -1)
    {
        path = tmp();
        FILE *w = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), w);
        fclose(w);
        job.file = fopen(path.c_str(), "r");
        job.log = open_memstream(&log_buf, &log_len);
        job.path = "flash.s19";
        job.fd = fd;
        job.verify = 1;
        job.verbose = 1;
    }
    ~Job()
    {
        fclose(job.file);
        fclose(job.log);
        free(log_buf);
        unlink(path.c_str());
    }
    static std::string tmp()
    {
        char name[] = "/tmp/avt_reflash_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        return name;
    }
    int run()
    {
        // Rewinding and resetting the line count let both() run one Job twice.
        rewind(job.file);
        job.line = 0;
        return sv_avt_reflash(&job);
    }
    std::string log()
    {
        // The flush makes open_memstream update log_buf and log_len before they are read.
        fflush(job.log);
        return std::string(log_buf ? log_buf : "", log_len);
    }
    sv_avt_reflash_job job{};
    std::string path;
    char *log_buf = nullptr;
    size_t log_len = 0;
};

// Each case gives the expected result, which is the byte count or 0, and a piece of the log. For
// example, "three address sizes" counts 16+5+250 = 271. "S1020000FD" has a count of 2, below the 3
// bytes taken by the address and checksum.
TEST(AvtReflashCheck, FilesAndTheirFaults)
{
    const std::string good = record('1', 0x1000, data_of(16, 1));
    std::string too_short = record('1', 0x1000, data_of(4, 1));
    // The record has 4 data bytes and a count of 7. Dropping four hex digits leaves the parser
    // facing the line end, 0xa, where it expects a digit.
    too_short.erase(too_short.size() - 4); // two bytes fewer than the count says
    struct Case {
        const char *what;
        std::string text;
        int result;
        const char *in_log;
    } cases[] = {
        {"only S0 and S9", kHead + kEnd, 0, "Success: 0 bytes written\n"},
        {"three address sizes", kHead + good + "\n" + record('2', 0x12345, data_of(5, 2)) + "\n" +
                                    record('3', 0x30000, data_of(250, 3)) + "\n" + kEnd,
         16 + 5 + 250, "Success: 271 bytes written\n"},
        {"lower-case digits", kHead + "s" + good.substr(1) + "\n", 0, "Incorrect format: Missing 'S'.; flash.s19 line 2\n"},
        {"lower-case hex", kHead + "S1" + [&] {
             // Lower-case hex digits are accepted, while a lower-case 's' is not.
             std::string t = good.substr(2);
             for (char &ch : t)
                 ch = static_cast<char>(tolower(ch));
             return t;
         }() + "\n",
         16, "Success: 16 bytes written\n"},
        {"wrong checksum on line 3", kHead + good + "\n" + record('1', 0x1010, data_of(8, 9), 0x00) + "\n" + kEnd, 0,
         "Checksum failure; flash.s19 line 3\n"},
        {"blank and CR LF after the record", kHead + good + " \r\n" + kEnd, 16, "Success: 16 bytes written\n"},
        {"tab after the record", kHead + good + "\t\n", 16, "Success"},
        {"another character after the record", kHead + good + " x\r\n", 0,
         "Illegal characters at end of record; flash.s19 line 2\n"},
        {"one hex pair more than counted", kHead + good + "00\n", 0, "Illegal characters at end of record"},
        {"fewer bytes than counted", kHead + too_short + "\n", 0,
         "Character 0xa (?):\nHex number format error; flash.s19 line 2\n"},
        {"count below address and checksum", kHead + "S1020000FD\n", 0,
         "S-record count does not match its bytes; flash.s19 line 2\n"},
        {"bad hex digit", kHead + "S1" + good.substr(2, 6) + "G" + good.substr(9) + "\n", 0,
         "Character 0x47 (G):\nHex number format error; flash.s19 line 2\n"},
        {"unsupported type", kHead + "S4030000FC\n", 0, "Unsupported 'S' record; flash.s19 line 2\n"},
        {"missing S", "\n", 0, "Incorrect format: Missing 'S'.; flash.s19 line 1\n"},
        {"long line", kHead + "S1" + std::string(1030, '0') + "\n", 0, "Long line in S-record file; flash.s19 line 2\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh Job, and SCOPED_TRACE names the case in any failure.
        Job j(c.text);
        EXPECT_EQ(j.run(), c.result);
        EXPECT_NE(j.log().find(c.in_log), std::string::npos) << j.log();
    }
}

// With debug set and converse off, the pass logs each exchange it would make but never talks to a
// device, since fd stays -1. One data byte is counted.
TEST(AvtReflashCheck, DebugShowsEachExchangeWithoutTalking)
{
    Job j(kHead + record('1', 0x8000, {0xAB}) + "\n");
    j.job.debug = 1;
    j.job.write = 1;
    EXPECT_EQ(j.run(), 1);
    EXPECT_NE(j.log().find("wrote: e1 96\n read: 5 bytes\n  cmp: 91 2d 92 04\n"), std::string::npos) << j.log();
    EXPECT_NE(j.log().find("wrote: 56 3a 00 00 80 00 01 ab\n read: 3 bytes\n  cmp: 62 3a 80\n"), std::string::npos);
}

// The reflash pass on the simulated adapter, which runs on its own thread as a real one
// would while the procedure waits for its replies.
class AvtReflash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // VESK_ROOT points device paths at the test root, and the simulated adapter uses the same
        // /dev/avt0.
        setenv("VESK_ROOT", root.root().c_str(), 1);
        fd = e_dev_open("/dev/avt0", O_RDWR);
        ASSERT_GE(fd, 0);
        adapter = std::make_unique<SimAvtAdapter>(root.path("/dev/avt0"));
    }
    void TearDown() override
    {
        adapter.reset();
        e_dev_close(fd);
        unsetenv("VESK_ROOT");
    }
    // The check pass, then the reflash pass on the same file, as the control request runs
    // them; both results.
    std::pair<int, int> both(Job &j, bool really = false)
    {
        // The check pass runs with the Job's default flags. The flash pass reruns the same file
        // with converse, erase and write set, and writes to the scratch area unless really is set.
        // The simulator thread runs only during the flash pass.
        int check = j.run();
        j.job.converse = 1;
        j.job.erase = 1;
        j.job.write = 1;
        j.job.scratch = really ? 0 : 1;
        adapter->start();
        int flash = j.run();
        adapter->stop();
        return {check, flash};
    }
    vesk::testing::DeviceRoot root;
    int fd = -1;
    std::unique_ptr<SimAvtAdapter> adapter;
};

TEST_F(AvtReflash, BothPassesCountTheSameAndTheScratchAreaHoldsTheImage)
{
    std::string text = kHead;
    Bytes image;
    // This writes 50 records of 200 bytes from 0x8000, which is 10000 bytes, plus 2 bytes at
    // 0x1000, for 10002. Scratch mode is expected to place them 0x20000 higher, at 0x28000 and
    // 0x21000. It is also expected to take 3 erases and 51 writes, one per data record.
    for (uint32_t k = 0; k < 50; k++) {
        Bytes d = data_of(200, static_cast<uint8_t>(k));
        text += record('3', 0x8000 + 200 * k, d) + "\r\n";
        image.insert(image.end(), d.begin(), d.end());
    }
    text += record('1', 0x1000, {0x5A, 0xA5}) + "\n" + kEnd;
    Job j(text, fd);
    auto [check, flash] = both(j);
    EXPECT_EQ(check, 10002);
    EXPECT_EQ(flash, 10002) << j.log();
    Bytes f = adapter->flash();
    EXPECT_EQ(Bytes(f.begin() + 0x28000, f.begin() + 0x28000 + 10000), image);
    EXPECT_EQ(f[0x21000], 0x5A);
    EXPECT_EQ(f[0x21001], 0xA5);
    EXPECT_EQ(f[0x8000], 0x00); // the running program is left alone
    EXPECT_EQ(adapter->erases(), 3);
    EXPECT_EQ(adapter->writes(), 51);
    EXPECT_TRUE(adapter->in_loader());
    std::string log = j.log();
    EXPECT_NE(log.find("Erasing 0x28000...\nErasing 0x30000...\nErasing 0x38000...\nWriting...\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Erasing 0x20000"), std::string::npos);
    EXPECT_NE(log.find("8200 bytes written\nSuccess: 10002 bytes written\n"), std::string::npos) << log;
}

TEST_F(AvtReflash, ReallyReflashWritesInPlaceFromBlock0x8000)
{
    // With really set, 32 bytes are written at 0x8000 itself, with 7 erases expected. With verbose
    // off, only two "Writing..." lines are logged.
    Job j(kHead + record('2', 0x8000, data_of(32, 5)) + "\n" + kEnd, fd);
    j.job.verbose = 0;
    auto [check, flash] = both(j, true);
    EXPECT_EQ(check, 32);
    EXPECT_EQ(flash, 32);
    EXPECT_EQ(adapter->erases(), 7);
    Bytes f = adapter->flash();
    EXPECT_EQ(Bytes(f.begin() + 0x8000, f.begin() + 0x8020), data_of(32, 5));
    EXPECT_EQ(j.log(), "Writing...\nWriting...\n");
}

// Each case sets the simulator's firmware byte, whether it boots in the loader, whether it stays
// silent, and an address that ignores writes (-1 for none). It then expects a flash result, a log
// piece and a count of loader-entry commands. The check pass always counts 4 bytes.
TEST_F(AvtReflash, AdapterFaults)
{
    struct Case {
        const char *what;
        uint8_t firmware;
        bool loader, silent;
        long stuck;
        int result;
        const char *in_log;
        int entries; // 0xE1 0x96 commands sent
    } cases[] = {
        {"firmware too old", 0x1F, false, false, -1, 0, "Flash version too low!; flash.s19 line 1\n", 0},
        {"loader already running", 0x1F, true, false, -1, 4, "Success: 4 bytes written\n", 0},
        {"loader entered", 0x20, false, false, -1, 4, "Success: 4 bytes written\n", 1},
        {"silent adapter", 0x43, false, true, -1, 0, "converse - read failure; flash.s19 line 1\n", 0},
        {"cell that does not take the write", 0x43, false, false, 0x21002, 0,
         "wrote: 59 37 00 02 10 00 00 00 00 04\n read: 61 37 01 08 ff 16\n  cmp: 61 37 01 08 0f 16\n"
         "converse - bad response from board; flash.s19 line 2\n",
         1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh simulator per case keeps one case's state from carrying into the next.
        adapter = std::make_unique<SimAvtAdapter>(root.path("/dev/avt0"));
        adapter->forget_resets(); // those of earlier cases
        adapter->set_firmware(c.firmware);
        adapter->set_boot_in_loader(c.loader);
        adapter->set_silent(c.silent);
        adapter->set_stuck_address(c.stuck);
        adapter->clear_received();
        Job j(kHead + record('1', 0x1000, data_of(4, 1)) + "\n", fd);
        // A silent adapter gets a wait of 1 ms.
        j.job.wait_ms = c.silent ? 1 : 0;
        auto [check, flash] = both(j);
        EXPECT_EQ(check, 4);
        EXPECT_EQ(flash, c.result);
        EXPECT_NE(j.log().find(c.in_log), std::string::npos) << j.log();
        Bytes got = adapter->received();
        int entries = 0;
        // This counts every adjacent 0xE1 0x96 pair among all the bytes the adapter received.
        for (size_t i = 0; i + 1 < got.size(); i++)
            entries += got[i] == 0xE1 && got[i + 1] == 0x96;
        EXPECT_EQ(entries, c.entries);
    }
}

} // namespace
