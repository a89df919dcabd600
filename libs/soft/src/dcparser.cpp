/*
 * Compiles a calculator expression in two passes that share the parser's fields. ParseInFixExpr
 * scans the text token by token and holds pending operators on a stack ordered by the group
 * precedence table. It appends each operand and each popped operator to the blank-separated
 * PostFix buffer, with each token's start in TokenTexts and its kind in TokenTypes. TypeCheckExpr
 * must run afterwards: it turns the blanks into terminators, resolves names to channel kinds, and
 * replays the postfix list on a type stack to check operand types, measure the deepest stack and
 * decide whether the result is logical. Errors go out through Report and end the pass with 0.
 */
#include "dcparser.h"

#include <string.h>

#include "soft.h"

using namespace soft;

namespace {

// One operator: its source text, its precedence group (the row and column used in kPrecedence),
// and the code that SetOperatorEnum hands on for the compiled program.
struct OpEntry {
    const char *token;
    int group;
    int code;
};

// Index order matters: the groups are contiguous ranges of it.
constexpr OpEntry kOps[] = {
    {"$", 0, 0},      {"(", 1, 0},      {")", 1, 0},     {"*", 2, 14},    {"/", 2, 15},     {"%", 2, 29},
    {"+", 3, 12},     {"-", 3, 13},     {"_-", 4, 1},    {"!", 4, 2},     {"&&", 5, 23},    {"||", 6, 24},
    {">", 7, 17},     {">=", 7, 19},    {"<", 7, 18},    {"<=", 7, 20},   {"==", 8, 21},    {"!=", 8, 22},
    {"abs", 9, 3},    {"sin", 9, 5},    {"cos", 9, 6},   {"tan", 9, 25},  {"sqrt", 9, 4},   {"log", 9, 7},
    {"log10", 9, 8},  {"exp", 9, 9},    {"sgn", 9, 10},  {"float", 9, 11}, {"asin", 9, 26}, {"acos", 9, 27},
    {"atan", 9, 28},  {"round", 9, 32}, {"floor", 9, 30}, {"ceil", 9, 31}, {"^", 10, 16},
};
constexpr int kNumOps = sizeof kOps / sizeof kOps[0];
// Indexes into kOps: kEnd is "$", kOpen "(", kClose ")", kNeg the internal prefix minus "_-" and
// kNot "!".
constexpr int kEnd = 0, kOpen = 1, kClose = 2, kNeg = 8, kNot = 9;

// Rows are the group of the operator on top of the stack and columns the group of the incoming
// one. 1 pushes the incoming operator. 0 with "(" on top closes a parenthesis pair. -1, and 0 with
// anything else on top, pops the top to the output and compares again.
constexpr int kPrecedence[11][11] = {
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},         {-1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {-1, -1, 0, -1, 1, -1, -1, -1, -1, 1, 1},  {-1, -1, 1, 0, 1, -1, -1, -1, -1, 1, 1},
    {-1, -1, -1, -1, 0, -1, -1, -1, -1, 0, -1}, {-1, -1, 1, 1, 1, 0, -1, 1, 1, 1, 1},
    {-1, -1, 1, 1, 1, 1, 0, 1, 1, 1, 1},       {-1, -1, 1, 1, 1, -1, -1, 0, -1, 1, 1},
    {-1, -1, 1, 1, 1, -1, -1, 1, 0, 1, 1},     {-1, -1, -1, -1, 0, -1, -1, -1, -1, 0, -1},
    {-1, -1, -1, -1, 1, -1, -1, -1, -1, 1, 0},
};

struct DefConst {
    const char *name;
    const char *value;
};
// Named constants; XlatDefConstToken replaces the name with this text and treats it as a number
// token.
constexpr DefConst kConstants[] = {{"PI", "3.14159265"}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool in(int v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s)
            return true;
    return false;
}

} // namespace

// A null expression is taken as an empty string. Shared and DebugMode come from the item, and stay
// null and 0 without one.
CDCParser::CDCParser(HWND window, _gensoft *item, const char *expr)
    : Item(item), Expr(expr != nullptr ? expr : ""), Window(window),
      Shared(item != nullptr ? item->Shared : nullptr), DebugMode(Shared != nullptr ? Shared->DebugFlag : 0) {
    PostFix[0] = '\0';
    memset(TokenTypes, 0, sizeof TokenTypes);
    memset(TokenTexts, 0, sizeof TokenTexts);
}

