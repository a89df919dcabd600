// Device commands of single features: RAM disk memory blocks, the data check of a stored
// data set, a board's slot, characterization locks and engineering change block, the PC
// card of the processor board, the virtual resource files and the quadrature resets.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "link_internal.h"
#include "qem_hardmods.h"

using namespace kivlink;

namespace {

// Waits for the first reply byte; status 4 when it does not come.
bool readU32(CMStackIoLink *link, uint32_t *v) {
    *v = link->readDWord();
    // *v is written before readOk decides, so callers go by the returned bool, not by *v.
    return readOk(link);
}

// A block read whole: status 1 on a link error, 5 when it came short.
bool readAll(CMStackIoLink *link, void *buffer, uint32_t n) {
    // A partial block counts as a failure even when part of the buffer was filled.
    const uint32_t got = link->readBlock(buffer, n);
    if (got == n) return readOk(link);
    fail(link, KIVLINK_SHORTREAD);
    return false;
}

// A block taken whole into the request, else status 6 and nothing of it is sent.
bool writeAll(CMStackIoLink *link, const void *data, uint32_t n) {
    if (link->writeBlock(data, n) == n) return true;
    link->DiscardRequest();
    fail(link, KIVLINK_SHORTWRITE);
    return false;
}

// Each drive command opens with 'Z', the drive name (empty for null) and a sub-command; below, 8
// is used for status, 4 for purge, 5 to start a test and 6 for test status.
void driveHead(CMStackIoLink *link, const char *drive, uint8_t sub) {
    link->writeByte('Z');
    link->writeString(drive != nullptr ? drive : "");
    link->writeByte(sub);
}

// The last two components of a device path name the data base folder and the file that
// the desktop creates from them; they must be plain names.
bool plainName(const std::string &c) {
    // Empty names, "." and "..", control characters, DEL and either slash are rejected, so a name
    // can neither climb out of a folder nor split into further folders.
    if (c.empty() || c == "." || c == "..") return false;
    for (unsigned char ch : c)
        if (ch < 0x20 || ch == 0x7f || ch == '\\' || ch == '/') return false;
    return true;
}
// Needs a '/' past the first character. The folder is the text between the previous '/' (or the
// start) and the last one. "/res/vb/a.dbc" gives folder "vb" and file "a.dbc" and passes;
// "/a.dbc", "vb/" and "res//a.dbc" fail.
bool usableResourcePath(const char *path) {
    const std::string p(path);
    const size_t last = p.rfind('/');
    if (last == std::string::npos || last == 0) return false;
    const size_t before = p.rfind('/', last - 1);
    const std::string folder = p.substr(before == std::string::npos ? 0 : before + 1,
                                        last - (before == std::string::npos ? 0 : before + 1));
    return plainName(folder) && plainName(p.substr(last + 1));
}

// Takes the 32-bit pattern in getU32's byte order and copies it into a float with memcpy, which
// avoids reading a uint32_t through a float pointer.
float getF32(const uint8_t *p) {
    const uint32_t u = getU32(p);
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

} // namespace

// Writes in pieces no larger than the network's write block (kBlockSize without a network). Each
// piece is its own 'M' 2 request with length and offset and waits for an acknowledgement. Example:
// 10000 bytes at offset 0 with 4096-byte blocks go as 4096 at 0, 4096 at 4096 and 1808 at 8192.
// Length 0 sends nothing and returns 1; a failure returns 0 with the earlier pieces already
// written.
int MemBufToRdskMem(MiStCommObject *comm, int, const void *data, uint32_t length, uint32_t offset) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || (data == nullptr && length != 0)) return 0;
    const uint32_t block = comm->Network != nullptr ? comm->Network->WriteBlockSize() : CEtherNetLink::kBlockSize;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        const uint32_t piece = length < block ? length : block;
        link->writeByte('M');
        link->writeByte(2);
        link->writeDWord(piece);
        link->writeDWord(offset);
        if (!writeAll(link, p, piece) || !flush(link) || !readAck(link)) return 0;
        p += piece;
        offset += piece;
        length -= piece;
    }
    return 1;
}

