// Connector texts: "node:board.suffix". Every kind of board has its own suffix grammar;
// the parsers accept what the setups hold and the formers write the canonical text.
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kivboards.h"

namespace {

// Written to both outputs of NetworkConnIDParse when the text has no colon or either part is too
// long.
constexpr const char kError[] = "Error!";

// Copies text into out (size bytes) when it fits, else writes the empty text.
void put(char *out, size_t size, const char *text) {
    // A null out is left alone; when the text plus its NUL needs more than size bytes the output
    // becomes empty rather than cut, so a caller never sees a partial connector.
    if (out == nullptr) return;
    const size_t n = strlen(text);
    if (n >= size) {
        out[0] = '\0';
        return;
    }
    memcpy(out, text, n + 1);
}

// A connector former's result: board ID and suffix, or empty when it would not fit.
void putConn(char *out, const char *board, const char *suffix) {
    // A null board counts as the empty ID, so the output is the suffix alone; a joined text past
    // KIV_CONNID_MAX characters is refused, so out must hold KIV_CONNID_MAX + 1 bytes.
    if (out == nullptr) return;
    if (board == nullptr) board = "";
    const size_t b = strlen(board), s = strlen(suffix);
    if (b + s > KIV_CONNID_MAX) {
        out[0] = '\0';
        return;
    }
    memcpy(out, board, b);
    memcpy(out + b, suffix, s + 1);
}

// A decimal integer scan: leading blanks and a sign, then digits up to the first other
// character. False when no digit follows; values beyond int range saturate.
bool scanInt(const char *p, int *value) {
    // The same six blank characters that isspace takes in the C locale.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long long v = 0;
    // Once v passes INT_MAX it stops growing while the remaining digits are still skipped, so the
    // long long cannot overflow: "99999999999" halts at 9999999999 and is then clamped.
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v <= INT_MAX) v = v * 10 + (*p - '0');
    // The clamp comes before the sign, so "-5000000000" gives -2147483647.
    if (v > INT_MAX) v = INT_MAX;
    *value = static_cast<int>(negative ? -v : v);
    return true;
}

// Steps 1-4 of every parser: board ID before the first point, suffix from it on.
const char *split(const char *connector, char *board) {
    // board is emptied first, so a null or over-long connector leaves it empty; it must hold
    // KIV_CONNID_MAX + 1 bytes.
    if (board != nullptr) board[0] = '\0';
    if (connector == nullptr || board == nullptr) return nullptr;
    // strnlen bounds the scan, so an over-long text is refused after at most KIV_CONNID_MAX + 1
    // characters are read.
    const size_t n = strnlen(connector, KIV_CONNID_MAX + 1);
    if (n > KIV_CONNID_MAX) return nullptr;
    memcpy(board, connector, n + 1);
    char *point = strchr(board, '.');
    // Without a point the whole copy stays in board and the call fails.
    if (point == nullptr) return nullptr;
    // The suffix points into the caller's text at the point's offset, so it keeps its leading '.'
    // after the copy is cut there: "hl3.c05" gives board "hl3" and suffix ".c05".
    const char *suffix = connector + (point - board);
    *point = '\0';
    // A connector that starts with a point has no board ID and is refused.
    if (board[0] == '\0') return nullptr;
    return suffix;
}

// ".<letter>" and a number from lo to hi.
bool numbered(const char *suffix, const char *prefix, int lo, int hi, int *n) {
    const size_t p = strlen(prefix);
    // The prefix must match exactly, but scanInt ignores anything after the digits, so ".c05x"
    // reads as 5; lo and hi are both inclusive.
    if (strncmp(suffix, prefix, p) != 0) return false;
    int v = 0;
    if (!scanInt(suffix + p, &v) || v < lo || v > hi) return false;
    *n = v;
    return true;
}

// ".c01" to ".c16" give zero-based channels 0 to 15; channel is written only when the whole parse
// succeeds.
int parseC16(const char *connector, char *board, int32_t *channel) {
    const char *suffix = split(connector, board);
    int n = 0;
    if (suffix == nullptr || !numbered(suffix, ".c", 1, 16, &n)) return 0;
    if (channel != nullptr) *channel = n - 1;
    return 1;
}

