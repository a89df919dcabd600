// The device's non-volatile settings, its clock and the maintenance commands.
#include <string.h>

#include "link_internal.h"
#include "qemids.h"

using namespace kivlink;

namespace {

// Offsets in the non-volatile block.
constexpr size_t kRateFlag = 12;
constexpr size_t kResetA = 14;
constexpr size_t kResetB = 16;
constexpr size_t kMaskCount = 18;
// Four bytes from offset 19 to 22, read and written with getU32 and putU32; kMaskCount holds their
// set-bit count.
constexpr size_t kMask = 19;
constexpr size_t kDigitalIO = 23;
constexpr size_t kAOInvert = 25;
constexpr size_t kReadTimeout = 27;
constexpr size_t kSockBufsize = 31;

// What the device keeps of the socket parameters; a value outside makes it fall back to its
// default at every start, so an open would rewrite the block each time.
constexpr uint32_t kReadTimeoutMin = 10000, kReadTimeoutMax = 50000;
// Bounds are inclusive. For example, a 5000 ms timeout is stored as 10000, and a 70000-byte buffer
// is stored as 61440.
constexpr uint32_t kSockBufMin = 2048, kSockBufMax = 61440;

// Expects lo not to exceed hi; otherwise values below lo would come back as lo even though that is
// above hi.
uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Sends '!' followed by the keyword and reads nothing back. Each caller decides whether to wait
// for an acknowledgement or just pause.
int sendKeyword(CMStackIoLink *link, const char *word) {
    link->writeByte('!');
    link->writeString(word);
    return flush(link) ? 1 : 0;
}

// A read-modify-write of the whole block: the current block is fetched, changed in place, and
// written back with the after step. If the read fails, 0 is returned and nothing is written, so
// change never sees an unread buffer.
template <typename Change> int changeNvRam(MiStCommObject *comm, int after, Change change) {
    uint8_t block[KIV_NVRAM_SIZE];
    if (!GetKIVNvRamMem(comm, block)) return 0;
    change(block);
    return SetKIVNvRamMem(comm, block, after);
}

} // namespace

int GetKIVNvRamMem(MiStCommObject *comm, uint8_t *block) { return GetKIVBlock('N', comm, block, KIV_NVRAM_SIZE); }

// The block write must be acknowledged before any after step runs. An after of 3 sends 'd' and
// waits for a second acknowledgement, 1 sends RESET, 2 sends FORMAT, and any other value does
// nothing more.
int SetKIVNvRamMem(MiStCommObject *comm, const uint8_t *block, int after) {
    if (!SetKIVBlock('N', comm, block, KIV_NVRAM_SIZE)) return 0;
    CMStackIoLink *link = linkOf(comm);
    if (!readAck(link)) return 0;
    switch (after) {
    case 3:
        link->writeByte('d');
        if (!flush(link)) return 0;
        return readAck(link) ? 1 : 0;
    case 1:
    case 2:
        // The device restarts on the keyword without an answer; give it its time.
        TickWait(250);
        // Neither keyword is answered. Success means only that the keyword was flushed and the
        // 2000 ms wait passed.
        if (!sendKeyword(link, after == 1 ? "RESET" : "FORMAT")) return 0;
        TickWait(2000);
        return 1;
    default: return 1;
    }
}

int GetKIVRate(MiStCommObject *comm, float *rate) {
    uint8_t block[KIV_NVRAM_SIZE];
    // The rate comes from one flag byte: nonzero reads as 98304, zero as 100000.
    if (rate == nullptr || !GetKIVNvRamMem(comm, block)) return 0;
    *rate = block[kRateFlag] != 0 ? 98304.0f : 100000.0f;
    return 1;
}

int SetKIVRate(MiStCommObject *comm, float rate) {
    // Only exactly 100000.0 clears the flag. Any other rate, for example 50000, sets it and reads
    // back as 98304. The block is then written with a RESET.
    return changeNvRam(comm, 1, [&](uint8_t *b) { b[kRateFlag] = rate == 100000.0f ? 0 : 1; });
}

int GetKIVResetOpts(MiStCommObject *comm, uint32_t *a, uint32_t *b) {
    uint8_t block[KIV_NVRAM_SIZE];
    if (a == nullptr || b == nullptr || !GetKIVNvRamMem(comm, block)) return 0;
    *a = getU16(block + kResetA);
    *b = getU16(block + kResetB);
    return 1;
}

