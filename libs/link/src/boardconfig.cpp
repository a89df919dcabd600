// Settings of whole boards: the universal digital board's bank power, the DIO board's
// bank configuration and the register images of the high-level and low-level boards.
#include <string.h>

#include "kivboards.h"
#include "kivparms.h"
#include "link_internal.h"
#include "qem_hardmods.h"
#include "qemlookup.h"
#include "shared_tables.h"

using namespace kivlink;

namespace {

// Sends the request byte 'X', the board kind, the board name and the raw block, then waits with a
// limit of 10000 for the reply. It returns 1 only when the device acknowledges. It returns 0 on a
// null argument, on a board name longer than KIV_CONNID_MAX, on a failed flush, when no reply
// comes, or when the reply is not an acknowledgement.
int boardBlock(MiStCommObject *comm, uint8_t kind, const char *board, const void *block, uint32_t size) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || board == nullptr || block == nullptr || strlen(board) > KIV_CONNID_MAX) return 0;
    link->writeByte('X');
    link->writeByte(kind);
    link->writeString(board);
    link->writeBlock(block, size);
    if (!flush(link) || !awaitReply(link, 10000)) return 0;
    return readAck(link) ? 1 : 0;
}

} // namespace

// The connector only supplies the board name; the parsed kind and index are discarded. One 'b'
// request carries the bank mask and the levels words for the whole board, and the reply wait is
// longer (15000) than in boardBlock.
int SetUdbPowerModes(MiStCommObject *comm, const char *connector, uint16_t bankMask, uint16_t levels) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t kind = 0, index = 0;
    if (link == nullptr || UdbDigConnIDParse(connector, board, &kind, &index) != 1) return 0;
    link->writeByte('b');
    link->writeByte(LBK_UNIVDIG);
    link->writeString(board);
    link->writeWord(bankMask);
    link->writeWord(levels);
    if (!flush(link) || !awaitReply(link, 15000)) return 0;
    return readAck(link) ? 1 : 0;
}

// Zeroes *banks first, so every early return reports no banks. config must hold KIV_DIOCONFIG_SIZE
// bytes per bank, up to three records. Word 0 of each record is the inverted low byte of
// InputMask, so an InputMask of 0x0F is written as 0xF0. Six PC modes go at offsets 12 to 32 and
// six sources at 36 to 56. Each source is written minus one, so source 1 becomes 0 and source 0
// becomes 0xFFFFFFFF.
void PrepDioHardConfigParms(TSharedGlobal *shared, const char *node, const char *board, void *config,
                            int32_t *banks) {
    if (banks != nullptr) *banks = 0;
    if (shared == nullptr || config == nullptr || banks == nullptr) return;
    const int idx = GetNetHardIDIdx(node, board, shared);
    // A board the hardware list does not hold has no banks to configure.
    if (idx < 0 || idx >= hardCount(shared)) return;
    const _genhard *h = hardItem(shared, idx);
    const auto *dio = h != nullptr ? static_cast<const _diomod *>(h->ModRec) : nullptr;
    if (dio == nullptr) return;
    *banks = dio->Lite ? 1 : 3;
    auto *out = static_cast<uint8_t *>(config);
    for (int b = 0; b < *banks; ++b) {
        const _diobank &bank = dio->Bank[b];
        uint8_t *rec = out + KIV_DIOCONFIG_SIZE * b;
        putU32(rec, static_cast<uint32_t>(~bank.InputMask) & 0xFFu);
        putU32(rec + 4, bank.OutputPower);
        putU32(rec + 8, bank.InputThreshold);
        for (int c = 0; c < 6; ++c) {
            putU32(rec + 12 + 4 * c, bank.PCModes[c]);
            putU32(rec + 36 + 4 * c, static_cast<uint32_t>(static_cast<int32_t>(bank.PCSources[c]) - 1));
        }
    }
}

// Accepts 1 to 3 banks, matching what PrepDioHardConfigParms reports. Unlike boardBlock, it reads
// the acknowledgement right after the flush, with no awaitReply step.
int SetDioHardConfigParms(MiStCommObject *comm, const char *board, const void *config, int32_t banks) {
    CMStackIoLink *link = linkOf(comm);
    // Without banks the device would wait for records that never come.
    if (link == nullptr || board == nullptr || config == nullptr || banks < 1 || banks > 3 ||
        strlen(board) > KIV_CONNID_MAX)
        return 0;
    link->writeByte('b');
    link->writeByte(LBK_DIO);
    link->writeString(board);
    const uint32_t size = KIV_DIOCONFIG_SIZE * static_cast<uint32_t>(banks);
    // When fewer than size bytes are taken, the partial request is discarded before
    // KIVLINK_SHORTWRITE is recorded through fail.
    if (link->writeBlock(config, size) != size) {
        link->DiscardRequest();
        return fail(link, KIVLINK_SHORTWRITE);
    }
    if (!flush(link)) return 0;
    return readAck(link) ? 1 : 0;
}

// The high-level board sends its whole register image as one KIV_HILEVCONFIG_SIZE block.
int HiLevConfigAll(MiStCommObject *comm, const char *board, const void *block) {
    return boardBlock(comm, LBK_HILEV, board, block, KIV_HILEVCONFIG_SIZE);
}

// The low-level board does the same with a block of KIV_LOLEVCONFIG_SIZE bytes.
int LoLevConfigAll(MiStCommObject *comm, const char *board, const void *block) {
    return boardBlock(comm, LBK_LOLEV, board, block, KIV_LOLEVCONFIG_SIZE);
}
