// Firmware reflash of the vehicle-bus adapter from a Motorola S-record file, through the
// adapter's loader. Run once without talking to the adapter (the file is only checked)
// and once for real; both must count the same bytes.
#include "vbus/sv_avt.h"

#include "vesk/bdev.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>

namespace {

// Checks a Motorola S-record file line by line (record type, count, hex digits, checksum, trailing
// text) and, as records pass, sends erase, write and verify commands to the adapter's loader.
// Every exchange goes through sv_avt_converse, which writes a command and then reads a
// fixed-length reply before one deadline, comparing the reply's first bytes with the expected
// ones. When job->converse is zero it only logs, so the same parse runs with no device I/O. The
// order is fixed: read the adapter's 5-byte report and enter the loader if needed, erase the
// blocks, then write and verify record by record. job->line is shared with fail() so every error
// names the line being read.
constexpr int kLineMax = 1022;
// Erase step: without scratch the loop erases 0x8000, 0x10000 … 0x38000 (7 blocks); with scratch
// it erases from 0x28000, one block past kScratch (3 blocks).
constexpr uint32_t kBlock = 0x8000;
constexpr uint32_t kFlashEnd = 0x3FFFF;
// Added to each record's address after its checksum passes and before the write and verify
// commands are built.
constexpr uint32_t kScratch = 0x20000;

void fail(sv_avt_reflash_job *job, const char *why)
{
    if (job->log)
        fprintf(job->log, "%s; %s line %d\n", why, job->path ? job->path : "", job->line);
}

void bytes_line(FILE *log, const char *tag, const unsigned char *b, int n)
{
    // Every dump goes through here, so callers may pass a null log.
    if (!log)
        return;
    fputs(tag, log);
    for (int i = 0; i < n; i++)
        fprintf(log, " %.02x", b[i]);
    fputc('\n', log);
}

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock keeps deadlines unaffected by changes to the wall clock.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool write_all(int fd, const unsigned char *b, int n)
{
    while (n > 0) {
        ssize_t w = e_dev_write(fd, b, static_cast<size_t>(n));
        // Interrupted writes are retried; a zero-byte write counts as failure so the loop cannot
        // spin.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        b += w;
        n -= static_cast<int>(w);
    }
    return true;
}

// One byte within the exchange's deadline; a silent adapter must not hold the procedure
// (and the server it runs in) for ever.
bool read_byte(int fd, unsigned char *out, long long deadline)
{
    for (;;) {
        // The remaining time is recomputed on each pass, so retries after EINTR or EAGAIN never
        // push the deadline back; once it is past, poll gets 0 and only checks whether a byte is
        // already waiting.
        long long left = deadline - now_ms();
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = e_dev_read(fd, out, 1);
        if (n == 1)
            return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return false;
    }
}

void put32(unsigned char *p, uint32_t v)
{
    // Big-endian order, e.g. 0x28000 becomes 00 02 80 00.
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

int hex_digit(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// The byte at *at (two hex digits), or -1 after the bad character was logged.
int hex_byte(sv_avt_reflash_job *job, const char *line, int *at)
{
    int v = 0;
    for (int k = 0; k < 2; k++) {
        // A line that ends early gives '\0' or '\n' here, which hex_digit rejects, so a short
        // record fails instead of running past the text.
        unsigned char ch = static_cast<unsigned char>(line[*at]);
        int d = hex_digit(ch);
        if (d < 0) {
            if (job->log)
                fprintf(job->log, "Character 0x%x (%c):\n", ch, ch >= 0x20 && ch < 0x7F ? ch : '?');
            fail(job, "Hex number format error");
            return -1;
        }
        v = v * 16 + d;
        // *at moves one character per digit; "1F" gives 31 and leaves *at two places further on.
        ++*at;
    }
    return v;
}

} // namespace

extern "C" int sv_avt_converse(sv_avt_reflash_job *job, const unsigned char *send, int send_len,
                               const unsigned char *expect, int expect_len, unsigned char *reply, int reply_len)
{
    // Dry run: nothing is written or read and reply is left untouched, so callers must not rely on
    // its contents.
    if (!job->converse) {
        if (job->debug && job->log) {
            bytes_line(job->log, "wrote:", send, send_len);
            fprintf(job->log, " read: %d bytes\n", reply_len);
            bytes_line(job->log, "  cmp:", expect, expect_len);
        }
        return 1;
    }
    // A zero send_len only reads, which is how the adapter's unsolicited report is collected.
    if (send_len > 0 && !write_all(job->fd, send, send_len)) {
        fail(job, "converse - write failure");
        return 0;
    }
    unsigned char scratch[512];
    unsigned char *in = reply ? reply : scratch;
    // Without a caller buffer, the reply goes into scratch and is cut to 512 bytes.
    if (!reply && reply_len > static_cast<int>(sizeof scratch))
        reply_len = sizeof scratch;
    // One deadline covers the whole reply, not each byte; a wait_ms of zero or below uses the
    // default.
    const long long deadline = now_ms() + (job->wait_ms > 0 ? job->wait_ms : SV_AVT_REFLASH_WAIT_MS);
    for (int i = 0; i < reply_len; i++)
        if (!read_byte(job->fd, in + i, deadline)) {
            if (job->debug)
                bytes_line(job->log, " read:", in, i);
            fail(job, "converse - read failure");
            return 0;
        }
    // Only the first expect_len bytes are compared, and extra reply bytes are ignored; an expect
    // longer than the reply is a mismatch, and an expect_len of 0 matches any reply.
    const int cmp = expect_len < reply_len ? expect_len : reply_len;
    const bool same = expect_len <= reply_len && (cmp == 0 || memcmp(in, expect, static_cast<size_t>(cmp)) == 0);
    // A mismatch is dumped even without debug, so the bad reply is always in the log.
    if (job->debug || !same) {
        bytes_line(job->log, "wrote:", send, send_len);
        bytes_line(job->log, " read:", in, reply_len);
        bytes_line(job->log, same ? "compare OK:" : "  cmp:", expect, expect_len);
    }
    if (!same) {
        fail(job, "converse - bad response from board");
        return 0;
    }
    return 1;
}

extern "C" int sv_avt_reflash(sv_avt_reflash_job *job)
{
    if (!job)
        return 0;
    job->line = 1;
    FILE *log = job->log;
    if (job->converse) {
        int arg = 0;
        e_dev_ioctl(job->fd, 1, &arg);
        unsigned char report[5];
        if (!sv_avt_converse(job, nullptr, 0, nullptr, 0, report, 5))
            return 0;
        // Only bytes 0, 2 and 3 are fixed; byte 1 and byte 4 are examined next.
        if (report[0] != 0x91 || report[2] != 0x92 || report[3] != 0x04)
            return 0;
        if (report[1] == 18 && report[4] <= 31) {
            fail(job, "Flash version too low!");
            return 0;
        }
        // 45 is 0x2D, the same byte the loader's running reply carries, so an adapter already in
        // its loader is not sent the enter command again.
        if (report[1] != 45) {
            static const unsigned char enter[] = {0xE1, 0x96};
            static const unsigned char running[] = {0x91, 0x2D, 0x92, 0x04};
            unsigned char r[5];
            if (!sv_avt_converse(job, enter, 2, running, 4, r, 5))
                return 0;
        }
    } else {
        // The dry run still "sends" the enter command so that debug logging shows the same
        // exchange.
        static const unsigned char enter[] = {0xE1, 0x96};
        static const unsigned char running[] = {0x91, 0x2D, 0x92, 0x04};
        if (!sv_avt_converse(job, enter, 2, running, 4, nullptr, 5))
            return 0;
    }
    if (job->erase) {
        // The loop stops once a reaches 0x40000; each command is 55 38 plus the address, and the
        // reply must begin 92 2B 80.
        for (uint32_t a = job->scratch ? 0x28000 : kBlock; a <= kFlashEnd; a += kBlock) {
            if (job->verbose && log)
                fprintf(log, "Erasing 0x%x...\n", a);
            unsigned char cmd[6] = {0x55, 0x38};
            put32(cmd + 2, a);
            static const unsigned char erased[] = {0x92, 0x2B, 0x80};
            if (!sv_avt_converse(job, cmd, 6, erased, 3, nullptr, 3))
                return 0;
        }
    }
    if (log)
        fputs("Writing...\n", log);
    int total = 0;
    char line[kLineMax + 2];
    // The for-increment also runs after the continue for skipped records, so job->line keeps
    // matching the file's lines.
    for (;; job->line++) {
        // With no file, no records are read and the total stays 0.
        if (!job->file || !fgets(line, sizeof line, job->file))
            break;
        size_t len = strlen(line);
        // fgets stores up to 1023 characters; a line that fills the buffer without a newline is
        // taken as cut off.
        if (len > kLineMax && line[len - 1] != '\n') {
            fail(job, "Long line in S-record file");
            return 0;
        }
        // A blank line fails here too, because its first character is '\n'.
        if (line[0] != 'S') {
            fail(job, "Incorrect format: Missing 'S'.");
            return 0;
        }
        int alen;
        switch (line[1]) {
        // Header, count and termination records are skipped without checking their contents.
        case '0': case '5': case '7': case '8': case '9': continue;
        // alen is the number of address bytes for S1, S2 and S3 records.
        case '1': alen = 2; break;
        case '2': alen = 3; break;
        case '3': alen = 4; break;
        default: fail(job, "Unsupported 'S' record"); return 0;
        }
        int at = 2;
        int count = hex_byte(job, line, &at);
        if (count < 0)
            return 0;
        // The count must cover the address and the checksum; a shorter one would make the
        // data count negative.
        int data_count = count - alen - 1;
        // The count byte is at most 255, so data_count is at most 252 and fits in data[].
        if (data_count < 0) {
            fail(job, "S-record count does not match its bytes");
            return 0;
        }
        // The checksum is the ones' complement of the low byte of the sum of the count, address
        // and data bytes, e.g. "S1030000FC": 3+0+0=3 and 255-3=252=0xFC.
        unsigned sum = static_cast<unsigned>(count);
        uint32_t addr = 0;
        for (int k = 0; k < alen; k++) {
            int b = hex_byte(job, line, &at);
            if (b < 0)
                return 0;
            sum += static_cast<unsigned>(b);
            addr = addr << 8 | static_cast<uint32_t>(b);
        }
        unsigned char data[256];
        for (int k = 0; k < data_count; k++) {
            int b = hex_byte(job, line, &at);
            if (b < 0)
                return 0;
            sum += static_cast<unsigned>(b);
            data[k] = static_cast<unsigned char>(b);
        }
        int check = hex_byte(job, line, &at);
        if (check < 0)
            return 0;
        if (static_cast<unsigned>(check) != 255 - (sum & 0xFF)) {
            fail(job, "Checksum failure");
            return 0;
        }
        // Only whitespace, including a CR before the newline, may follow the checksum.
        for (const char *p = line + at; *p; p++)
            if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
                fail(job, "Illegal characters at end of record");
                return 0;
            }
        if (job->scratch)
            addr += kScratch;
        if (job->write) {
            // Command 56 3A, 32-bit address, one length byte, then the data; the reply must begin
            // 62 3A 80.
            unsigned char cmd[7 + 256] = {0x56, 0x3A};
            put32(cmd + 2, addr);
            cmd[6] = static_cast<unsigned char>(data_count);
            memcpy(cmd + 7, data, static_cast<size_t>(data_count));
            static const unsigned char written[] = {0x62, 0x3A, 0x80};
            if (!sv_avt_converse(job, cmd, 7 + data_count, written, 3, nullptr, 3))
                return 0;
        }
        if (job->verify) {
            // Command 59 37 with address and 32-bit length; the reply must be 61 37 followed by
            // the same data bytes, so the compare in sv_avt_converse does the verifying.
            unsigned char cmd[10] = {0x59, 0x37};
            put32(cmd + 2, addr);
            put32(cmd + 6, static_cast<uint32_t>(data_count));
            unsigned char want[2 + 256] = {0x61, 0x37};
            memcpy(want + 2, data, static_cast<size_t>(data_count));
            unsigned char got[2 + 256];
            if (!sv_avt_converse(job, cmd, 10, want, 2 + data_count, got, 2 + data_count))
                return 0;
        }
        int before = total;
        total += data_count;
        // A progress line appears when the total crosses a multiple of 8192, e.g. 8180 plus 32
        // gives 8212.
        if (job->verbose && log && before / 8192 != total / 8192)
            fprintf(log, "%d bytes written\n", total);
    }
    if (job->verbose && log)
        fprintf(log, "Success: %d bytes written\n", total);
    return total;
}
