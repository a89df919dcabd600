// Shunt calibrations and shunt installs of channel groups, the smart modules' user data,
// LEDs and characterization data, and the rezero lists.
#include <string.h>

#include <vector>

#include "group_internal.h"
#include "kivboards.h"
#include "kivparms.h"
#include "link_internal.h"

using namespace kivlink;

namespace {

// Base wait in milliseconds for every group shunt command; perDevice adds a per-device share to
// it.
constexpr uint32_t kShuntBase = 15000;
constexpr uint32_t kUserDataWait = 25000;
// The limit includes the NUL, so the text may hold at most 2041 characters.
constexpr size_t kUserDataMax = 2042; // with its NUL

// The channels the masks select in the bits the device examines (mask word 0).
int selected(_devList *devices, int bits) {
    // Bits are counted from bit 0 up. When bits is 32 or more, the whole word is examined and no
    // shift by 32 is made. For example, bits 8 with masks 0x1FF and 0x3 gives 8 + 2 = 10.
    int n = 0;
    const uint32_t examined = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (_devList *d = devices; d != nullptr; d = d->next)
        n += __builtin_popcount(d->mask[0] & examined);
    return n;
}

// The dword is stored into bytes and reinterpreted as a float, not converted numerically.
float readF32(CMStackIoLink *link) {
    uint8_t b[4];
    putU32(b, link->readDWord());
    return getFloat(b);
}

// Request order: a header (C, sub, kind, count, channel word), the device list ended by 0, then
// one record per selected channel. The reply is one result record per channel, read after
// awaitReply allows waitMs.
int calShunt(MiStCommObject *comm, uint8_t sub, int kind, int bits, int channels, int count, _devList *devices,
             _shuntparms *records, uint64_t waitMs) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    // The device sizes its records by the channel count: it must be what the masks select.
    if (channels != selected(devices, bits)) {
        cardCountMessage();
        return 0;
    }
    // A negative checkGroup result refuses the group, and the channel count must fit the 16-bit
    // word sent.
    if (checkGroup(kind, count, devices) < 0 || channels > 0xFFFF || records == nullptr) return 0;
    link->writeByte('C');
    link->writeByte(sub);
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeByte(static_cast<uint8_t>(count));
    link->writeWord(static_cast<uint16_t>(channels));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    if (!flush(link)) return 0;
    // Records are consumed in mask order, device by device and low bit first. records must
    // therefore hold channels entries, both to send the settings and to receive the results.
    const _shuntparms *r = records;
    for (_devList *d = devices; d != nullptr; d = d->next)
        for (int bit = 0; bit < bits; ++bit) {
            if ((d->mask[0] & (1u << bit)) == 0) continue;
            link->writeByte(static_cast<uint8_t>(bit));
            link->writeByte(static_cast<uint8_t>(r->Shunt));
            link->writeByte(r->Setting);
            uint8_t v[4];
            putFloat(v, r->SettingValue);
            link->writeDWord(getU32(v));
            ++r;
        }
    if (!flush(link) || !awaitReply(link, waitMs)) return 0;
    // Each result has three floats, a 16-bit word and a 32-bit value. A failed read leaves earlier
    // records filled and the current one untouched.
    for (int i = 0; i < channels; ++i) {
        _shuntparms &p = records[i];
        const float reference = readF32(link);
        const float without = readF32(link);
        const float with = readF32(link);
        const uint16_t word = link->readWord();
        const uint32_t value = link->readDWord();
        if (!readOk(link)) return 0;
        p.Reference = reference;
        p.Unshunted = without;
        p.Shunted = with;
        p.ResultWord = word;
        p.ResultValue = value;
    }
    return replyEnded(link) ? 1 : 0;
}

// For example, count 3 with each set to 10000 gives 15000 + 30000 = 45000 ms. A negative count
// adds nothing.
uint64_t perDevice(int count, uint32_t each) {
    return kShuntBase + static_cast<uint64_t>(each) * static_cast<uint64_t>(count > 0 ? count : 0);
}

} // namespace