// Errors go to the window when there is one, otherwise into the item's log. With neither, the
// message is dropped.
void CDCParser::Report(const std::string &text) {
    if (Window != nullptr)
        notify(Window, text);
    else if (Item != nullptr)
        logEntry(Item, text, LOG_ERROR, Item->Section, "InFixExpr");
}

// Debug output appears only in debug mode and only with a window; it never reaches the log.
void CDCParser::Debug(const std::string &text, const char *captionKey) {
    if (DebugMode && Window != nullptr)
        notify(Window, text, captionKey, 1);
}

void CDCParser::SkipWhiteSpace() {
    while (ScanPos < Work.size() && isWhite(Work[ScanPos]))
        ++ScanPos;
}

bool CDCParser::IsAlphaTokenStart(char c) { return isLetter(c); }
// Letters, digits and '_' continue a name, so "x_1" is one token. A name can only start with a
// letter.
bool CDCParser::IsAlphaTokenEnd(char c) { return !(isLetter(c) || isDigit(c) || c == '_'); }

// Exact text match. "_-" never comes from the scanner, because '_' cannot start a token, so it is
// reached only through kNeg.
int CDCParser::GetOperatorIdx(const char *token) {
    for (int i = 0; i < kNumOps; ++i)
        if (strcmp(kOps[i].token, token) == 0)
            return i;
    return -1;
}

int CDCParser::GetOperGroupIdx(int index) { return (index >= 0 && index < kNumOps) ? kOps[index].group : -1; }

// An index outside 0..10, such as the -1 that GetOperGroupIdx returns for an unknown operator, is
// answered with 1 (push).
int CDCParser::CheckPrecedence(int top, int incoming) {
    if (top < 0 || top > 10 || incoming < 0 || incoming > 10)
        return 1;
    return kPrecedence[top][incoming];
}

int CDCParser::IsAlphaOperator(const char *token) { return GetOperGroupIdx(GetOperatorIdx(token)) == 9; }

int CDCParser::IsDefinedConstant(const char *token) {
    for (const DefConst &c : kConstants)
        if (strcmp(c.name, token) == 0)
            return 1;
    return 0;
}

// "+" and "-" qualify by text alone, so they are prefix operators whenever an operand is expected.
int CDCParser::IsUniOperator(const char *token) {
    return strcmp(token, "-") == 0 || strcmp(token, "+") == 0 || strcmp(token, "!") == 0 || IsAlphaOperator(token);
}

int CDCParser::IsBiOperator(const char *token) {
    const int idx = GetOperatorIdx(token);
    // ")" and "$" count as binary here, so in operator position they enter the precedence loop,
    // which matches or flushes the stack.
    return idx >= 0 && kOps[idx].group != 9 && idx != kNeg && idx != kNot && idx != kOpen;
}

int CDCParser::SetOperatorEnum(const char *token) {
    const int idx = GetOperatorIdx(token);
    return idx >= 0 ? kOps[idx].code : 0;
}

// A token longer than DC_TOKEN_LEN (16) characters is reported and rejected rather than cut.
int CDCParser::SetToken(size_t start, size_t length) {
    if (length > DC_TOKEN_LEN) {
        Report(FormatString(msg("TEXT_TOKEN_LENGTH_OVER"), firstId(Item), DC_TOKEN_LEN));
        return 0;
    }
    memcpy(Token, Work.data() + start, length);
    Token[length] = '\0';
    return 1;
}

// Returns 1 and the length for a number, 0 when the text is not a number, and -1 after reporting a
// bad exponent. A sign is taken only where an operand is expected and a digit follows, so "-3" is
// one token there but "a-3" splits into a, -, 3. At most one dot, before any exponent: "1.5.2"
// stops after "1.5" and ".2" then fails as an unknown token.
int CDCParser::IsNumericToken(bool operand, size_t *length) {
    size_t i = ScanPos;
    if (operand && (Work[i] == '+' || Work[i] == '-') && isDigit(Work[i + 1]))
        ++i;
    if (!isDigit(Work[i]))
        return 0;
    bool dot = false, exponent = false;
    int expDigits = 0;
    for (;;) {
        const char c = Work[i];
        if (isDigit(c)) {
            // The exponent takes at most two digits: "1e05" passes, "1e100" is reported.
            if (exponent && ++expDigits > 2) {
                Report(FormatString(msg("TEXT_MAX_EXP_DIGITS"), firstId(Item)));
                return -1;
            }
            ++i;
        } else if (c == '.' && !dot && !exponent) {
            dot = true;
            ++i;
        } else if ((c == 'e' || c == 'E') && !exponent) {
            exponent = true;
            ++i;
            if (Work[i] == '+' || Work[i] == '-')
                ++i;
        } else {
            break;
        }
    }
    // An exponent with no digits, as in "1e" or "1e+", is an error.
    if (exponent && expDigits == 0) {
        Report(FormatString(msg("TEXT_NO_EXP_DIGITS"), firstId(Item)));
        return -1;
    }
    *length = i - ScanPos;
    return 1;
}