// Reads the same way with 'M' 1. Each reply is the piece's bytes, read straight into the next part
// of the buffer.
int MemBufFromRdskMem(MiStCommObject *comm, int, void *buffer, uint32_t length, uint32_t offset) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || (buffer == nullptr && length != 0)) return 0;
    const uint32_t block = comm->Network != nullptr ? comm->Network->ReadBlockSize() : CEtherNetLink::kBlockSize;
    uint8_t *p = static_cast<uint8_t *>(buffer);
    while (length > 0) {
        const uint32_t piece = length < block ? length : block;
        link->writeByte('M');
        link->writeByte(1);
        link->writeDWord(piece);
        link->writeDWord(offset);
        if (!flush(link) || !readAll(link, p, piece)) return 0;
        p += piece;
        offset += piece;
        length -= piece;
    }
    return 1;
}

// Sends 'D' and the selector. The device answers with entries, each preceded by a nonzero byte,
// and ends with a zero byte. Each entry is a calloc'd DataChkEntry appended to *list; the caller
// owns and frees these, also after a failure.
int GetKIVDataChkParms(MiStCommObject *comm, uint16_t selector, int32_t *count, _ptrList **list) {
    CMStackIoLink *link = linkOf(comm);
    if (count != nullptr) *count = 0;
    if (list != nullptr) *list = nullptr;
    if (link == nullptr || count == nullptr || list == nullptr) return 0;
    link->writeByte('D');
    link->writeWord(selector);
    if (!flush(link)) return 0;
    for (;;) {
        uint8_t more = 0;
        if (!readByteOk(link, &more)) return 0;
        if (more == 0) return 1;
        // A device never holds this many stored channels; more means a broken reply.
        if (*count >= KIV_DATACHK_MAX) return fail(link, KIVLINK_READ);
        auto *rec = static_cast<DataChkEntry *>(calloc(1, sizeof(DataChkEntry)));
        if (rec == nullptr) return fail(link, KIVLINK_READ);
        uint8_t wire[KIV_DATACHK_WIRE] = {};
        const bool ok = readAll(link, wire, sizeof wire);
        // Fields are taken at DataChkEntry's own offsets within the wire record, and the name is
        // cut so it ends in a terminator.
        memcpy(rec->Name, wire + offsetof(DataChkEntry, Name), sizeof rec->Name);
        rec->Name[sizeof rec->Name - 1] = '\0';
        rec->FSMin = getF32(wire + offsetof(DataChkEntry, FSMin));
        rec->FSMax = getF32(wire + offsetof(DataChkEntry, FSMax));
        rec->DataMin = getF32(wire + offsetof(DataChkEntry, DataMin));
        rec->DataMax = getF32(wire + offsetof(DataChkEntry, DataMax));
        // The entry is kept and counted before ok is tested, so a short final entry still ends up
        // in the list and the count.
        if (PtrListAdd(list, rec) < 0) {
            free(rec);
            return fail(link, KIVLINK_READ);
        }
        ++*count;
        if (!ok) return 0;
    }
}

// Sends 'i' and the board name; the reply is a single 32-bit slot number.
int GetParentSlotID(MiStCommObject *comm, const char *board, uint32_t *slot) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || board == nullptr || slot == nullptr) return 0;
    link->writeByte('i');
    link->writeString(board);
    if (!flush(link)) return 0;
    return readU32(link, slot) ? 1 : 0;
}

// Sends 'I', the board kind, the slot and sub-command 5, then waits up to KIV_ECN_WAIT_MS for a
// reply. A status of 0 ends the reply and leaves first and second unchanged; otherwise two lock
// bytes follow.
int ReadCharLocks(MiStCommObject *comm, int boardKind, uint32_t slot, int32_t *status, int16_t *first,
                  int16_t *second) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || status == nullptr || first == nullptr || second == nullptr) return 0;
    link->writeByte('I');
    link->writeByte(static_cast<uint8_t>(boardKind));
    link->writeDWord(slot);
    link->writeByte(5);
    if (!flush(link) || !awaitReply(link, KIV_ECN_WAIT_MS)) return 0;
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return 0;
    *status = b;
    if (b == 0) return 1;
    uint8_t one = 0, two = 0;
    if (!readByteOk(link, &one) || !readByteOk(link, &two)) return 0;
    *first = one;
    *second = two;
    return 1;
}

// Sends 'J' with sub-command 1. Status 0 means no data follows and leaves length and buffer
// unchanged; otherwise a 32-bit length and that many bytes follow.
int ReadECNData(MiStCommObject *comm, uint32_t slot, int32_t *length, void *buffer, int32_t *status) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || length == nullptr || buffer == nullptr || status == nullptr) return 0;
    link->writeByte('J');
    link->writeDWord(slot);
    link->writeByte(1);
    if (!flush(link) || !awaitReply(link, KIV_ECN_WAIT_MS)) return 0;
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return 0;
    *status = b;
    if (b == 0) return 1;
    uint32_t n = 0;
    if (!readU32(link, &n)) return 0;
    // The callers' buffer is one ECN record; a longer block is no ECN record.
    if (n > QEM_ECN_BLOCK_MAX) return fail(link, KIVLINK_READ);
    *length = static_cast<int32_t>(n);
    // *length already holds the announced length, so a short read still reports it.
    return readAll(link, buffer, n) ? 1 : 0;
}