// Needs at least one device and at least one channel per device. 16 mask bits are examined, with
// 10000 ms per device.
int HlssGrpCalShunt(MiStCommObject *comm, int channels, int count, _devList *devices, _shuntparms *records) {
    if (count == 0 || channels < count) {
        cardCountMessage();
        return 0;
    }
    return calShunt(comm, 1, LBK_HLSS, 16, channels, count, devices, records, perDevice(count, 10000));
}

// Needs exactly one channel per device. Only 8 mask bits are examined, and shuntKind is sent as
// the sub-command byte.
int LoLevGrpCalShunt(MiStCommObject *comm, int channels, int count, _devList *devices, _shuntparms *records,
                     int shuntKind) {
    if (channels == 0 || channels != count) {
        cardCountMessage();
        return 0;
    }
    return calShunt(comm, static_cast<uint8_t>(shuntKind), LBK_LOLEV, 8, channels, count, devices, records,
                    perDevice(count, 5000));
}

// Only a zero channel count is refused here; calShunt still requires the masks to select exactly
// channels.
int BridgeGrpCalShunt(MiStCommObject *comm, int channels, int count, _devList *devices, _shuntparms *records) {
    if (channels == 0) {
        cardCountMessage();
        return 0;
    }
    return calShunt(comm, 1, LBK_BRIDGE, 16, channels, count, devices, records, perDevice(count, 5000));
}

// settings holds one dword per channel, sent after the device list. If a write fails, the partly
// built request is discarded before the short-write error is recorded.
int GenXdcrShuntsInstall(MiStCommObject *comm, int kind, int channels, int count, _devList *devices,
                         const uint32_t *settings) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    if (channels == 0 || channels != selected(devices, 16)) {
        cardCountMessage();
        return 0;
    }
    if (checkGroup(kind, count, devices) < 0 || channels > 0xFFFF || settings == nullptr) return 0;
    link->writeByte('c');
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeByte(static_cast<uint8_t>(count));
    link->writeWord(static_cast<uint16_t>(channels));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    if (!flush(link)) return 0;
    for (int i = 0; i < channels; ++i)
        if (!link->writeDWord(settings[i])) {
            link->DiscardRequest();
            return fail(link, KIVLINK_SHORTWRITE);
        }
    if (!flush(link) || !awaitReply(link, perDevice(count, 5000))) return 0;
    return readAck(link) ? 1 : 0;
}

// The connector is parsed into board and channel; the text, including its NUL, must fit
// kUserDataMax. status receives the device's one reply byte after a wait of up to 25000 ms.
int HlssSmartUserDataWrite(MiStCommObject *comm, const char *connector, const char *textData, int32_t *status) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t channel = 0;
    if (link == nullptr || textData == nullptr || status == nullptr || strlen(textData) + 1 > kUserDataMax ||
        HlssConnIDParse(connector, board, &channel) != 1)
        return 0;
    link->writeByte('w');
    link->writeByte(LBK_HLSS);
    link->writeString(board);
    link->writeByte(static_cast<uint8_t>(channel));
    link->writeString(textData);
    if (!flush(link) || !awaitReply(link, kUserDataWait)) return 0;
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return 0;
    *status = b;
    return 1;
}

