// Small judgements on texts and records: smart module serial numbers and pass-through
// keywords, firmware versions, DIO pulse counter modes and shunt calibration modes.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "format.h"
#include "kivboards.h"
#include "link_internal.h"
#include "qem_xdcrrecs.h"
#include "qemrecent.h"

using namespace kivlink;

namespace {

// The serial digits: 4 to 7 ending the text, or 8 (whatever follows is not examined).
bool serialDigits(const char *p) {
    // For example, "1234" passes, "123" fails, "12a4" fails, and "12345678X" passes because the
    // ninth character is not examined.
    for (int i = 0; i < 8; ++i) {
        if (p[i] == '\0') return i >= 4;
        if (!isdigit(static_cast<unsigned char>(p[i]))) return false;
    }
    return true;
}

// Excludes '0' and lowercase letters.
bool modelChar(char c) { return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z'); }

} // namespace

// The outputs are zeroed, then done writes the values parsed so far on every return, so a serial
// that fails late may still report its type. Tracing "SMSTRFxU3-12345": F gives type 1, U gives
// up, '3' is the model character, then a dash and five digits, so the result is 1.
int ParseSmartBridgeSN(const char *serial, int32_t *bridgeType, int32_t *upDown, float *resistance) {
    int32_t type = 0, flag = 0;
    float ohms = 0.0f;
    if (bridgeType != nullptr) *bridgeType = 0;
    if (upDown != nullptr) *upDown = 0;
    if (resistance != nullptr) *resistance = 0.0f;
    auto done = [&](int result) {
        if (bridgeType != nullptr) *bridgeType = type;
        if (upDown != nullptr) *upDown = flag;
        if (resistance != nullptr) *resistance = ohms;
        return result;
    };
    if (serial == nullptr || strncmp(serial, "SMSTR", 5) != 0) return done(0);
    switch (serial[5]) {
    case 'F': type = 1; break;
    case 'H': type = 2; break;
    case 'Q': type = 3; break;
    case 'B': type = 4; break;
    default: return done(0);
    }
    size_t p;
    // The B type always reports up and has no U/D character. For the other types, serial[6] may be
    // any non-NUL character and serial[7] must be U or D.
    if (type == 4) {
        flag = 1;
        p = 6;
    } else {
        if (serial[6] == '\0') return done(0);
        if (serial[7] == 'U') flag = 1;
        else if (serial[7] == 'D') flag = 0;
        else return done(0);
        p = 8;
    }
    if (!modelChar(serial[p]) || serial[p + 1] != '-') return done(0);
    p += 2;
    // The Q and B types carry a resistance between dashes; for example, "SMSTRQxD3-350-1234" gives
    // 350. A value outside 100 to 100000, including an unparsable one that atof turns into 0,
    // fails.
    if (type == 3 || type == 4) {
        const char *dash = strchr(serial + p, '-');
        if (dash == nullptr) return done(0);
        const std::string number(serial + p, static_cast<size_t>(dash - (serial + p)));
        ohms = static_cast<float>(atof(number.c_str()));
        if (!(ohms >= 100.0f && ohms <= 100000.0f)) return done(0);
        p = static_cast<size_t>(dash - serial) + 1;
    }
    return done(serialDigits(serial + p) ? 1 : 0);
}

int ParseSmartIsoTCSN(const char *serial) {
    // Needs "SMITC", any one character, a dash, then serial digits.
    if (serial == nullptr || strncmp(serial, "SMITC", 5) != 0 || serial[5] == '\0' || serial[6] != '-') return 0;
    return serialDigits(serial + 7) ? 1 : 0;
}

int IsSmartBridgeType(int type) { return type >= 1 && type <= 4 ? 1 : 0; }
int IsSmartBridgeExXdcr(int type) { return type >= 201 && type <= 204 ? 1 : 0; }

// Returns SmartType only for a channel prefixed XDMS_HLSS that has a transducer record, and 0
// otherwise.
int GetSmartTypeFromChanMode(const _genchan *channel) {
    if (channel == nullptr || channel->Prefix == nullptr || channel->XdcrRec == nullptr ||
        strcmp(channel->Prefix, "XDMS_HLSS") != 0)
        return 0;
    return static_cast<const _hlssxdcr *>(channel->XdcrRec)->SmartType;
}

int ValidSMPassThruKeyword(HWND owner, const char *keyword, TSharedGlobal *, const char *) {
    // The keyword must start with UI_ and contain only ASCII letters, digits and underscores; a
    // null keyword fails.
    bool ok = keyword != nullptr && strncmp(keyword, "UI_", 3) == 0;
    for (const char *p = keyword; ok && *p != '\0'; ++p)
        ok = isalnum(static_cast<unsigned char>(*p)) || *p == '_';
    if (ok) return 1;
    // The Linux desktop always has an active window, so the refusal is always shown; the
    // setup log is for a desktop without one.
    const std::string message =
        FormatString(text("TEXT_PASSTHRU_KEYWORD_BAD_CHAR"), keyword != nullptr ? keyword : "", "UI_");
    UserNotify(owner, message.c_str(), text("TEXT_CAP_QEM"), kInformationOk);
    return 0;
}

// For example, "v2.5" against "v2.3" gives 1, while "v3.0" against "v2.3" gives 0 because the
// majors must be equal. "v0.0", and an empty or null requirement, always pass.
int CheckFirmCodeVersion(const char *actual, const char *required) {
    if (required == nullptr || required[0] == '\0') return 1;
    if (actual == nullptr) return 0;
    if (strcmp(actual, "v0.0") == 0) return 1;
    if (strcmp(actual, "n/a") == 0 && strcmp(required, "n/a") == 0) return 1;
    if (actual[0] != 'v' || required[0] != 'v') return 0;
    // A version without its point has no minor number: it cannot show it is recent enough.
    const char *pa = strchr(actual, '.'), *pr = strchr(required, '.');
    if (pa == nullptr || pr == nullptr) return 0;
    auto number = [](const char *from, const char *to) {
        return atoi(std::string(from, static_cast<size_t>(to - from)).c_str());
    };
    const int majorA = number(actual + 1, pa), majorR = number(required + 1, pr);
    return majorA == majorR && atoi(pa + 1) >= atoi(pr + 1) ? 1 : 0;
}

// Transducer modes 1 and 2 share hardware mode 1; modes 3, 4 and 5 map to 3, 2 and 4; anything
// else maps to 0.
int DioPCHardModeFromXdcrMode(int mode) {
    switch (mode) {
    case 1:
    case 2: return 1;
    case 3: return 3;
    case 4: return 2;
    case 5: return 4;
    default: return 0;
    }
}

int DioPCModeHardConsistent(int16_t hardwareMode, int mode) {
    // A mode outside 1 to 5 is never consistent, even against a hardware mode of 0.
    if (mode < 1 || mode > 5) return 0;
    return hardwareMode == DioPCHardModeFromXdcrMode(mode) ? 1 : 0;
}

int IsShuntSpanMode(int mode, const _genxdcr *block) {
    if (block == nullptr) return 0;
    // XdcrType is tested before SubType, so a type 102 block with a smart subtype uses the wider
    // range of 7 to 14.
    if (block->XdcrType == 102) return mode >= 7 && mode <= 14 ? 1 : 0;
    if (block->XdcrType == 118) return mode >= 7 && mode <= 10 ? 1 : 0;
    if (IsSmartBridgeExXdcr(block->SubType)) return mode == 7 || mode == 8 ? 1 : 0;
    return 0;
}

int CalUsesKIVShunt(const _genxdcr *block) {
    if (block == nullptr) return 0;
    return IsShuntSpanMode(block->Step[0].Mode, block) || IsShuntSpanMode(block->Step[1].Mode, block) ? 1 : 0;
}

// Returns 7, the lowest mode IsShuntSpanMode admits for each of these transducers, and -1 for any
// other block.
int Get1stShuntCalIdx(const _genxdcr *block) {
    if (block == nullptr) return -1;
    return block->XdcrType == 102 || block->XdcrType == 118 || IsSmartBridgeExXdcr(block->SubType) ? 7 : -1;
}
