// Helpers shared by the command families of the device link library.
#pragma once

#include <string.h>

#include <string>

#include "kivmstack.h"
#include "msgtable.h"

namespace kivlink {

// The message of a key (or a text already looked up) in a box of its own.
int notify(const std::string &text, const char *captionKey, UINT type);
inline const char *text(const char *key) { return _get_string_entry(key); }
// The message key of a sub-link's status word (read, write or time-out), null for a
// status that has none.
const char *statusKey(uint32_t status);

constexpr UINT kErrorOk = QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK);             // 0x101
constexpr UINT kWarningOk = QEM_NOTIFY_TYPE(QEM_ICON_WARNING, QEM_BUTTONS_OK);         // 0x201
constexpr UINT kWarningYesNo = QEM_NOTIFY_TYPE(QEM_ICON_WARNING, QEM_BUTTONS_YESNO);   // 0x202
constexpr UINT kInformationOk = QEM_NOTIFY_TYPE(QEM_ICON_INFORMATION, QEM_BUTTONS_OK); // 0x301

inline CMStackIoLink *linkOf(MiStCommObject *comm) { return comm != nullptr ? comm->Link : nullptr; }
inline CMStackIoLink *linkOf(TSharedGlobal *shared) {
    return shared != nullptr ? linkOf(shared->CommLink) : nullptr;
}

// Leaves the status word and gives the command's failure result.
inline int fail(CMStackIoLink *link, uint32_t status) {
    if (link != nullptr) link->KIVLinkStatus = status;
    return 0;
}

// Flushes the request: status 2 when it did not go out.
inline bool flush(CMStackIoLink *link) {
    if (link->Flush() && !link->Error()) return true;
    fail(link, KIVLINK_WRITE);
    return false;
}

// Waits for the first byte of the reply: status 3 when none came in time. Waits longer
// than the link's 32-bit wait are cut to it.
inline bool awaitReply(CMStackIoLink *link, uint64_t ms) {
    const uint32_t wait = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    if (ReadQueueReady(link, 1, wait, nullptr)) return true;
    fail(link, KIVLINK_TIMEOUT);
    return false;
}

// Status 1 when a read of the reply failed.
inline bool readOk(CMStackIoLink *link) {
    if (!link->Error()) return true;
    fail(link, KIVLINK_READ);
    return false;
}

// Reads a reply byte that the caller examines (a result code, a found or success byte).
inline bool readByteOk(CMStackIoLink *link, uint8_t *value) {
    const uint8_t b = link->readByte();
    if (!readOk(link)) return false;
    *value = b;
    return true;
}

// The acknowledgement of a command that changed something, when the device did it ('O'
// and the counter resets answer 1 instead).
constexpr uint8_t kAckDone = 0;

// Reads the acknowledgement of a command that changed something. Any other byte is a
// refusal by a device that kept the link: the command fails as on a reply it cannot use
// (status 1), so that its caller reports it as it reports a broken link, never as done.
inline bool readAck(CMStackIoLink *link, uint8_t done = kAckDone) {
    uint8_t b = 0;
    if (!readByteOk(link, &b)) return false;
    if (b == done) return true;
    fail(link, KIVLINK_READ);
    return false;
}

// The desktop asked for a group the device cannot answer as asked.
inline void cardCountMessage() {
    notify(text("TEXT_QEM_IE_XDCR"), "TEXT_CAP_QEM", QEM_NOTIFY_TYPE(QEM_ICON_INFORMATION, QEM_BUTTONS_OK));
}

// Little-endian fields of a block.
inline uint32_t getU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t getU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline float getFloat(const uint8_t *p) {
    const uint32_t bits = getU32(p);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
inline void putFloat(uint8_t *p, float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
    p[2] = static_cast<uint8_t>(bits >> 16);
    p[3] = static_cast<uint8_t>(bits >> 24);
}
inline void putU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putU16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace kivlink
