// fuzz-libs: qemmssft_objs qemmsutl
// The calculator compile on arbitrary text: no crash or overrun; an accepted text gives
// at most 64 tokens of at most 16 characters, and a program the desk calculator writes
// only when a stack machine like the device's runs it without underflow, within its
// stack size, ending on one value of the kind the output says, last token an operation.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dcparser.h"
#include "deskcalc.h"
#include "msgtable.h"
#include "qemlabels.h"

extern "C" QEM_API int32_t DESKCALCInit(_gensoft *);
extern "C" QEM_API int32_t DESKCALCDestroy(_gensoft *);
extern "C" QEM_API int32_t DESKCALCBatchKIV(_gensoft *);

namespace {

// Answers every notice with 1 and shows nothing.
int silent(HWND, const char *, const char *, UINT) { return 1; }

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "dcparser_fuzz: %s\n", what);
        abort();
    }
}

// Six channels, a, b, L, M, i and x, stand in the channel table. L is the only logical one and has
// the type a logical result gets; M is the only message channel.
struct Setup {
    TSharedGlobal g{};
    _genchan chans[6]{};
    char *ids[6];
    char *nodes[6];
    _genchan *ptrs[6];
    Setup() {
        static const struct {
            const char *id;
            int32_t type, logical, message;
        } spec[] = {{"a", 32, 0, 0}, {"b", 32, 0, 0}, {"L", 264, 1, 0}, {"M", 32, 0, 1}, {"i", 784, 0, 0}, {"x", 32, 0, 0}};
        for (int i = 0; i < 6; ++i) {
            ids[i] = const_cast<char *>(spec[i].id);
            chans[i].NumIDs = 1;
            chans[i].IDs = &ids[i];
            chans[i].ChanDataType = spec[i].type;
            chans[i].IsLogical = spec[i].logical;
            chans[i].IsMessage = spec[i].message;
            chans[i].SampleRate = 100;
            // The channel's own NodeName array goes into ChanNodeAddrs, so the two tables stay in
            // step by index.
            nodes[i] = chans[i].NodeName;
            ptrs[i] = &chans[i];
        }
        g.NumChan = 6;
        g.ChanItems = ptrs;
        g.ChanIDs = ids;
        g.ChanNodeAddrs = nodes;
        g.LogFile = fopen("/dev/null", "w");
        SetUserNotifyProc(silent);
    }
};

// Codes 1-11, 25-28 and 30 upward are treated as unary; 12-24 and 29 are binary. Only code 2 and
// codes 17-24 give a logical result.
bool isUnary(int code) { return (code >= 1 && code <= 11) || (code >= 25 && code <= 28) || code >= 30; }
bool isLogicalResult(int code) { return code == 2 || (code >= 17 && code <= 24); }

void checkProgram(_gensoft *item, const _deskcalc *b) {
    // A program counts as writable only when it has at least one token and every token type is 2,
    // 3, 11 or 20. BatchKIV must return 1 exactly in that case and 0 otherwise.
    bool writable = b->NumTokens > 0;
    for (int i = 0; i < b->NumTokens; ++i) {
        const int k = b->TokenTypes[i];
        writable = writable && (k == 2 || k == 3 || k == 11 || k == 20);
    }
    FILE *script = fopen("/dev/null", "w");
    // BatchFile is set only for this one call and cleared before the file is closed, so no later
    // code finds a closed stream.
    item->Shared->BatchFile = script;
    const int wrote = DESKCALCBatchKIV(item);
    item->Shared->BatchFile = nullptr;
    fclose(script);
    check(wrote == (writable ? 1 : 0), "program written only when every token is one the device runs");
    if (!writable)
        return;
    // Runs the tokens as a stack machine. Types 2, 3 and 11 push an operand: 11 indexes the float
    // constants, the others the input channels. A unary operation leaves the depth as it is, and a
    // binary one takes two and pushes one. For example, "a b +" gives depths 1, 2, then 1.
    int depth = 0;
    bool logical = false;
    for (int i = 0; i < b->NumTokens; ++i) {
        const int k = b->TokenTypes[i], v = b->TokenValues[i];
        check(v >= 0 && v <= 32, "token value within A to a");
        if (k == 2 || k == 3 || k == 11) {
            check(k == 11 ? v < b->NumFloats : v < item->NumInputChs, "operand index in range");
            ++depth;
            check(depth <= b->StackSize, "stack within StackSize");
            continue;
        }
        check(v >= 1 && v <= 32, "operation code 1 to 32");
        check(depth >= (isUnary(v) ? 1 : 2), "no stack underflow");
        if (!isUnary(v))
            --depth;
        // Only the last operation decides the result kind, since each one overwrites the flag.
        logical = isLogicalResult(v);
    }
    check(depth == 1, "one value left");
    check(b->TokenTypes[b->NumTokens - 1] == 20, "last token an operation");
    check(logical == (item->IsLogical != 0), "result kind as LogicalExpr says");
    check(item->ChanDataType == (logical ? 264 : 32), "output type follows the result");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup setup;
    std::string expr(reinterpret_cast<const char *>(data), size);
    // The expression is cut at the first NUL, then to at most 255 characters.
    expr = expr.substr(0, expr.find('\0'));
    if (expr.size() > 255)
        expr.resize(255);

    char idText[13] = "Fz";
    char *idList[1] = {idText};
    char section[] = "SoftItem_1";
    _gensoft item{};
    item.Shared = &setup.g;
    DESKCALCInit(&item);
    item.NumIDs = 1;
    item.IDs = idList;
    item.Section = section;

    CDCParser parser(nullptr, &item, expr.c_str());
    if (parser.ParseInFixExpr()) {
        check(parser.NumTokens <= DC_MAX_TOKENS, "at most 64 tokens");
        for (int i = 0; i < parser.NumTokens; ++i) {
            // A token's length counts up to its first space, or to its end when it has none.
            const char *end = strchr(parser.TokenTexts[i], ' ');
            const size_t len = end != nullptr ? static_cast<size_t>(end - parser.TokenTexts[i]) : strlen(parser.TokenTexts[i]);
            check(len >= 1 && len <= DC_TOKEN_LEN, "tokens of 1 to 16 characters");
        }
        parser.TypeCheckExpr();
    }

    // Relies on DESKCALCInit having set Parms to the item's _deskcalc block.
    _deskcalc *b = static_cast<_deskcalc *>(item.Parms);
    // snprintf cuts the expression to fit InFixExpr and always ends it with a NUL.
    snprintf(b->InFixExpr, sizeof b->InFixExpr, "%s", expr.c_str());
    if (DeskCalcCompile(nullptr, &item, b, 0))
        checkProgram(&item, b);
    // The second compile, with a last argument of 1, runs whatever the first one returned, and its
    // own result is not checked.
    DeskCalcCompile(nullptr, &item, b, 1);
    // IDs points at the local idList, so it is cleared before Destroy.
    item.IDs = nullptr;
    item.NumIDs = 0;
    DESKCALCDestroy(&item);
    return 0;
}