int HlssSmartLEDControl(MiStCommObject *comm, int direction, int words, int count, _devList *devices,
                        uint32_t *leds, int32_t *status) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || status == nullptr) return 0;
    // A checkGroup result of 0 returns 1 without sending anything and leaves status unset.
    const int check = checkGroup(LBK_HLSS, count, devices);
    if (check == 0) return 1;
    if (check < 0 || words < 0 || words > 255 || (words > 0 && leds == nullptr)) return 0;
    link->writeByte('l');
    link->writeByte(LBK_HLSS);
    link->writeByte(static_cast<uint8_t>(words));
    link->writeByte(static_cast<uint8_t>(count));
    link->writeByte(static_cast<uint8_t>(direction));
    WriteDevList(link, LBK_HLSS, devices);
    link->writeByte(0);
    // Direction 0 sends words LED dwords to the device. Any other direction instead receives 4 ×
    // words bytes and decodes them into leds.
    if (direction == 0)
        for (int i = 0; i < words; ++i)
            link->writeDWord(leds[i]);
    if (!flush(link)) return 0;
    if (direction != 0) {
        std::vector<uint8_t> raw(4 * static_cast<size_t>(words));
        if (!raw.empty() && link->readBlock(raw.data(), static_cast<uint32_t>(raw.size())) != raw.size())
            return fail(link, link->Error() ? KIVLINK_READ : KIVLINK_SHORTREAD);
        if (!readOk(link)) return 0;
        for (int i = 0; i < words; ++i)
            leds[i] = getU32(raw.data() + 4 * i);
    }
    uint8_t b = 0;
    if (!readByteOk(link, &b) || !replyEnded(link)) return 0;
    *status = b;
    return 1;
}

int HlssSmartCharDataRead(MiStCommObject *comm, const char *connector, uint32_t dataKind, uint32_t bytes,
                          void *buffer, int32_t *status) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t channel = 0;
    if (link == nullptr || status == nullptr || HlssConnIDParse(connector, board, &channel) != 1) return 0;
    link->writeByte('k');
    link->writeByte(LBK_HLSS);
    link->writeString(board);
    link->writeByte(static_cast<uint8_t>(channel));
    link->writeDWord(dataKind);
    if (!flush(link)) return 0;
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return 0;
    *status = b;
    // A status of 0 or a zero byte count means no data is read and 1 is returned. Otherwise
    // exactly bytes bytes must arrive into buffer.
    if (b == 0 || bytes == 0) return 1;
    if (buffer == nullptr) return 0;
    if (link->readBlock(buffer, bytes) != bytes) return fail(link, link->Error() ? KIVLINK_READ : KIVLINK_SHORTREAD);
    return readOk(link) ? 1 : 0;
}

// The selector and Family::GenDigPC choose the board kind through familyKind.
int RezeroGenDigPCXdcrList(MiStCommObject *comm, int selector, int count, _devList *devices) {
    return RezeroKIVGroup(comm, familyKind(Family::GenDigPC, selector), count, devices);
}
int RezeroUnivDigXdcrList(MiStCommObject *comm, int count, _devList *devices) {
    return RezeroKIVGroup(comm, LBK_UNIVDIG, count, devices);
}
int RezeroHiLevXdcrList(MiStCommObject *comm, int count, _devList *devices) {
    return RezeroKIVGroup(comm, LBK_HILEV, count, devices);
}
int RezeroHlssXdcrList(MiStCommObject *comm, int count, _devList *devices) {
    return RezeroKIVGroup(comm, LBK_HLSS, count, devices);
}
int RezeroBridgeXdcrList(MiStCommObject *comm, int count, _devList *devices) {
    return RezeroKIVGroup(comm, LBK_BRIDGE, count, devices);
}
int RezeroLoLevXdcrList(MiStCommObject *comm, int count, _devList *devices) {
    return RezeroKIVGroup(comm, LBK_LOLEV, count, devices);
}
// Virtual and thermocouple rezeros both convert the transducer type to a board kind through
// XdcrTypeToLinkBoardKind.
int RezeroGenVirtXdcrList(MiStCommObject *comm, int xdcrType, int count, _devList *devices) {
    return RezeroKIVGroup(comm, XdcrTypeToLinkBoardKind(xdcrType), count, devices);
}
int RezeroGenTCXdcrList(MiStCommObject *comm, int xdcrType, int count, _devList *devices) {
    return RezeroKIVGroup(comm, XdcrTypeToLinkBoardKind(xdcrType), count, devices);
}
