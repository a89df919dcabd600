// The desk calculator channel: an expression over other channels, compiled into the
// token program that the device's calculator module runs.
#include <stdlib.h>

#include "deskcalc.h"

#include "dcparser.h"
#include "soft.h"

using namespace soft;

namespace {

// Frees only arrays whose count is positive, then nulls all pointers and zeroes the counts of
// freed arrays.
void DeskCalcFreeArrays(_deskcalc *b) {
    if (b->NumTokens > 0) {
        free(b->TokenTypes);
        free(b->TokenValues);
        b->NumTokens = 0;
    }
    b->TokenTypes = nullptr;
    b->TokenValues = nullptr;
    if (b->NumFloats > 0) {
        free(b->Floats);
        b->NumFloats = 0;
    }
    b->Floats = nullptr;
}

// Allocates by the block's counts; on failure the counts fall back to 0.
bool DeskCalcAllocArrays(_deskcalc *b) {
    // Pointers are nulled first, so pointers copied in by Copy's struct assignment are never freed
    // or shared with the source.
    b->TokenTypes = nullptr;
    b->TokenValues = nullptr;
    b->Floats = nullptr;
    if (b->NumTokens > 0) {
        b->TokenTypes = static_cast<int32_t *>(calloc(static_cast<size_t>(b->NumTokens), sizeof(int32_t)));
        b->TokenValues = static_cast<int32_t *>(calloc(static_cast<size_t>(b->NumTokens), sizeof(int32_t)));
    }
    if (b->NumFloats > 0)
        b->Floats = static_cast<float *>(calloc(static_cast<size_t>(b->NumFloats), sizeof(float)));
    // A partial failure releases whatever was allocated, leaving an empty program.
    if ((b->NumTokens > 0 && (b->TokenTypes == nullptr || b->TokenValues == nullptr)) ||
        (b->NumFloats > 0 && b->Floats == nullptr)) {
        free(b->TokenTypes);
        free(b->TokenValues);
        free(b->Floats);
        b->TokenTypes = b->TokenValues = nullptr;
        b->Floats = nullptr;
        b->NumTokens = b->NumFloats = 0;
        return false;
    }
    return true;
}

// Every line break (CR LF, a lone CR, a lone LF) becomes two backslashes.
std::string DeskCalcEncodeBreaks(const char *text) {
    // "a\r\n+b" becomes "a", two backslashes, "+b". DeskCalcDecodeBreaks turns this back into CR
    // LF.
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\r') {
            out += "\\\\";
            if (p[1] == '\n')
                ++p;
        } else if (*p == '\n') {
            out += "\\\\";
        } else {
            out += *p;
        }
    }
    return out;
}

// Each backslash becomes a CR and the character after it a LF, within the field.
void DeskCalcDecodeBreaks(const std::string &stored, char *dest, size_t size) {
    size_t o = 0;
    // o + 1 < size keeps room for the terminator. When only one byte remains, the CR is written
    // and the LF dropped.
    for (size_t i = 0; i < stored.size() && o + 1 < size; ++i) {
        if (stored[i] == '\\') {
            dest[o++] = '\r';
            if (o + 1 < size)
                dest[o++] = '\n';
            ++i; // the character after the backslash is the line feed's place
        } else {
            dest[o++] = stored[i];
        }
    }
    dest[o] = '\0';
}

// Text over 128 characters is cut to 128 and ",.." is appended.
void DeskCalcSpecText(_gensoft *s, const std::string &stored) {
    if (stored.size() > 128)
        setSpec(s, stored.substr(0, 128) + ",..");
    else
        setSpec(s, stored);
}

} // namespace

QEM_CAPI void DeskCalcExprSpecText(_gensoft *s) {
    if (const _deskcalc *b = parms<_deskcalc>(s))
        DeskCalcSpecText(s, DeskCalcEncodeBreaks(b->InFixExpr));
}

