// The calculator expression compiler: infix text to a typed postfix token list.
#pragma once

#include <stdint.h>

#include <string>

#include "qem_global.h"
#include "qem_items.h"
#include "qemwin.h"

// Kinds 1 to 3 are the channel kinds the compiled program can read. 4 to 9 are integer channel
// kinds and 40 a message channel, all of which TypeCheckExpr refuses. 20 to 22 are operator kinds,
// and 31 marks a named constant before translation.
enum DCTokenType {
    DC_CHAN_UNSUPPORTED = 0,
    DC_CHAN_UNKNOWN = 1,
    DC_CHAN_FLOAT = 2,
    DC_CHAN_LOGICAL = 3,
    DC_CHAN_INT8 = 4,
    DC_CHAN_INT16 = 5,
    DC_CHAN_INT32 = 6,
    DC_CHAN_UINT8 = 7,
    DC_CHAN_UINT16 = 8,
    DC_CHAN_UINT32 = 9,
    DC_NUMBER = 11,
    DC_LOGICAL_LITERAL = 12,
    DC_OPERATOR = 20,
    DC_UNARY = 21,
    DC_BINARY = 22,
    DC_CONSTANT = 31,
    DC_CHAN_MESSAGE = 40,
};

// Caps on postfix tokens, on characters per token, and on operator stack slots.
#define DC_MAX_TOKENS 64
#define DC_TOKEN_LEN 16
#define DC_STACK_SIZE 64

class CDCParser {
public:
    CDCParser(HWND window, _gensoft *item, const char *expr);

    // ParseInFixExpr must succeed before TypeCheckExpr runs, because the latter reads PostFix,
    // TokenTexts and TokenTypes.
    virtual int ParseInFixExpr();
    virtual int TypeCheckExpr();
    virtual int SetVarTokenType(const char *name);
    virtual int SetOperatorEnum(const char *token);

    _gensoft *Item;
    const char *Expr;
    HWND Window;
    TSharedGlobal *Shared;
    int32_t DebugMode;
    // Points at a local array only while ParseInFixExpr runs, and is null otherwise.
    int *OpStack = nullptr;
    int OpTop = -1;
    // Read position in Work.
    size_t ScanPos = 0;
    // Every token with its blank: the list can never outgrow its 64 entries.
    char PostFix[DC_MAX_TOKENS * (DC_TOKEN_LEN + 1) + 1];
    // Points at a local array only while TypeCheckExpr runs.
    int *TypeStack = nullptr;
    int TypeTop = -1;
    // Counts every channel name occurrence, repeats included.
    int32_t NumChanTokens = 0;
    // Number tokens plus translated constants, one float slot each.
    int32_t NumFloats = 0;
    int32_t NumTokens = 0;
    int32_t TokenTypes[DC_MAX_TOKENS];
    // Pointers into PostFix; they become separate strings only after TypeCheckExpr.
    char *TokenTexts[DC_MAX_TOKENS];
    // The highest type stack index reached; -1 before any push.
    int32_t MaxTypeDepth = -1;
    // 1 when the final operator yields a logical.
    int32_t IsLogicalExpr = 0;

protected:
    int GetNextToken(bool operand);
    void SkipWhiteSpace();
    static bool IsAlphaTokenStart(char c);
    static bool IsAlphaTokenEnd(char c);
    int IsNumericToken(bool operand, size_t *length);
    int IsSymbolToken(size_t *length);
    int SetToken(size_t start, size_t length);
    static int IsAlphaOperator(const char *token);
    static int IsDefinedConstant(const char *token);
    int XlatDefConstToken();
    static int IsUniOperator(const char *token);
    static int IsBiOperator(const char *token);
    static int GetOperatorIdx(const char *token);
    static int GetOperGroupIdx(int index);
    static int CheckPrecedence(int top, int incoming);
    int StackPush(int index);
    int StackPop();
    int PutTokenNext(const char *text, int kind);
    void SyntaxErrorMsg();
    void TokenTypeStackPush(int type);
    int TokenTypeStackPop();
    static int IsValidUniOperType(const char *op, int type);
    static int IsValidBinOperType(const char *op, int left, int right);

    void Report(const std::string &text);
    void Debug(const std::string &text, const char *captionKey);

    std::string Work;  // the expression with the end marker
    // Holds at most DC_TOKEN_LEN characters and a terminator.
    char Token[DC_TOKEN_LEN + 1] = {0};
    int TokenKind = 0;
};