// Lengths over QEM_ECN_BLOCK_MAX are refused before any byte is queued. Otherwise 'J', sub-command
// 2, the length and the data go out, and a status byte comes back within the ECN wait.
int WriteECNData(MiStCommObject *comm, uint32_t slot, uint32_t length, const void *data, int32_t *status) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || status == nullptr || (data == nullptr && length != 0)) return 0;
    if (length > QEM_ECN_BLOCK_MAX) return fail(link, KIVLINK_SHORTWRITE);
    link->writeByte('J');
    link->writeDWord(slot);
    link->writeByte(2);
    link->writeDWord(length);
    if (!writeAll(link, data, length) || !flush(link) || !awaitReply(link, KIV_ECN_WAIT_MS)) return 0;
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return 0;
    *status = b;
    return 1;
}

// With bytes null, one request with two zero words asks only for the file count. Otherwise each
// request sends a first index and 50, and the reply gives that page's file count and byte total.
int GetATAStatus(MiStCommObject *comm, const char *drive, int32_t *files, int32_t *bytes) {
    CMStackIoLink *link = linkOf(comm);
    if (files != nullptr) *files = 0;
    if (bytes != nullptr) *bytes = 0;
    if (link == nullptr || files == nullptr) return 0;
    if (bytes == nullptr) {
        driveHead(link, drive, 8);
        link->writeDWord(0);
        link->writeDWord(0);
        uint32_t n = 0;
        if (!flush(link) || !readU32(link, &n)) return 0;
        *files = static_cast<int32_t>(n);
        return 1;
    }
    uint32_t total = 0, size = 0;
    // Example: 120 files take requests at 0, 50, 100 and 150, answered with 50, 50, 20 and 0; the
    // zero page ends the loop. Totals are stored after each page, so a failure leaves the partial
    // sums.
    for (uint32_t first = 0;; first += 50) {
        driveHead(link, drive, 8);
        link->writeDWord(first);
        link->writeDWord(50);
        uint32_t n = 0, b = 0;
        if (!flush(link) || !readU32(link, &n) || !readU32(link, &b)) return 0;
        if (n == 0) break;
        // A card never holds this many files; a device that keeps answering is broken.
        if (n > KIV_ATA_FILES_MAX || total + n > KIV_ATA_FILES_MAX) return fail(link, KIVLINK_READ);
        total += n;
        size += b;
        *files = static_cast<int32_t>(total);
        *bytes = static_cast<int32_t>(size);
    }
    return 1;
}

// Sub-command 4 with the mode byte. The reply may take up to timeoutMs, and a reply byte of 0 is
// reported as failed = 1.
int PurgeATADrive(MiStCommObject *comm, const char *drive, int mode, uint32_t timeoutMs, int32_t *failed) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || failed == nullptr) return 0;
    driveHead(link, drive, 4);
    link->writeByte(static_cast<uint8_t>(mode));
    if (!flush(link) || !awaitReply(link, timeoutMs)) return 0;
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return 0;
    *failed = b == 0 ? 1 : 0;
    return 1;
}

// Sub-command 5 with the mode and three parameter words; a nonzero reply byte means started. No
// extended wait is applied here.
int StartATADriveTest(MiStCommObject *comm, const char *drive, int mode, const uint32_t parameters[3],
                      int32_t *started) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || parameters == nullptr || started == nullptr) return 0;
    driveHead(link, drive, 5);
    link->writeByte(static_cast<uint8_t>(mode));
    for (int i = 0; i < 3; ++i)
        link->writeDWord(parameters[i]);
    uint8_t b = 0;
    if (!flush(link) || !readByteOk(link, &b)) return 0;
    *started = b != 0 ? 1 : 0;
    return 1;
}