void formC16(const char *board, int32_t channel, char *out) {
    char suffix[24];
    // The channel is widened before one is added, so INT32_MAX cannot overflow, and 24 bytes hold
    // any such number; channel 4 gives ".c05".
    snprintf(suffix, sizeof suffix, ".c%02lld", static_cast<long long>(channel) + 1);
    putConn(out, board, suffix);
}

} // namespace

void NetworkConnIDParse(const char *id, char *node, char *connector) {
    // The last colon splits, so a node name may hold colons itself: "lab:2:hl3.c05" gives node
    // "lab:2" and connector "hl3.c05".
    const char *colon = id != nullptr ? strrchr(id, ':') : nullptr;
    if (colon == nullptr || static_cast<size_t>(colon - id) > KIV_NETCONNID_MAX ||
        strlen(colon + 1) > KIV_CONNID_MAX) {
        put(node, KIV_NETCONNID_SIZE, kError);
        put(connector, KIV_CONNID_SIZE, kError);
        return;
    }
    // The node length was checked against KIV_NETCONNID_MAX above, so node needs KIV_NETCONNID_MAX
    // + 1 bytes for the copy and its NUL.
    if (node != nullptr) {
        memcpy(node, id, static_cast<size_t>(colon - id));
        node[colon - id] = '\0';
    }
    put(connector, KIV_CONNID_SIZE, colon + 1);
}

void FormNetworkConnID(const char *node, const char *connector, char *out) {
    if (out == nullptr) return;
    // Twice the output size leaves room for the joined text before put checks it, so an over-long
    // join gives empty output instead of a cut one; a null node gives ":" followed by the
    // connector.
    char buf[KIV_NETCONNID_SIZE * 2];
    snprintf(buf, sizeof buf, "%s:%s", node != nullptr ? node : "", connector != nullptr ? connector : "");
    put(out, KIV_NETCONNID_SIZE, buf);
}

void FormAbbrNetworkNodeID(char *out, const char *node, int width) {
    if (out == nullptr) return;
    if (node == nullptr) node = "";
    const size_t n = strlen(node);
    // A negative width, or a node that already fits, is copied whole.
    if (width < 0 || n <= static_cast<size_t>(width)) {
        put(out, KIV_NETCONNID_SIZE, node);
        return;
    }
    // Width 0 has no room for the '~', and a width past KIV_NETCONNID_MAX could run past out, so
    // both give empty output.
    if (width == 0 || width > KIV_NETCONNID_MAX) {
        out[0] = '\0';
        return;
    }
    // The result is '~' and then the last width - 1 characters, width characters in all:
    // "station42" at width 5 gives "~on42", and width 1 gives "~" alone.
    out[0] = '~';
    memcpy(out + 1, node + n - static_cast<size_t>(width - 1), static_cast<size_t>(width - 1));
    out[width] = '\0';
}

void FormAbbrNetworkConnID(const char *node, int width, const char *connector, char *out) {
    if (out == nullptr) return;
    // abbr is as large as FormAbbrNetworkNodeID's own output limit.
    char abbr[KIV_NETCONNID_SIZE];
    FormAbbrNetworkNodeID(abbr, node, width);
    FormNetworkConnID(abbr, connector, out);
}

// ---- parsers ----

int MpbDigConnIDParse(const char *connector, char *board, int32_t *kindMask) {
    // ".bwo" gives mask 1 and ".bwi" gives mask 2; ".c01" to ".c08" each give one bit from 4 up to
    // 512, so ".c03" gives 16; every match is exact.
    const char *suffix = split(connector, board);
    if (suffix == nullptr) return 0;
    int32_t mask = 0;
    if (strcmp(suffix, ".bwo") == 0) mask = 1;
    else if (strcmp(suffix, ".bwi") == 0) mask = 2;
    else if (strlen(suffix) == 4 && suffix[1] == 'c' && suffix[2] == '0' && suffix[3] >= '1' && suffix[3] <= '8')
        mask = 4 << (suffix[3] - '1');
    else return 0;
    if (kindMask != nullptr) *kindMask = mask;
    return 1;
}