int CDCParser::IsSymbolToken(size_t *length) {
    // Reading one past the current character is within bounds, because Work always ends with the
    // '$' marker.
    const char c = Work[ScanPos], n = Work[ScanPos + 1];
    if (strchr("+-*/%^()$", c) != nullptr) {
        *length = 1;
        return 1;
    }
    // "==", "&&" and "||" must be doubled; a lone "=", "&" or "|" falls through to the
    // unknown-token report.
    if ((c == '=' || c == '&' || c == '|') && n == c) {
        *length = 2;
        return 1;
    }
    if (c == '!' || c == '>' || c == '<') {
        *length = n == '=' ? 2 : 1;
        return 1;
    }
    return 0;
}

// Reads the next token into Token and TokenKind; 0 after its report.
int CDCParser::GetNextToken(bool operand) {
    // Running off the end means the '$' marker was already consumed without the stack being
    // flushed, so it is reported as a syntax error.
    SkipWhiteSpace();
    const size_t start = ScanPos;
    const char c = start < Work.size() ? Work[start] : '\0';
    size_t length = 0;
    if (c == '\0') {
        SyntaxErrorMsg();
        return 0;
    }
    if (IsAlphaTokenStart(c)) {
        length = 1;
        while (!IsAlphaTokenEnd(Work[start + length]))
            ++length;
        ScanPos = start + length;
        if (!SetToken(start, length))
            return 0;
        // A function name must be followed by "(", with spaces allowed between, so "sin (x)"
        // passes and "sin x" is reported.
        if (IsAlphaOperator(Token)) {
            SkipWhiteSpace();
            if (Work[ScanPos] != '(') {
                Report(FormatString(msg("TEXT_INVALID_ARGUEMENT"), firstId(Item), Token));
                return 0;
            }
            TokenKind = DC_OPERATOR;
        } else {
            // Any other name is taken as a channel name; TypeCheckExpr validates and resolves it
            // later.
            TokenKind = IsDefinedConstant(Token) ? DC_CONSTANT : DC_CHAN_UNKNOWN;
        }
    } else {
        const int number = IsNumericToken(operand, &length);
        if (number < 0)
            return 0;
        if (number > 0) {
            ScanPos = start + length;
            if (!SetToken(start, length))
                return 0;
            // Counted at scan time; every number token reaching the postfix list is one float
            // slot.
            ++NumFloats;
            TokenKind = DC_NUMBER;
        } else if (IsSymbolToken(&length)) {
            ScanPos = start + length;
            if (!SetToken(start, length))
                return 0;
            TokenKind = DC_OPERATOR;
        } else {
            Report(FormatString(msg("TEXT_UNKNOWN_TOKEN"), firstId(Item), c));
            return 0;
        }
    }
    Debug(Token, "TEXT_DC_DEBUG_TOKEN");
    return 1;
}

// Returns 0 when the token is no constant; ParseInFixExpr then stops without a report of its own.
int CDCParser::XlatDefConstToken() {
    for (const DefConst &c : kConstants) {
        if (strcmp(c.name, Token) != 0)
            continue;
        if (strlen(c.value) > DC_TOKEN_LEN) {
            Report(FormatString(msg("TEXT_INTERNAL_ERROR"), firstId(Item), c.name, DC_TOKEN_LEN));
            return 0;
        }
        snprintf(Token, sizeof Token, "%s", c.value);
        TokenKind = DC_NUMBER;
        ++NumFloats;
        return 1;
    }
    return 0;
}

int CDCParser::StackPush(int index) {
    // One of the DC_STACK_SIZE slots always holds the kEnd marker pushed at the start.
    if (OpTop + 1 >= DC_STACK_SIZE) {
        Report(FormatString(msg("TEXT_TOO_MANY_OPERATORS"), firstId(Item)));
        return 0;
    }
    OpStack[++OpTop] = index;
    return 1;
}