// Sub-command 6; the reply starts with running and error words. A nonzero error ends the exchange
// there, leaving blocks, elapsed and extra unchanged and sending no cancel word. Otherwise blocks,
// elapsed and, in mode 3 only, a fifth word follow, and the cancel word is sent back without
// waiting for an answer.
int StatusATADriveTest(MiStCommObject *comm, const char *drive, int mode, uint32_t cancel, int32_t *running,
                       int32_t *error, int32_t *blocks, int32_t *elapsed, int32_t *extra) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || running == nullptr || error == nullptr || blocks == nullptr || elapsed == nullptr ||
        (mode == 3 && extra == nullptr))
        return 0;
    driveHead(link, drive, 6);
    link->writeByte(static_cast<uint8_t>(mode));
    uint32_t r = 0, e = 0;
    if (!flush(link) || !readU32(link, &r) || !readU32(link, &e)) return 0;
    *running = static_cast<int32_t>(r);
    *error = static_cast<int32_t>(e);
    if (e != 0) return 1;
    uint32_t b = 0, t = 0, x = 0;
    if (!readU32(link, &b) || !readU32(link, &t)) return 0;
    if (mode == 3 && !readU32(link, &x)) return 0;
    *blocks = static_cast<int32_t>(b);
    *elapsed = static_cast<int32_t>(t);
    if (mode == 3) *extra = static_cast<int32_t>(x);
    link->writeDWord(cancel);
    return flush(link) ? 1 : 0;
}

// Sends 'q' and the kind. The reply is a list of paths ended by an empty string, then one 32-bit
// size per path in the same order.
int GetVirtResFileList(int kind, MiStCommObject *comm, int32_t *count, _tstrList **list, uint32_t **sizes) {
    CMStackIoLink *link = linkOf(comm);
    if (count != nullptr) *count = 0;
    if (link == nullptr || count == nullptr || list == nullptr || sizes == nullptr || kind < 1 || kind > 6) return 0;
    // The DIO vehicle-bus bank modules share the vehicle-bus folder; the device knows 1-5.
    link->writeByte('q');
    link->writeByte(static_cast<uint8_t>(kind == 6 ? 1 : kind));
    if (!flush(link)) return 0;
    std::vector<std::string> paths;
    for (;;) {
        char path[256];
        if (!link->readString(path, sizeof path)) return fail(link, KIVLINK_READ);
        if (path[0] == '\0') break;
        if (paths.size() >= KIV_RESFILES_MAX) return fail(link, KIVLINK_READ);
        paths.emplace_back(path);
    }
    std::vector<uint32_t> all(paths.size());
    // All sizes are read before filtering, so the reply is consumed whole. Paths that fail
    // usableResourcePath are dropped together with their sizes, which keeps *list and *sizes
    // aligned.
    for (uint32_t &s : all)
        if (!readU32(link, &s)) return 0;
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!usableResourcePath(paths[i].c_str())) continue;
        if (TStrListAdd(list, paths[i].c_str()) < 0) return fail(link, KIVLINK_READ);
        kept.push_back(all[i]);
        ++*count;
    }
    // *sizes becomes a malloc'd array the caller frees, and it is left as it was when nothing is
    // kept. Paths are appended to *list rather than replacing it.
    if (!kept.empty()) {
        *sizes = static_cast<uint32_t *>(malloc(kept.size() * sizeof(uint32_t)));
        if (*sizes == nullptr) return fail(link, KIVLINK_READ);
        memcpy(*sizes, kept.data(), kept.size() * sizeof(uint32_t));
    }
    return 1;
}

int ResetDioQuadDecoderCount(MiStCommObject *comm, const char *connector) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t bank = 0, mask = 0;
    // The connector yields the board, the bank and a bit mask. The request is 'x' 11, the board
    // name, a bank byte and the mask as a 32-bit word.
    if (link == nullptr || !DioDigConnIDParse(connector, board, &bank, &mask)) return 0;
    link->writeByte('x');
    link->writeByte(11);
    link->writeString(board);
    link->writeByte(static_cast<uint8_t>(bank));
    link->writeDWord(static_cast<uint32_t>(mask));
    // The device answers a counter reset with 1.
    return flush(link) && readAck(link, 1) ? 1 : 0;
}

int ResetUdbQuadDecoderCount(MiStCommObject *comm, const char *connector) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t kind = 0, index = 0;
    // Sends 'x' 15 with the board name and the counter index from the connector; a zero word
    // follows where the DIO reset puts its mask.
    if (link == nullptr || !UdbDigConnIDParse(connector, board, &kind, &index)) return 0;
    link->writeByte('x');
    link->writeByte(15);
    link->writeString(board);
    link->writeByte(static_cast<uint8_t>(index));
    link->writeDWord(0);
    return flush(link) && readAck(link, 1) ? 1 : 0;
}