int ParseDIOXdcrBankSuffix(const char *suffix, int32_t *bank, int32_t *kindMask) {
    // The letter after the point names bank a, b or c, stored as 0 to 2.
    if (suffix == nullptr || suffix[0] != '.' || suffix[1] < 'a' || suffix[1] > 'c') return 0;
    const char *rest = suffix + 2;
    int32_t mask = 0;
    // The rest is then "bwo" for 1, "bwi" for 2, or "pc1" to "pc6" for one bit from 4 to 128:
    // ".bpc2" gives bank 1 and mask 8.
    if (strcmp(rest, "bwo") == 0) mask = 1;
    else if (strcmp(rest, "bwi") == 0) mask = 2;
    else if (rest[0] == 'p' && rest[1] == 'c' && rest[2] >= '1' && rest[2] <= '6' && rest[3] == '\0')
        mask = 4 << (rest[2] - '1');
    else return 0;
    if (bank != nullptr) *bank = suffix[1] - 'a';
    if (kindMask != nullptr) *kindMask = mask;
    return 1;
}

int DioDigConnIDParse(const char *connector, char *board, int32_t *bank, int32_t *kindMask) {
    const char *suffix = split(connector, board);
    return suffix != nullptr ? ParseDIOXdcrBankSuffix(suffix, bank, kindMask) : 0;
}

int UdbDigConnIDParse(const char *connector, char *board, int32_t *connectorKind, int32_t *index) {
    // Kind 0 is ".bwo", 1 is ".di", 2 is ".pc" and 3 is ".qd"; these are prefix tests, so any text
    // after ".bwo" is ignored.
    const char *suffix = split(connector, board);
    if (suffix == nullptr) return 0;
    int32_t kind;
    if (strncmp(suffix, ".di", 3) == 0) kind = 1;
    else if (strncmp(suffix, ".bwo", 4) == 0) {
        if (connectorKind != nullptr) *connectorKind = 0;
        if (index != nullptr) *index = 0;
        return 1;
    } else if (strncmp(suffix, ".pc", 3) == 0) kind = 2;
    else if (strncmp(suffix, ".qd", 3) == 0) kind = 3;
    else return 0;
    // The kind is written before the number is checked, so a failed ".di", ".pc" or ".qd" parse
    // still leaves connectorKind set.
    if (connectorKind != nullptr) *connectorKind = kind;
    int n = 0;
    if (kind == 3) {
        // ".qd01" to ".qd16" give indexes 0 to 15, and text after the digits is ignored.
        if (!scanInt(suffix + 3, &n) || n < 1 || n > 16) return 0;
        if (index != nullptr) *index = n - 1;
        return 1;
    }
    // The fourth and fifth characters alone hold the number; the sixth is the half.
    if (suffix[3] == '\0' || suffix[4] == '\0') return 0;
    const char digits[3] = {suffix[3], suffix[4], '\0'};
    const char half = suffix[5];
    if (half != 'A' && half != 'B') return 0;
    if (!scanInt(digits, &n) || n < 1 || n > 16) return 0;
    // Each number has an A half and a B half: ".pc03B" gives (3 - 1) * 2 + 1 = 5, so indexes run
    // from 0 to 31.
    if (index != nullptr) *index = (n - 1) * 2 + (half == 'B' ? 1 : 0);
    return 1;
}

// These three kinds share the ".c01" to ".c16" grammar.
int HiLevConnIDParse(const char *connector, char *board, int32_t *channel) {
    return parseC16(connector, board, channel);
}
int HlssConnIDParse(const char *connector, char *board, int32_t *channel) {
    return parseC16(connector, board, channel);
}
int BridgeConnIDParse(const char *connector, char *board, int32_t *channel) {
    return parseC16(connector, board, channel);
}

