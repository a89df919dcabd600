// fuzz-libs: kivmstack qemmsutl
// Connector texts, serial numbers and firmware versions from arbitrary bytes: every
// parser writes only inside outputs of the documented sizes (allocated exactly, so an
// overrun is caught), and what a parser accepts forms back into a text that parses to
// the same values.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "kivboards.h"

namespace {

// Prints which step failed and the input before aborting. The input holds no NUL, since it was cut
// at strnlen, so %s prints all of it.
void check(bool ok, const char *what, const std::string &input) {
    if (!ok) {
        fprintf(stderr, "connid_fuzz: %s for <%s>\n", what, input.c_str());
        abort();
    }
}

// An output buffer of exactly n bytes on the heap.
struct Buf {
    // The block is filled with 'x' rather than NUL. A parser that leaves its output unterminated
    // then makes strlen read past the block, which the address sanitizer reports. Copying is
    // deleted so that each block is freed once.
    explicit Buf(size_t n) : p(static_cast<char *>(malloc(n))), size(n) { memset(p, 'x', n); }
    ~Buf() { free(p); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    char *p;
    size_t size;
};

using Parse1 = int (*)(const char *, char *, int32_t *);
using Form1 = void (*)(const char *, int32_t, char *);

// A first parse that fails ends the check. An accepted text must give a board part of at most
// KIV_CONNID_MAX characters, and its formed text must parse back to the same board text and
// number.
void roundTrip1(const std::string &conn, Parse1 parse, Form1 form, const char *what) {
    Buf board(KIV_CONNID_SIZE), out(KIV_CONNID_SIZE), board2(KIV_CONNID_SIZE);
    // a and b start at different values, so a second parse that never writes b fails the b == a
    // test.
    int32_t a = -1;
    if (!parse(conn.c_str(), board.p, &a)) return;
    check(strlen(board.p) <= KIV_CONNID_MAX, what, conn);
    form(board.p, a, out.p);
    if (out.p[0] == '\0') return; // the canonical text would not fit in 12 characters
    int32_t b = -2;
    check(parse(out.p, board2.p, &b) == 1 && b == a && strcmp(board.p, board2.p) == 0, what, conn);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The text stops at the first NUL, and at size when there is none, because every parser takes
    // a C string.
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

    {
        Buf node(KIV_NETCONNID_SIZE), conn(KIV_CONNID_SIZE), out(KIV_NETCONNID_SIZE);
        NetworkConnIDParse(text.c_str(), node.p, conn.p);
        check(strlen(node.p) <= KIV_NETCONNID_MAX && strlen(conn.p) <= KIV_CONNID_MAX, "split sizes", text);
        FormNetworkConnID(node.p, conn.p, out.p);
        // The formed text must equal the input only when neither part came back as "Error!" and
        // the input fits KIV_NETCONNID_MAX.
        if (strcmp(node.p, "Error!") != 0 && strcmp(conn.p, "Error!") != 0 && text.size() <= KIV_NETCONNID_MAX)
            check(text == out.p, "split and form", text);
        // The abbreviation forms reuse the conn and out buffers, and out is handed on to the
        // second call. Only crashes and overruns are caught here; the results are not compared.
        for (int width : {0, 1, 8, 255, 300}) {
            FormAbbrNetworkConnID(text.c_str(), width, conn.p, out.p);
            FormAbbrNetworkNodeID(out.p, text.c_str(), width);
        }
    }

    roundTrip1(text, HiLevConnIDParse, FormHiLevConnID, "high level");
    roundTrip1(text, HlssConnIDParse, FormHlssConnID, "smart high level");
    roundTrip1(text, BridgeConnIDParse, FormBridgeConnID, "bridge");
    roundTrip1(text, LoLevConnIDParse, FormLoLevConnID, "low level");
    // Each type code goes through both the virtual and the thermocouple parser. Each accepted
    // parse must survive a round trip through its form function.
    for (int type : {107, 108, 110, 113, 101}) {
        Buf board(KIV_CONNID_SIZE), out(KIV_CONNID_SIZE), board2(KIV_CONNID_SIZE);
        int32_t a = -1, b = -2;
        if (VirtualConnIDParse(type, text.c_str(), board.p, &a)) {
            FormVirtualConnID(board.p, a, out.p);
            if (out.p[0] != '\0')
                check(VirtualConnIDParse(type, out.p, board2.p, &b) && a == b, "virtual", text);
        }
        if (GenTCConnIDParse(type, text.c_str(), board.p, &a)) {
            FormGenTCConnID(type, board.p, a, out.p);
            if (out.p[0] != '\0')
                check(GenTCConnIDParse(type, out.p, board2.p, &b) && a == b, "thermocouple", text);
        }
    }
    // Every index from -1 to 15 goes through the same parse, form and reparse round trip.
    for (int t = -1; t <= 15; ++t) {
        Buf board(KIV_CONNID_SIZE), out(KIV_CONNID_SIZE), board2(KIV_CONNID_SIZE);
        int32_t a = -1, b = -2;
        if (GenXdcrConnIDParse(t, text.c_str(), board.p, &a)) {
            FormGenXdcrConnID(t, board.p, a, out.p);
            if (out.p[0] != '\0')
                check(GenXdcrConnIDParse(t, out.p, board2.p, &b) && a == b, "by index", text);
        }
    }
    {
        Buf board(KIV_CONNID_SIZE), out(KIV_CONNID_SIZE), board2(KIV_CONNID_SIZE);
        int32_t a = -1, m = -1, a2 = -2, m2 = -2;
        if (MpbDigConnIDParse(text.c_str(), board.p, &m)) {
            FormMpbDigConnID(board.p, m, out.p);
            if (out.p[0] != '\0')
                check(MpbDigConnIDParse(out.p, board2.p, &m2) && m == m2, "processor board", text);
        }
        if (DioDigConnIDParse(text.c_str(), board.p, &a, &m)) {
            // FormDioDigConnID takes m before a, while FormUdbDigConnID takes a before m, so each
            // call passes its values in the order its own form function takes them.
            FormDioDigConnID(board.p, m, a, out.p);
            if (out.p[0] != '\0')
                check(DioDigConnIDParse(out.p, board2.p, &a2, &m2) && a == a2 && m == m2, "dio", text);
        }
        if (UdbDigConnIDParse(text.c_str(), board.p, &a, &m)) {
            FormUdbDigConnID(board.p, a, m, out.p);
            if (out.p[0] != '\0')
                check(UdbDigConnIDParse(out.p, board2.p, &a2, &m2) && a == a2 && m == m2, "universal digital", text);
        }
        Buf suffix(KIV_CONNID_SIZE);
        // The result and outputs are not checked; only crashes and overruns count here.
        ParseDIOXdcrBankSuffix(text.c_str(), &a, &m);
        if (ParseStdTCXdcrBankSuffix(text.c_str(), &a)) {
            FormStdTCXdcrBankSuffix(a, suffix.p);
            check(ParseStdTCXdcrBankSuffix(suffix.p, &a2) && a == a2, "thermocouple bank", text);
        }
    }

    int32_t type = 0, flag = 0;
    float ohms = 0;
    // An accepted bridge serial must have a type of 1 to 4 and a flag of 0 or 1. Types 3 and 4
    // must also have ohms between 100 and 100000.
    if (ParseSmartBridgeSN(text.c_str(), &type, &flag, &ohms))
        check(type >= 1 && type <= 4 && (flag == 0 || flag == 1) && (type < 3 || (ohms >= 100 && ohms <= 100000)),
              "bridge serial", text);
    ParseSmartIsoTCSN(text.c_str());
    // The text is split in half to give the two texts compared. A 7-character input, for example,
    // gives the first 3 and the last 4.
    const size_t half = text.size() / 2;
    CheckFirmCodeVersion(text.substr(0, half).c_str(), text.substr(half).c_str());
    return 0;
}