// The device takes only 0 or 1 here; any other value makes it discard all its settings.
int SetKIVResetOpts(MiStCommObject *comm, uint32_t a, uint32_t b) {
    // Only the low 16 bits of each value are tested. For example, a of 0x10000 is stored as 0,
    // while a of 7 is stored as 1.
    return changeNvRam(comm, 0, [&](uint8_t *blk) {
        putU16(blk + kResetA, (a & 0xffffu) != 0 ? 1 : 0);
        putU16(blk + kResetB, (b & 0xffffu) != 0 ? 1 : 0);
    });
}

int GetKIVHardMask(MiStCommObject *comm, uint32_t *mask, uint16_t *count) {
    uint8_t block[KIV_NVRAM_SIZE];
    // The count returned is the stored byte; it is not recomputed from the mask.
    if (mask == nullptr || count == nullptr || !GetKIVNvRamMem(comm, block)) return 0;
    *mask = getU32(block + kMask);
    *count = block[kMaskCount];
    return 1;
}

int SetKIVHardMask(MiStCommObject *comm, uint32_t mask) {
    return changeNvRam(comm, 2, [&](uint8_t *b) {
        // Keeps the count in step with the mask; for example, 0x0000000F stores 4. The block is
        // written followed by FORMAT.
        b[kMaskCount] = static_cast<uint8_t>(__builtin_popcount(mask));
        putU32(b + kMask, mask);
    });
}

int GetMpbDigitalIO(MiStCommObject *comm, uint16_t *word) {
    uint8_t block[KIV_NVRAM_SIZE];
    if (word == nullptr || !GetKIVNvRamMem(comm, block)) return 0;
    *word = getU16(block + kDigitalIO);
    return 1;
}

int SetMpbDigitalIO(MiStCommObject *comm, uint32_t word) {
    // Only the low 16 bits are kept. The write is followed by the 'd' command and its
    // acknowledgement.
    return changeNvRam(comm, 3, [&](uint8_t *b) { putU16(b + kDigitalIO, static_cast<uint16_t>(word)); });
}

int GetKIVAOMInvert(MiStCommObject *comm, uint32_t *invert) {
    uint8_t block[KIV_NVRAM_SIZE];
    if (invert == nullptr || !GetKIVNvRamMem(comm, block)) return 0;
    *invert = getU16(block + kAOInvert);
    return 1;
}

int SetKIVAOMInvert(MiStCommObject *comm, uint32_t invert) {
    // Any nonzero low half is stored as 1. No step follows the write.
    return changeNvRam(comm, 0, [&](uint8_t *b) { putU16(b + kAOInvert, (invert & 0xffffu) != 0 ? 1 : 0); });
}

int SetKIVSocketParms(MiStCommObject *comm, uint32_t readTimeoutMs, uint32_t sockBufsize) {
    uint8_t block[KIV_NVRAM_SIZE];
    if (!GetKIVNvRamMem(comm, block)) return 0;
    const uint32_t timeout = clamp(readTimeoutMs, kReadTimeoutMin, kReadTimeoutMax);
    const uint32_t bufsize = clamp(sockBufsize, kSockBufMin, kSockBufMax);
    // The comparison uses the clamped values, so a request that is out of range but clamps to what
    // is already stored writes nothing and returns 1.
    if (getU32(block + kReadTimeout) == timeout && getU32(block + kSockBufsize) == bufsize) return 1;
    putU32(block + kReadTimeout, timeout);
    putU32(block + kSockBufsize, bufsize);
    return SetKIVNvRamMem(comm, block, 0);
}

// The 11-byte block maps byte by byte onto the struct, with year and yday as signed 16-bit values.
// outOfRange only flags a suspect clock; the result is still 1. Seconds up to 61 pass, tm_year
// below 70 (before 1970) fails, and yday and isdst are not checked.
int GetKIVTime(MiStCommObject *comm, struct tm *time, int *outOfRange) {
    uint8_t b[KIV_TIME_SIZE];
    if (time == nullptr || !GetKIVBlock('W', comm, b, sizeof b)) return 0;
    memset(time, 0, sizeof *time);
    time->tm_sec = b[0];
    time->tm_min = b[1];
    time->tm_hour = b[2];
    time->tm_mday = b[3];
    time->tm_mon = b[4];
    time->tm_wday = b[5];
    time->tm_year = static_cast<int16_t>(getU16(b + 6));
    time->tm_yday = static_cast<int16_t>(getU16(b + 8));
    time->tm_isdst = b[10];
    if (outOfRange != nullptr)
        *outOfRange = (time->tm_sec > 61 || time->tm_min > 59 || time->tm_hour > 23 || time->tm_mon > 11 ||
                       time->tm_wday > 6 || time->tm_mday < 1 || time->tm_mday > 31 || time->tm_year < 70)
                          ? 1
                          : 0;
    return 1;
}