int LoLevConnIDParse(const char *connector, char *board, int32_t *channel) {
    const char *suffix = split(connector, board);
    int n = 0;
    if (suffix == nullptr || !numbered(suffix, ".c", 1, 8, &n)) return 0;
    // Connectors 1 to 4 hold channels 4 to 7, and connectors 5 to 8 hold channels 0 to 3, the
    // inverse of FormLoLevConnID: ".c06" gives channel 1.
    if (channel != nullptr) *channel = n <= 4 ? n + 3 : n - 5;
    return 1;
}

int VirtualConnIDParse(int xdcrType, const char *connector, char *board, int32_t *channel) {
    const char *suffix = split(connector, board);
    int n = 0;
    // Type 108 allows ".v001" to ".v254"; every other type stops at 128.
    if (suffix == nullptr || !numbered(suffix, ".v", 1, xdcrType == 108 ? 254 : 128, &n)) return 0;
    if (channel != nullptr) *channel = n - 1;
    return 1;
}

// The board has 32 channels in two banks of 16; numbers that run past the last channel
// name none and are refused.
int ParseStdTCXdcrBankSuffix(const char *suffix, int32_t *channel) {
    if (suffix == nullptr || suffix[0] != '.' || (suffix[1] != 'a' && suffix[1] != 'b')) return 0;
    int n = 0;
    // Numbers up to 32 pass here, so bank a reaches every channel: ".a20" and ".b04" both give 19,
    // while ".b17" gives 32 and is refused below.
    if (!scanInt(suffix + 2, &n) || n < 1 || n > 32) return 0;
    const int index = (suffix[1] - 'a') * 16 + n - 1;
    if (index > 31) return 0;
    if (channel != nullptr) *channel = index;
    return 1;
}

int GenTCConnIDParse(int xdcrType, const char *connector, char *board, int32_t *channel) {
    // Any type other than 110 or 113 fails before board is touched.
    if (xdcrType != 110 && xdcrType != 113) return 0;
    const char *suffix = split(connector, board);
    if (suffix == nullptr) return 0;
    if (xdcrType == 113) return ParseStdTCXdcrBankSuffix(suffix, channel);
    int n = 0;
    // Type 110 takes ".t01" to ".t08" as channels 0 to 7.
    if (!numbered(suffix, ".t", 1, 8, &n)) return 0;
    if (channel != nullptr) *channel = n - 1;
    return 1;
}

// ---- formers ----

void FormMpbDigConnID(const char *board, int32_t kindMask, char *out) {
    // A mask that is none of the ten single values leaves the suffix empty, so out gets the board
    // ID alone; mask 16 gives ".c03".
    char suffix[8] = "";
    if (kindMask == 1) strcpy(suffix, ".bwo");
    else if (kindMask == 2) strcpy(suffix, ".bwi");
    else
        for (int n = 1; n <= 8; ++n)
            if (kindMask == (4 << (n - 1))) snprintf(suffix, sizeof suffix, ".c%02d", n);
    putConn(out, board, suffix);
}

void FormDIOXdcrBankSuffix(int xdcrType, int32_t bank, int32_t counter, char *out) {
    if (out == nullptr) return;
    // out starts empty, so a bank outside 0 to 2 or an unknown type leaves nothing in it.
    out[0] = '\0';
    if (bank < 0 || bank > 2) return;
    const char letter = static_cast<char>('a' + bank);
    switch (xdcrType) {
    case 114: snprintf(out, KIV_CONNID_SIZE, ".%cbwi", letter); break;
    case 115: {
        char t[32];
        // Type 115 goes through a larger buffer and put, so an over-long counter text gives empty
        // output rather than a cut one; counter 0 gives "pc1".
        snprintf(t, sizeof t, ".%cpc%lld", letter, static_cast<long long>(counter) + 1);
        put(out, KIV_CONNID_SIZE, t);
        break;
    }
    case 116: snprintf(out, KIV_CONNID_SIZE, ".%cbwo", letter); break;
    default: break;
    }
}