// Returns -1 on an empty stack.
int CDCParser::StackPop() { return OpTop >= 0 ? OpStack[OpTop--] : -1; }

// Appends the text and a blank. TokenTexts keeps a pointer to the token's start inside PostFix;
// TypeCheckExpr later turns the blanks into terminators so each pointer becomes its own string.
int CDCParser::PutTokenNext(const char *text, int kind) {
    if (NumTokens >= DC_MAX_TOKENS) {
        Report(FormatString(msg("TEXT_TOO_MANY_TOKENS"), firstId(Item), DC_MAX_TOKENS));
        return 0;
    }
    const size_t used = strlen(PostFix);
    const size_t len = strlen(text);
    // Returns 0 without a report when the text or the buffer space is too long.
    if (len > DC_TOKEN_LEN || used + len + 2 > sizeof PostFix)
        return 0;
    memcpy(PostFix + used, text, len);
    PostFix[used + len] = ' ';
    PostFix[used + len + 1] = '\0';
    TokenTexts[NumTokens] = PostFix + used;
    TokenTypes[NumTokens] = kind;
    ++NumTokens;
    return 1;
}

void CDCParser::SyntaxErrorMsg() {
    // Shows the text consumed so far, without the end marker. For "a +" the scan reaches "$" while
    // an operand is expected, and the message shows "a +".
    std::string shown = Work.substr(0, ScanPos < Work.size() ? ScanPos : Work.size());
    if (!shown.empty() && shown.back() == '$')
        shown.pop_back();
    Report(FormatString(msg("TEXT_SYNTAX_ERROR"), firstId(Item), shown.c_str()));
}

// Worked trace for "a+b*2". "+" meets "$" (group 0, value 1) and is pushed. "*" meets "+" (row 3,
// column 2, value 1) and is pushed over it. The final "$" then pops "*" and "+" (value -1), and
// finally kEnd (value 0). PostFix becomes "a b 2 * + ".
int CDCParser::ParseInFixExpr() {
    // '$' is the end marker, so the source text may not contain it.
    if (strchr(Expr, '$') != nullptr) {
        Report(FormatString(msg("TEXT_PARSING_ERROR"), firstId(Item)));
        return 0;
    }
    Work = std::string(Expr) + "$";
    PostFix[0] = '\0';
    NumTokens = 0;
    NumFloats = 0;
    ScanPos = 0;
    // OpStack points into this local array only while this call runs.
    int stack[DC_STACK_SIZE];
    OpStack = stack;
    OpTop = -1;
    // kEnd at the bottom lets the closing "$" flush every pending operator and end the loop.
    StackPush(kEnd);
    // operand is true while an operand or a prefix operator is expected, and false while a binary
    // operator, ")" or "$" is expected.
    bool operand = true, needToken = true;
    int result = 0;
    while (OpTop >= 0) {
        if (needToken && !GetNextToken(operand))
            break;
        needToken = true;
        if (operand) {
            if (TokenKind == DC_CONSTANT && !XlatDefConstToken())
                break;
            if (TokenKind == DC_CHAN_UNKNOWN || TokenKind == DC_NUMBER) {
                if (!PutTokenNext(Token, TokenKind))
                    break;
                operand = false;
                continue;
            }
            // A prefix "+" is dropped, so "+a" compiles as "a".
            if (strcmp(Token, "+") == 0)
                continue;
            int idx = -1;
            // A prefix "-" becomes "_-", so it stays distinct from binary minus in the postfix
            // list.
            if (strcmp(Token, "-") == 0)
                idx = kNeg;
            else if (strcmp(Token, "(") == 0 || (TokenKind == DC_OPERATOR && IsUniOperator(Token)))
                idx = GetOperatorIdx(Token);
            if (idx < 0) {
                SyntaxErrorMsg();
                break;
            }
            if (!StackPush(idx))
                break;
            continue;
        }
        if (TokenKind != DC_OPERATOR || !IsBiOperator(Token)) {
            SyntaxErrorMsg();
            break;
        }
        const int incoming = GetOperatorIdx(Token);
        bool failed = false, done = false;
        for (;;) {
            const int top = OpStack[OpTop];
            const int p = CheckPrecedence(GetOperGroupIdx(top), GetOperGroupIdx(incoming));
            // A matched pair leaves operand false, so "(a)" must be followed by an operator, ")"
            // or the end.
            if (p == 0 && top == kOpen) {
                StackPop();
                break; // a matched pair: a new token, still an operator
            }
            if (p == 1) {
                // ")" could only be pushed if no "(" is open, as in "a)", which is reported.
                if (incoming == kClose) {
                    Report(FormatString(msg("TEXT_PARSER_TOO_MANY_PARENS"), firstId(Item)));
                    failed = true;
                } else if (!StackPush(incoming)) {
                    failed = true;
                } else {
                    operand = true;
                }
                break;
            }
            // "$" meeting an open "(", as in "(a", means the parenthesis was never closed.
            if (p == -1 && top == kOpen) {
                Report(FormatString(msg("TEXT_DESKCALC_TOO_MANY_PAREN"), firstId(Item)));
                failed = true;
                break;
            }
            StackPop();
            if (top == kEnd) {
                done = true;
                break;
            }
            // Popped operators go out as unary or binary by kind, which TypeCheckExpr uses to
            // decide how many types to pop.
            if (!PutTokenNext(kOps[top].token, IsBiOperator(kOps[top].token) ? DC_BINARY : DC_UNARY)) {
                failed = true;
                break;
            }
        }
        if (failed)
            break;
        if (done) {
            result = 1;
            break;
        }
    }
    // The stack array is local, so the pointer is cleared before returning.
    OpStack = nullptr;
    OpTop = -1;
    if (result)
        Debug(PostFix, "TEXT_DEBUG_POSTFIX_STRING");
    return result;
}

