// The data-set commands of an upload ('u') and the device file stream ('U') on the
// control sub-link, and the upload of a device file through that stream.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "format.h"
#include "kivfiles.h"
#include "link_internal.h"
#include "qemids.h"
#include "qempcfile.h"

using namespace kivlink;

namespace {

// How long WudConsolidate waits for its reply before it fails with KIVLINK_TIMEOUT.
constexpr uint32_t kConsolidateWaitMs = 60000;
// WudPCMFileStat asks for at most this many sizes in one request.
constexpr uint32_t kStatBatch = 100;
// OpenKIVFile refuses longer paths.
constexpr size_t kStreamPathMax = 128; // with its NUL
// Bounds both the path that CreateTempRamWUDFile reads back and the one that DestroyTempRamWUDFile
// sends.
constexpr size_t kTempPathMax = 256;   // with its NUL
// A stream chunk is this many stream units, and each chunk is announced on its own.
constexpr uint32_t kStreamUnits = 32;

bool readU32(CMStackIoLink *link, uint32_t *v) {
    *v = link->readDWord();
    // The word is stored first; readOk then reports whether the link delivered it.
    return readOk(link);
}

// A block read whole: status 1 on a link error, 5 when it came short.
bool readAll(CMStackIoLink *link, void *buffer, uint32_t n) {
    // A zero length reads nothing and succeeds, so a null buffer is allowed in that case.
    if (n == 0) return true;
    const uint32_t got = link->readBlock(buffer, n);
    if (got == n) return readOk(link);
    fail(link, link->Error() ? KIVLINK_READ : KIVLINK_SHORTREAD);
    return false;
}

// Keeps 4 * count, the byte size of a word array, inside uint32_t.
bool fitsWords(uint64_t count) { return count <= UINT32_MAX / 4; }

} // namespace

int WudConsolidate(MiStCommObject *comm, uint32_t n, uint32_t *sizes, uint32_t *words, uint32_t *firstSize,
                   uint32_t *corrupt) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || firstSize == nullptr || corrupt == nullptr || !fitsWords(n) ||
        (n > 0 && (sizes == nullptr || words == nullptr)))
        return 0;
    // The reply comes in this order: the corrupt word, the first size, then n sizes and n words,
    // each read into a caller array of n entries.
    link->writeByte('u');
    link->writeByte(1);
    if (!flush(link)) return 0;
    if (!ReadQueueReady(link, 1, kConsolidateWaitMs, "WudConsolidate")) return fail(link, KIVLINK_TIMEOUT);
    if (!readU32(link, corrupt) || !readU32(link, firstSize)) return 0;
    return readAll(link, sizes, 4 * n) && readAll(link, words, 4 * n) ? 1 : 0;
}

int WudPCMFileStat(MiStCommObject *comm, uint32_t n, uint32_t *sizes, uint32_t *total) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || total == nullptr || (n > 0 && sizes == nullptr)) return 0;
    *total = 0;
    // Entries are numbered from 1: n = 250 asks for 1-100, 101-200 and 201-250, adds up the three
    // partial totals and fills sizes from index first - 1; n = 0 sends nothing and gives total 0.
    for (uint32_t first = 1; first <= n; first += kStatBatch) {
        const uint32_t count = n - first + 1 < kStatBatch ? n - first + 1 : kStatBatch;
        link->writeByte('u');
        link->writeByte(2);
        link->writeDWord(first);
        link->writeDWord(count);
        if (!flush(link)) return 0;
        uint32_t part = 0;
        if (!readU32(link, &part)) return 0;
        *total += part;
        if (!readAll(link, sizes + (first - 1), 4 * count)) return 0;
        // Stops before first += kStatBatch could wrap past UINT32_MAX.
        if (first > UINT32_MAX - kStatBatch) break;
    }
    return 1;
}