void FormDioDigConnID(const char *board, int32_t kindMask, int32_t bank, char *out) {
    char suffix[KIV_CONNID_SIZE];
    if (kindMask == 1) FormDIOXdcrBankSuffix(116, bank, 0, suffix);
    else if (kindMask == 2) FormDIOXdcrBankSuffix(114, bank, 0, suffix);
    else {
        int32_t counter = 0;
        // The counter is the bit's place above 4, so mask 4 gives 0 and mask 128 gives 5; the
        // 64-bit value keeps the shifts from overflowing.
        for (int64_t value = 4; value != kindMask && counter < 6; value <<= 1)
            ++counter;
        FormDIOXdcrBankSuffix(115, bank, counter, suffix);
    }
    // An empty suffix means the bank was refused, and the output stays empty instead of holding
    // the bare board ID.
    if (suffix[0] == '\0') {
        if (out != nullptr) out[0] = '\0';
        return;
    }
    putConn(out, board, suffix);
}

void FormUdbDigConnID(const char *board, int32_t connectorKind, int32_t index, char *out) {
    if (out == nullptr) return;
    char suffix[32];
    switch (connectorKind) {
    case 0: strcpy(suffix, ".bwo"); break;
    case 1:
    case 2:
        // Indexes pair up under one number, with half A for even and B for odd: index 5 gives
        // "03B", the inverse of UdbDigConnIDParse.
        snprintf(suffix, sizeof suffix, "%s%02d%c", connectorKind == 1 ? ".di" : ".pc", index / 2 + 1,
                 static_cast<char>('A' + (index % 2 != 0 ? 1 : 0)));
        break;
    // ".qd" numbers are one-based: index 0 gives ".qd01".
    case 3: snprintf(suffix, sizeof suffix, ".qd%02lld", static_cast<long long>(index) + 1); break;
    default: out[0] = '\0'; return;
    }
    putConn(out, board, suffix);
}

void FormHiLevConnID(const char *board, int32_t channel, char *out) { formC16(board, channel, out); }
void FormHlssConnID(const char *board, int32_t channel, char *out) { formC16(board, channel, out); }
void FormBridgeConnID(const char *board, int32_t channel, char *out) { formC16(board, channel, out); }

// Device channels 0-3 sit on connectors 5-8 and 4-7 on 1-4.
void FormLoLevConnID(const char *board, int32_t channel, char *out) {
    // Only channels 0 to 7 exist on this kind; any other channel gives empty output.
    if (channel < 0 || channel > 7) {
        if (out != nullptr) out[0] = '\0';
        return;
    }
    // formC16 adds one, so channel 1 goes to connector 5 as ".c06" and channel 5 goes to ".c02".
    formC16(board, channel < 4 ? channel + 4 : channel - 4, out);
}

void FormVirtualConnID(const char *board, int32_t channel, char *out) {
    char suffix[24];
    // Three digits, one-based: channel 0 gives ".v001".
    snprintf(suffix, sizeof suffix, ".v%03lld", static_cast<long long>(channel) + 1);
    putConn(out, board, suffix);
}

void FormStdTCXdcrBankSuffix(int32_t channel, char *out) {
    if (out == nullptr) return;
    if (channel < 0) {
        out[0] = '\0';
        return;
    }
    char t[32];
    // Channels below 16 go to bank a and the rest to bank b, each numbered from 1: channel 20
    // gives ".b05".
    snprintf(t, sizeof t, ".%c%02d", channel < 16 ? 'a' : 'b', channel % 16 + 1);
    put(out, KIV_CONNID_SIZE, t);
}

void FormGenTCConnID(int xdcrType, const char *board, int32_t channel, char *out) {
    if (out == nullptr) return;
    char suffix[24];
    // Type 110 writes ".t" with a two-digit one-based number; type 113 uses the bank grammar,
    // whose empty result for a negative channel leaves out holding the board ID alone.
    if (xdcrType == 110) snprintf(suffix, sizeof suffix, ".t%02lld", static_cast<long long>(channel) + 1);
    else if (xdcrType == 113) FormStdTCXdcrBankSuffix(channel, suffix);
    else {
        out[0] = '\0';
        return;
    }
    putConn(out, board, suffix);
}