void CDCParser::TokenTypeStackPush(int type) {
    // MaxTypeDepth keeps the highest index ever used, so MaxTypeDepth + 1 is the evaluation stack
    // size needed.
    TypeStack[++TypeTop] = type;
    if (TypeTop > MaxTypeDepth)
        MaxTypeDepth = TypeTop;
}

int CDCParser::TokenTypeStackPop() { return TypeTop >= 0 ? TypeStack[TypeTop--] : -1; }

// Takes the operand's type and returns the result type (2 float, 3 logical), or 0 for a conflict.
// Type 1, an unresolved channel, is accepted by every rule. "_-" and the functions need a numeric
// operand, "!" a logical one, and "float" turns a logical into a float.
int CDCParser::IsValidUniOperType(const char *op, int t) {
    if (strcmp(op, "_-") == 0)
        return in(t, {1, 2}) ? 2 : 0;
    if (strcmp(op, "!") == 0)
        return in(t, {1, 3}) ? 3 : 0;
    if (strcmp(op, "float") == 0)
        return in(t, {1, 3, 12}) ? 2 : 0;
    if (IsAlphaOperator(op))
        return in(t, {1, 2, 11}) ? 2 : 0;
    return 0;
}

// Arithmetic and "^" (groups 2, 3, 10) take numeric operands and give a float. Comparisons (7, 8)
// take numeric operands and give a logical. "&&" and "||" (5, 6) take logical operands and give a
// logical.
int CDCParser::IsValidBinOperType(const char *op, int l, int r) {
    const int group = GetOperGroupIdx(GetOperatorIdx(op));
    if (group == 2 || group == 3 || group == 10)
        return in(l, {1, 2, 11}) && in(r, {1, 2, 11}) ? 2 : 0;
    if (group == 7 || group == 8)
        return in(l, {1, 2, 11}) && in(r, {1, 2, 11}) ? 3 : 0;
    if (group == 5 || group == 6)
        return in(l, {1, 3, 12}) && in(r, {1, 3, 12}) ? 3 : 0;
    return 0;
}

// The message check comes first, then the logical check. A failed logical lookup leaves the name
// unknown (1). Otherwise the data type code picks the kind, and codes not listed give
// DC_CHAN_UNSUPPORTED (0), which no operator accepts.
int CDCParser::SetVarTokenType(const char *name) {
    int32_t flag = 0;
    if (GetChanIsMessage(name, Shared, &flag) && flag)
        return DC_CHAN_MESSAGE;
    flag = 0;
    if (!GetChanIsLogical(name, Shared, &flag))
        return DC_CHAN_UNKNOWN;
    if (flag)
        return DC_CHAN_LOGICAL;
    int32_t type = 0;
    GetChanDataType(name, Shared, &type);
    switch (type) {
    case 32: return DC_CHAN_FLOAT;
    case 776: return DC_CHAN_INT8;
    case 784: return DC_CHAN_INT16;
    case 800: return DC_CHAN_INT32;
    case 264: return DC_CHAN_UINT8;
    case 272: return DC_CHAN_UINT16;
    case 288: return DC_CHAN_UINT32;
    default: return DC_CHAN_UNSUPPORTED;
    }
}