// Mirrors the layout GetKIVTime reads. Each field is truncated to a byte or to 16 bits without
// range checks, then the device must acknowledge.
int SetKIVTime(MiStCommObject *comm, const struct tm *time) {
    if (time == nullptr) return 0;
    uint8_t b[KIV_TIME_SIZE];
    b[0] = static_cast<uint8_t>(time->tm_sec);
    b[1] = static_cast<uint8_t>(time->tm_min);
    b[2] = static_cast<uint8_t>(time->tm_hour);
    b[3] = static_cast<uint8_t>(time->tm_mday);
    b[4] = static_cast<uint8_t>(time->tm_mon);
    b[5] = static_cast<uint8_t>(time->tm_wday);
    putU16(b + 6, static_cast<uint16_t>(time->tm_year));
    putU16(b + 8, static_cast<uint16_t>(time->tm_yday));
    b[10] = static_cast<uint8_t>(time->tm_isdst);
    if (!SetKIVBlock('W', comm, b, sizeof b)) return 0;
    return readAck(linkOf(comm)) ? 1 : 0;
}

int SetKIVUserTriggers(MiStCommObject *comm, const uint32_t *triggers) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || triggers == nullptr) return 0;
    link->writeByte('t');
    // Exactly eight entries are read from triggers, and each is sent as its low byte only.
    for (int i = 0; i < 8; ++i)
        link->writeByte(static_cast<uint8_t>(triggers[i]));
    if (!flush(link)) return 0;
    return readAck(link) ? 1 : 0;
}

// FILEDEL is acknowledged by the device. FORMAT and RESET are followed only by a wait.
int ClearKIVFiles(MiStCommObject *comm) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || !sendKeyword(link, "FILEDEL")) return 0;
    return readAck(link) ? 1 : 0;
}

int FormatKIVRAMDisk(MiStCommObject *comm) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || !sendKeyword(link, "FORMAT")) return 0;
    TickWait(2000);
    return 1;
}

int ResetKIV(MiStCommObject *comm) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || !sendKeyword(link, "RESET")) return 0;
    TickWait(2000);
    return 1;
}

int CopyKIVLog2PCFile(TSharedGlobal *shared, FILE *file) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr || file == nullptr) return 0;
    link->writeByte('@');
    if (!flush(link)) return 0;
    // A device that never ends its log must not fill the PC's disk.
    uint32_t total = 0;
    for (;;) {
        char line[513];
        // Each line is read into a 513-byte buffer. A read failure records KIVLINK_READ on the
        // link.
        if (!link->readString(line, 513)) return fail(link, KIVLINK_READ);
        const size_t n = strlen(line);
        // Each line counts its length plus one, so three 100-character lines count 303 toward
        // KIV_LOG_LIMIT.
        total += static_cast<uint32_t>(n) + 1;
        if (total > KIV_LOG_LIMIT) return fail(link, KIVLINK_READ);
        fprintf(file, "%s", line);
        // An empty line ends the log and nothing is written for it.
        if (n == 0) return 1;
    }
}

int ResetKIVLinxXdcrs(MiStCommObject *comm) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    // The device takes the reset only in this state and treats it as a bad request (an
    // emergency shutdown) in any other, so it is asked first.
    TGenKIVRunState state;
    if (!GetKIVRunState(comm, &state)) return 0;
    // Only an initialized test with no preview, run or post-run tasks in progress qualifies;
    // anything else returns 0 without sending.
    if (state.TestInitialized == 0 || state.RunPreview != 0 || state.RunStarted != 0 || state.PostRunTasks != 0)
        return 0;
    link->writeByte('L');
    if (!flush(link)) return 0;
    // Allows the device up to 45000 ms before the reply must be queued.
    if (!ReadQueueReady(link, 1, 45000, "ResetKIVLinxXdcrs")) return fail(link, KIVLINK_TIMEOUT);
    return readAck(link) ? 1 : 0;
}