// With verify set, only channel kinds in the stored program are refreshed. Otherwise the input
// channel list, the token arrays and the float table are all rebuilt from this parse. Either way
// the logical flag and data type are set, and the result of GenSoftNodeVerify is returned.
QEM_CAPI int DeskCalcCompile(HWND window, _gensoft *s, _deskcalc *b, int verify) {
    CDCParser parser(window, s, b->InFixExpr);
    if (!parser.ParseInFixExpr() || !parser.TypeCheckExpr())
        return 0;
    if (verify) {
        // Only the overlap is walked, so a stored program of another length is never read or
        // written past its end.
        const int n = b->NumTokens < parser.NumTokens ? b->NumTokens : parser.NumTokens;
        for (int i = 0; i < n; ++i) {
            const int kind = parser.TokenTypes[i];
            // Only where the stored program holds a channel too: a stale program is
            // never given channel kinds in the places of its numbers or operators.
            if ((kind >= 1 && kind <= 3) && b->TokenTypes[i] >= 1 && b->TokenTypes[i] <= 3)
                b->TokenTypes[i] = parser.SetVarTokenType(parser.TokenTexts[i]);
        }
    } else {
        if (s->NumInputChs > 0)
            DeleteChanList(&s->NumInputChs, s->InputChIDs);
        s->NumInputChs = 0;
        s->InputChIDs = nullptr;
        // One slot per channel occurrence is enough even with no repeats.
        if (parser.NumChanTokens > 0)
            s->InputChIDs = static_cast<char **>(calloc(static_cast<size_t>(parser.NumChanTokens), sizeof(char *)));
        DeskCalcFreeArrays(b);
        b->NumTokens = parser.NumTokens;
        b->NumFloats = parser.NumFloats;
        // MaxTypeDepth is an index, so one is added to get the slot count.
        b->StackSize = parser.MaxTypeDepth + 1;
        if (!DeskCalcAllocArrays(b) || (parser.NumChanTokens > 0 && s->InputChIDs == nullptr)) {
            DeskCalcFreeArrays(b);
            return 0;
        }
        int number = 0;
        for (int i = 0; i < parser.NumTokens; ++i) {
            const int kind = parser.TokenTypes[i];
            const char *text = parser.TokenTexts[i];
            b->TokenTypes[i] = kind;
            if (kind >= 1 && kind <= 3) {
                int idx = -1;
                // A repeated channel reuses its first slot: in "a + a * 2", both a tokens get
                // index 0 and only one ID is stored.
                for (int k = 0; k < s->NumInputChs; ++k)
                    if (strcmp(s->InputChIDs[k], text) == 0)
                        idx = k;
                // A failed ID allocation leaves index -1, which BatchKIV later refuses.
                if (idx < 0 && s->NumInputChs < parser.NumChanTokens) {
                    char *id = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
                    if (id != nullptr) {
                        snprintf(id, QEM_ITEM_ID_SIZE, "%s", text);
                        idx = s->NumInputChs;
                        s->InputChIDs[s->NumInputChs++] = id;
                    }
                }
                b->TokenValues[i] = idx;
            } else if (kind == DC_NUMBER) {
                // Numbers take float slots in postfix order.
                b->TokenValues[i] = number;
                if (number < b->NumFloats)
                    b->Floats[number] = strtof(text, nullptr);
                ++number;
            } else {
                // Unary and binary tokens are both stored as DC_OPERATOR with their operator code.
                b->TokenTypes[i] = DC_OPERATOR;
                b->TokenValues[i] = parser.SetOperatorEnum(text);
            }
        }
        // When no channel was stored, the empty list is released.
        if (s->NumInputChs == 0) {
            free(s->InputChIDs);
            s->InputChIDs = nullptr;
        }
    }
    s->IsLogical = parser.IsLogicalExpr;
    // These are the same codes SetVarTokenType maps to DC_CHAN_UINT8 and DC_CHAN_FLOAT.
    s->ChanDataType = parser.IsLogicalExpr ? 264 : 32;
    return GenSoftNodeVerify(window, s);
}

