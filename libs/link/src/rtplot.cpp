// The real-time plot commands on the 'R' sub-link: running minimum and maximum of
// channels, and block captures of one channel.
#include <string.h>

#include "link_internal.h"

using namespace kivlink;

namespace {

// Sends the letter and reads the two state bytes; true when the device goes on (both 0).
// On a link failure *failed is set.
bool stateBytes(CMStackIoLink *link, uint8_t letter, uint8_t *busy, uint8_t *powerFail, bool *failed) {
    *failed = false;
    link->writeByte(letter);
    if (!flush(link)) {
        *failed = true;
        return false;
    }
    const uint8_t b = link->readByte();
    const uint8_t p = link->readByte();
    if (!readOk(link)) {
        *failed = true;
        return false;
    }
    if (busy != nullptr) *busy = b;
    if (powerFail != nullptr) *powerFail = p;
    return b == 0 && p == 0;
}

// The rest of a request after the state bytes, and the one reply byte.
int replyByte(CMStackIoLink *link) {
    if (!flush(link)) return 0;
    const uint8_t answer = link->readByte();
    return readOk(link) ? answer : 0;
}

} // namespace

int RTPlotLinkInUse(TSharedGlobal *shared) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr) return 0;
    link->writeByte('?');
    return replyByte(link);
}

int SetRTDispMinMaxChanActive(TSharedGlobal *shared, int on, uint32_t channel) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr) return 0;
    link->writeByte(on ? 'O' : 'C');
    link->writeDWord(channel);
    return replyByte(link);
}

int ReadRTDispMinMaxChs(TSharedGlobal *shared, int count, float *mins, float *maxs, uint8_t *busy,
                        uint8_t *powerFail) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr || count < 0 || (count > 0 && (mins == nullptr || maxs == nullptr))) return 0;
    bool failed;
    if (!stateBytes(link, 'R', busy, powerFail, &failed)) return failed ? 0 : 1;
    for (int i = 0; i < count; ++i) {
        const uint32_t lo = link->readDWord();
        const uint32_t hi = link->readDWord();
        if (!readOk(link)) return 0;
        memcpy(&mins[i], &lo, sizeof lo);
        memcpy(&maxs[i], &hi, sizeof hi);
    }
    return 1;
}

int StartRTDispBlockChan(TSharedGlobal *shared, uint32_t channel, uint32_t samples, uint8_t *busy,
                         uint8_t *powerFail) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr) return 0;
    bool failed;
    if (!stateBytes(link, 's', busy, powerFail, &failed)) return failed ? 0 : 1;
    link->writeDWord(channel);
    link->writeDWord(samples);
    return replyByte(link);
}

int ReadRTDispBlockChan(TSharedGlobal *shared, uint32_t channel, uint32_t bytes, void *data, uint8_t *ready,
                        uint8_t *busy, uint8_t *powerFail, uint32_t *word1, uint32_t *word2) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr || (bytes > 0 && data == nullptr)) return 0;
    bool failed;
    if (!stateBytes(link, 'r', busy, powerFail, &failed)) return failed ? 0 : 1;
    link->writeDWord(channel);
    if (!flush(link)) return 0;
    const uint8_t complete = link->readByte();
    if (!readOk(link)) return 0;
    if (ready != nullptr) *ready = complete;
    if (complete == 0) return 1;
    const uint32_t scale = link->readDWord();
    const uint32_t offset = link->readDWord();
    if (!readOk(link)) return 0;
    if (word1 != nullptr) *word1 = scale;
    if (word2 != nullptr) *word2 = offset;
    if (link->readBlock(data, bytes) != bytes) return fail(link, KIVLINK_SHORTREAD);
    return readOk(link) ? 1 : 0;
}

int StopRTDispBlockChan(TSharedGlobal *shared, uint32_t channel, uint8_t *busy, uint8_t *powerFail) {
    CMStackIoLink *link = linkOf(shared);
    if (link == nullptr) return 0;
    bool failed;
    if (!stateBytes(link, 'q', busy, powerFail, &failed)) return failed ? 0 : 1;
    link->writeDWord(channel);
    return replyByte(link);
}

int RTPlotLinkEnd(TSharedGlobal *shared) {
    CMStackIoLink *link = linkOf(shared);
    // After a failed exchange the device may still be inside a request: a 0 would be read
    // as part of it, never as the end.
    if (link == nullptr || link->Letter() != 'R' || link->Error() || link->KIVLinkStatus != KIVLINK_OK) return 0;
    link->writeByte(0);
    return flush(link) ? 1 : 0;
}