int WudRunInfo(MiStCommObject *comm, uint16_t *count, uint32_t *word2, uint16_t **shorts, uint32_t **longsA,
               uint32_t **longsB, uint32_t **longsC, uint32_t *word1) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || count == nullptr || word2 == nullptr || shorts == nullptr || longsA == nullptr ||
        longsB == nullptr || longsC == nullptr || word1 == nullptr)
        return 0;
    *shorts = nullptr;
    *longsA = *longsB = *longsC = nullptr;
    // The outputs were cleared before any request, so a failure at this stage leaves nothing to
    // free.
    link->writeByte('u');
    link->writeByte(4);
    if (!flush(link)) return 0;
    // The reply holds word1, a 16-bit run count and word2, then four arrays of count entries in
    // the order read below; count 0 returns 1 with all four pointers null.
    if (!readU32(link, word1)) return 0;
    *count = link->readWord();
    if (!readOk(link) || !readU32(link, word2)) return 0;
    if (*count == 0) return 1;
    const uint32_t runs = *count;
    *shorts = static_cast<uint16_t *>(malloc(2 * runs));
    *longsA = static_cast<uint32_t *>(malloc(4 * runs));
    *longsB = static_cast<uint32_t *>(malloc(4 * runs));
    *longsC = static_cast<uint32_t *>(malloc(4 * runs));
    // The arrays are the caller's to free with free on every return, including a failed allocation
    // or read, where some of them may already be set.
    if (*shorts == nullptr || *longsA == nullptr || *longsB == nullptr || *longsC == nullptr) return 0;
    return readAll(link, *shorts, 2 * runs) && readAll(link, *longsA, 4 * runs) && readAll(link, *longsB, 4 * runs) &&
                   readAll(link, *longsC, 4 * runs)
               ? 1
               : 0;
}

int CreateTempRamWUDFile(MiStCommObject *comm, uint32_t selector, uint16_t firstRun, uint16_t lastRun, char *path,
                         uint32_t *value, uint32_t *error) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || path == nullptr || value == nullptr || error == nullptr) return 0;
    link->writeByte('u');
    link->writeByte(5);
    link->writeDWord(selector);
    link->writeWord(firstRun);
    link->writeWord(lastRun);
    if (!flush(link)) return 0;
    uint32_t code = 0;
    if (!readU32(link, &code)) return 0;
    *error = code;
    // A nonzero code still returns 1: the exchange worked, *error tells the caller, and path and
    // value are left untouched.
    if (code != 0) return 1;
    uint32_t v = 0;
    if (!readU32(link, &v)) return 0;
    char text[kTempPathMax];
    link->readString(text, kTempPathMax);
    if (!readOk(link)) return 0;
    *value = v;
    // The path comes from a 256-byte buffer, so path needs room for that much.
    memcpy(path, text, strlen(text) + 1);
    return 1;
}

int DestroyTempRamWUDFile(MiStCommObject *comm, const char *path) {
    CMStackIoLink *link = linkOf(comm);
    // The device reads at most 256 bytes: a longer path would be cut there and the rest
    // taken for the next request.
    if (link == nullptr || path == nullptr || strlen(path) + 1 > kTempPathMax) return 0;
    link->writeByte('u');
    link->writeByte(6);
    link->writeString(path);
    if (!flush(link)) return 0;
    return readAck(link) ? 1 : 0;
}

int OpenKIVFile(MiStCommObject *comm, uint32_t offset, uint32_t pieceSize, const char *path) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || path == nullptr || strlen(path) + 1 > kStreamPathMax) return 0;
    // Opens the device file for streaming from offset in pieces of pieceSize; the stream is then
    // driven by PrepStreamReadKIVFile and StreamReadKIVFile in turn and ended by CloseKIVFile.
    link->writeByte('U');
    link->writeDWord(offset);
    link->writeDWord(pieceSize);
    link->writeString(path);
    if (!flush(link)) return 0;
    return readAck(link) ? 1 : 0;
}

int PrepStreamReadKIVFile(MiStCommObject *comm, uint32_t length) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    // Three copies: the device takes the value at least two agree on.
    for (int i = 0; i < 3; ++i)
        link->writeDWord(length);
    return flush(link) ? 1 : 0;
}