namespace {

struct DeskCalc {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->MaxInputChs = 128;
        s->Parms = newParms<_deskcalc>();
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        const _deskcalc *from = parms<_deskcalc>(src);
        _deskcalc *b = nullptr;
        if (from != nullptr && (b = newParms<_deskcalc>()) != nullptr) {
            *b = *from;
            // On allocation failure the copy keeps zero counts, so it holds an empty program that
            // BatchKIV refuses.
            if (DeskCalcAllocArrays(b)) {
                if (b->NumTokens > 0) {
                    memcpy(b->TokenTypes, from->TokenTypes, sizeof(int32_t) * static_cast<size_t>(b->NumTokens));
                    memcpy(b->TokenValues, from->TokenValues, sizeof(int32_t) * static_cast<size_t>(b->NumTokens));
                }
                if (b->NumFloats > 0)
                    memcpy(b->Floats, from->Floats, sizeof(float) * static_cast<size_t>(b->NumFloats));
            }
        }
        dst->Parms = b;
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        if (_deskcalc *b = parms<_deskcalc>(s))
            DeskCalcFreeArrays(b);
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _deskcalc *b = parms<_deskcalc>(s);
        if (b == nullptr)
            return 0;
        // The stored form keeps line breaks encoded; it is decoded for compiling and used as is
        // for the spec text.
        const std::string stored = readKey(s, prof, "InFixExpr", "", DESKCALC_EXPR_SIZE);
        DeskCalcDecodeBreaks(stored, b->InFixExpr, sizeof b->InFixExpr);
        // An empty expression is logged, but compiling still runs and logs its own error.
        if (b->InFixExpr[0] == '\0')
            logEntry(s, "Desk Calculator Expression is an empty string!", LOG_ERROR, s->Section, "InFixExpr");
        // Without a window, compile errors go to the item's log.
        DeskCalcCompile(nullptr, s, b, 0);
        DeskCalcSpecText(s, stored);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _deskcalc *b = parms<_deskcalc>(s))
            writeKey(s, prof, "InFixExpr", DeskCalcEncodeBreaks(b->InFixExpr));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _deskcalc *b = parms<_deskcalc>(s);
        if (b == nullptr || f == nullptr)
            return 1;
        const std::string expr = b->InFixExpr;
        // Text with line breaks, or of 40 or more characters, is listed one line per row under a
        // heading.
        if (expr.find_first_of("\r\n") != std::string::npos || expr.size() >= 40) {
            fputs("    Desk Calc Expr  =\n", f);
            size_t start = 0;
            while (start < expr.size()) {
                size_t end = expr.find_first_of("\r\n", start);
                if (end == std::string::npos)
                    end = expr.size();
                const std::string piece = expr.substr(start, end - start);
                size_t next = end;
                // CR LF counts as one break; a lone CR or LF also counts as one.
                if (next < expr.size() && expr[next] == '\r' && next + 1 < expr.size() && expr[next + 1] == '\n')
                    next += 2;
                else if (next < expr.size())
                    next += 1;
                // An empty piece at the very end prints nothing. For "a+\r\nb" the rows are "a+"
                // and "b".
                if (!(piece.empty() && next >= expr.size()))
                    fprintf(f, "     %s\n", piece.c_str());
                start = next;
            }
        } else {
            fprintf(f, "    Desk Calc Expr  = %s\n", expr.c_str());
        }
        fprintf(f, "    Is Logical Expr = %s\n", s->IsLogical ? "Yes" : "No");
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _deskcalc *b = parms<_deskcalc>(s);
        if (b == nullptr)
            return 0;
        // The device skips tokens of other kinds and trusts every index, so a program
        // it cannot run as written is never sent.
        if (b->NumTokens <= 0 || b->NumTokens > DC_MAX_TOKENS) {
            notify(QEM_OWNER_DEFAULT, FormatString(msg("TEXT_DESKCALC_NOPROGRAM"), firstId(s)));
            return 0;
        }
        for (int i = 0; i < b->NumTokens; ++i) {
            const int kind = b->TokenTypes[i], value = b->TokenValues[i];
            bool ok = false;
            if (kind == DC_CHAN_FLOAT || kind == DC_CHAN_LOGICAL)
                ok = value >= 0 && value < s->NumInputChs;
            else if (kind == DC_CHAN_UNKNOWN || (kind >= 0 && kind < DC_NUMBER)) {
                // Channel kinds other than float and logical are refused, with the channel ID when
                // its index is valid and "?" otherwise.
                const char *in = (value >= 0 && value < s->NumInputChs) ? s->InputChIDs[value] : "?";
                notify(QEM_OWNER_DEFAULT, FormatString(msg("TEXT_DESKCALC_BADINPUT"), firstId(s), in));
                return 0;
            } else if (kind == DC_NUMBER)
                ok = value >= 0 && value < b->NumFloats;
            else if (kind == DC_OPERATOR)
                ok = value >= 1 && value <= 32;
            if (!ok) {
                notify(QEM_OWNER_DEFAULT, FormatString(msg("TEXT_DESKCALC_NOPROGRAM"), firstId(s)));
                return 0;
            }
        }
        BatchBlock batch(s);
        batch.value("NumFloats", fmt("%d", b->NumFloats));
        for (int i = 0; i < b->NumFloats; ++i)
            batch.value(fmt("float.%d", i).c_str(), fmt("%8.8g", static_cast<double>(b->Floats[i])));
        batch.value("NumTokens", fmt("%d", b->NumTokens));
        batch.value("StackSize", fmt("%d", b->StackSize));
        std::string types, values;
        for (int i = 0; i < b->NumTokens; ++i) {
            // Each type and value is offset by 65 and sent as one character per token.
            types += static_cast<char>(65 + b->TokenTypes[i]);
            values += static_cast<char>(65 + b->TokenValues[i]);
        }
        batch.quoted("tokenTypeStr", types);
        batch.quoted("tokenEnumStr", values);
        batch.value("LogicalExpr", fmt("%d", s->IsLogical));
        return batch.commit();
    }
    static int Verify(_gensoft *s, HWND w) {
        _deskcalc *b = parms<_deskcalc>(s);
        // Verify mode leaves the stored program in place apart from its channel kinds.
        return b != nullptr ? DeskCalcCompile(w, s, b, 1) : 0;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND w, int32_t report) { // CheckSoftInputRates
        // All input channels must share one sample rate. Otherwise the rate is zeroed and a fault
        // is raised through rateFault with the report flag.
        if (SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate))
            return 1;
        s->SampleRate = 0.0f;
        rateFault(s, w, report, FormatString(msg("TEXT_BADSOFTRATE"), firstId(s)));
        return 0;
    }
    // Always answers 0, whatever channel is named.
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

} // namespace

SOFT_EXPORT_COMMON(DESKCALC, DeskCalc)