// Worked trace for "a > 2 && !b", with a a float channel and b a logical one. Postfix "a 2 > b !
// &&" pushes 2 and 11. ">" gives 3. b pushes 3, "!" gives 3, and "&&" takes 3 and 3 and gives 3.
// The result is logical, and the deepest index is 2.
int CDCParser::TypeCheckExpr() {
    // Each blank written by PutTokenNext becomes a terminator, making every TokenTexts entry a
    // separate string.
    for (char *p = PostFix; *p; ++p)
        if (*p == ' ')
            *p = '\0';
    if (DebugMode && Window != nullptr) {
        std::string lines;
        for (int i = 0; i < NumTokens; ++i)
            lines += fmt("%s %d\n", TokenTexts[i], TokenTypes[i]);
        Debug(lines, "TEXT_DESKCALC_DEBUG_POSTFIX");
    }
    int types[DC_MAX_TOKENS];
    TypeStack = types;
    TypeTop = -1;
    MaxTypeDepth = -1;
    NumChanTokens = 0;
    int operators = 0, last = 0, ok = 1;
    for (int i = 0; i < NumTokens && ok; ++i) {
        const char *text = TokenTexts[i];
        switch (TokenTypes[i]) {
        case DC_UNARY: {
            // An empty stack pops -1, which no rule accepts, so it is reported as a type conflict.
            const int t = IsValidUniOperType(text, TokenTypeStackPop());
            if (t == 0) {
                Report(FormatString(msg("TEXT_TYPE_CONFLICT"), firstId(Item), strcmp(text, "_-") == 0 ? "unary -" : text));
                ok = 0;
                break;
            }
            TokenTypeStackPush(last = t);
            ++operators;
            break;
        }
        case DC_BINARY: {
            const int r = TokenTypeStackPop();
            const int l = TokenTypeStackPop();
            const int t = IsValidBinOperType(text, l, r);
            if (t == 0) {
                Report(FormatString(msg("TEXT_TYPE_CONFLICT"), firstId(Item), text));
                ok = 0;
                break;
            }
            TokenTypeStackPush(last = t);
            ++operators;
            break;
        }
        case DC_CHAN_UNKNOWN: {
            ++NumChanTokens;
            if (!ValidIDName(text, 1)) {
                ok = 0;
                break;
            }
            const int kind = SetVarTokenType(text);
            // The resolved kind replaces DC_CHAN_UNKNOWN in TokenTypes; DeskCalcCompile reads
            // these kinds to build the program.
            TokenTypes[i] = kind;
            if (kind == DC_CHAN_MESSAGE) {
                Report(FormatString(msg("TEXT_PARSER_ASYNC_MSG"), firstId(Item), text));
                ok = 0;
            } else if (kind >= DC_CHAN_INT8 && kind <= DC_CHAN_UINT32) {
                Report(FormatString(msg("TEXT_PARSER_INTEGER_ARITH"), firstId(Item), text));
                ok = 0;
            } else {
                TokenTypeStackPush(kind);
            }
            break;
        }
        case DC_NUMBER: TokenTypeStackPush(DC_NUMBER); break;
        default: ok = 0; break;
        }
    }
    TypeStack = nullptr;
    TypeTop = -1;
    if (!ok)
        return 0;
    // At least one channel and one operator are required, so "2+3" and a bare "a" are both
    // rejected.
    if (NumChanTokens == 0) {
        Report(FormatString(msg("TEXT_PARSER_NO_INPUT_CHAN"), firstId(Item)));
        return 0;
    }
    if (operators == 0) {
        Report(FormatString(msg("TEXT_PARSER_NO_OPERATOR"), firstId(Item)));
        return 0;
    }
    // last is the type pushed by the last operator in postfix order, which is the operator that
    // ends the list.
    IsLogicalExpr = (last == 3 || last == 12) ? 1 : 0;
    Debug(msg(IsLogicalExpr ? "TEXT_DEBUG_BOOL" : "TEXT_DEBUG_FLOAT"), "TEXT_CAP_DCDEBUG");
    return 1;
}