int StreamReadKIVFile(MiStCommObject *comm, uint32_t length, void *buffer) {
    CMStackIoLink *link = linkOf(comm);
    // Reads bytes that a PrepStreamReadKIVFile call announced; a zero length succeeds without
    // reading.
    if (link == nullptr || (buffer == nullptr && length > 0)) return 0;
    return readAll(link, buffer, length) ? 1 : 0;
}

int CloseKIVFile(MiStCommObject *comm) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    // Three zero lengths end the stream, and the device then acknowledges.
    for (int i = 0; i < 3; ++i)
        link->writeDWord(0);
    if (!flush(link)) return 0;
    return readAck(link) ? 1 : 0;
}

int KIVFileUpload(TSharedGlobal *shared, const char *pcPath, const char *devicePath, uint32_t length) {
    if (shared == nullptr || shared->CommLink == nullptr || shared->CommLink->Network == nullptr ||
        shared->CommLink->Link == nullptr || pcPath == nullptr || devicePath == nullptr)
        return 0;
    MiStCommObject *comm = shared->CommLink;
    CEtherNetLink *net = comm->Network;
    char drive = 0;
    DWORD available = 0;
    // When the free space is unknown the upload goes ahead; only a known shortage stops it, with
    // the message.
    if (GetAvailPCBytes(pcPath, &drive, &available, 0) && available < length) {
        char have[32], want[32];
        SprintCommaDWord(available, have);
        SprintCommaDWord(length, want);
        notify(PCDiskSpaceText(text("TEXT_INSUFF_DISKSPACE"), text("TEXT_INSUFF_DISKSPACE_DIR"), pcPath, drive, have,
                               want),
               "TEXT_CAP_QEM", kWarningOk);
        return 0;
    }
    // The PC file is deleted first and then created anew.
    auto out = std::make_unique<PCFILE>(pcPath, PCFILE_DELETE_FIRST | PCFILE_CREATE);
    if (out->Error()) {
        if (PCFileWriteAccess(pcPath, 1)) PCFilOpenErrMsg(pcPath);
        return 0;
    }
    const uint32_t block = net->ReadBlockSize();
    // With, for example, a chunk limit of 32768 and a block of 4096, a 100000-byte file goes as
    // chunks of 32768, 32768, 32768 and 1696, each read in pieces of at most 4096 bytes.
    const uint32_t chunkMax = kStreamUnits * net->StreamUnit();
    std::vector<uint8_t> buffer(block);
    bool openFailed = false, readFailed = false, writeFailed = false;
    if (!OpenKIVFile(comm, 0, block, devicePath)) openFailed = true;
    for (uint32_t done = 0; !openFailed && !readFailed && !writeFailed && done < length;) {
        const uint32_t chunk = length - done < chunkMax ? length - done : chunkMax;
        if (!PrepStreamReadKIVFile(comm, chunk)) {
            readFailed = true;
            break;
        }
        for (uint32_t inChunk = 0; inChunk < chunk;) {
            const uint32_t piece = chunk - inChunk < block ? chunk - inChunk : block;
            if (!StreamReadKIVFile(comm, piece, buffer.data())) {
                readFailed = true;
                break;
            }
            if (out->Write(buffer.data(), static_cast<int32_t>(piece)) != static_cast<int32_t>(piece)) {
                writeFailed = true;
                break;
            }
            inChunk += piece;
        }
        done += chunk;
    }
    // The stream is closed only after a clean copy, and a failed close is reported as an open
    // failure.
    if (!openFailed && !readFailed && !writeFailed && !CloseKIVFile(comm)) openFailed = true;
    const bool ok = !openFailed && !readFailed && !writeFailed;
    if (writeFailed) PCFilWriteErrMsg(pcPath);
    if (openFailed) CommFilOpenErrMsg(devicePath, net->Address());
    if (readFailed) CommFilReadErrMsg(devicePath, net->Address());
    // The PC file is closed before it is deleted, so a failed upload leaves no partial file
    // behind.
    out.reset();
    if (!ok) DeletePCFile(pcPath);
    return ok ? 1 : 0;
}
