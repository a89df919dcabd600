// The calculator compiler on its own: postfix lists, kinds, device codes, counts, the
// operand stack depth and the message of each refusal.
#include "dcparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgtable.h"
#include "qemlabels.h"
#include "qemrecent.h"

namespace {

// This collects every text shown to the user through recordNotice, and SetUp clears it for each
// test.
std::vector<std::string> g_notices;
// A null text is recorded as an empty string, so the count of notices still grows.
int recordNotice(HWND, const char *text, const char *, UINT) {
    g_notices.push_back(text != nullptr ? text : "");
    return 1;
}

struct Chan {
    const char *id;
    int32_t type, logical, message;
};
// The tests rely on these rows: ChannelKindsFollowTheSetup expects kinds 2, 3, 5, 7 and 40 for
// "a", "L", "I16", "U8" and "MSG".
const Chan kChans[] = {{"a", 32, 0, 0},  {"b", 32, 0, 0},     {"c", 32, 0, 0},  {"d", 32, 0, 0},
                       {"x", 32, 0, 0},  {"y", 32, 0, 0},     {"L", 264, 1, 0}, {"I16", 784, 0, 0},
                       {"MSG", 32, 0, 1}, {"U8", 264, 0, 0}};

class DCParser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The message files are loaded once for the whole suite, so refusals log text that
        // contains their message keys.
        ASSERT_EQ(TAPI_Unix_LoadStringTable(QEMMSUTL_MESSAGE_FILE), 1);
        ASSERT_EQ(TAPI_Unix_LoadStringTable(QEMMSSFT_MESSAGE_FILE), 1);
        SetUserNotifyProc(recordNotice);
    }

    // gtest builds a new fixture for every test, so ptrs_ and nodes_ start empty before push_back.
    // The vectors own the arrays that g_ points into, so they must outlive every parser made in
    // the test.
    void SetUp() override {
        g_notices.clear();
        memset(&g_, 0, sizeof g_);
        chans_.resize(sizeof kChans / sizeof kChans[0]);
        ids_.resize(chans_.size());
        for (size_t i = 0; i < chans_.size(); ++i) {
            _genchan &rec = chans_[i];
            rec.NumIDs = 1;
            rec.ChanDataType = kChans[i].type;
            rec.IsLogical = kChans[i].logical;
            rec.IsMessage = kChans[i].message;
            rec.SampleRate = 100;
        }
        // Addresses are taken only after chans_ has reached its final size, since a later resize
        // would move the records.
        for (size_t i = 0; i < chans_.size(); ++i) {
            ids_[i] = const_cast<char *>(kChans[i].id);
            chans_[i].IDs = &ids_[i];
            ptrs_.push_back(&chans_[i]);
            nodes_.push_back(chans_[i].NodeName);
        }
        g_.NumChan = static_cast<int32_t>(chans_.size());
        g_.ChanItems = ptrs_.data();
        g_.ChanIDs = ids_.data();
        g_.ChanNodeAddrs = nodes_.data();
        // The log goes to an in-memory stream, so tests can compare what the parser wrote.
        log_ = open_memstream(&logBuf_, &logSize_);
        g_.LogFile = log_;
        item_.Shared = &g_;
        // The item's ID "Calc" and its section "SoftItem_3" are the strings the refusal tests look
        // for in the log.
        item_.NumIDs = 1;
        item_.IDs = &name_;
        item_.Section = section_;
    }

    void TearDown() override {
        fclose(log_);
        free(logBuf_);
    }

    std::string log() {
        // open_memstream updates logBuf_ and logSize_ only on flush or close, so the flush comes
        // before they are read.
        fflush(log_);
        return std::string(logBuf_ != nullptr ? logBuf_ : "", logSize_);
    }

    static std::string postfix(const CDCParser &p) {
        std::string out;
        for (int i = 0; i < p.NumTokens; ++i) {
            if (i > 0)
                out += ' ';
            out += p.TokenTexts[i];
        }
        return out;
    }

    TSharedGlobal g_;
    std::vector<_genchan> chans_;
    std::vector<char *> ids_;
    std::vector<_genchan *> ptrs_;
    std::vector<char *> nodes_;
    FILE *log_ = nullptr;
    char *logBuf_ = nullptr;
    size_t logSize_ = 0;
    _gensoft item_{};
    char name_buf_[13] = "Calc";
    char *name_ = name_buf_;
    char section_[16] = "SoftItem_3";
};

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// n operands give 2n−1 tokens: chain(32) gives 63 tokens and passes, a leading unary minus brings
// it to 64, and chain(33) gives 65 and is refused.
std::string chain(int operands) {
    std::string out = "x";
    for (int i = 1; i < operands; ++i)
        out += "+x";
    return out;
}

TEST_F(DCParser, CompilesByPrecedence) {
    struct Case {
        std::string expr, postfix;
        std::vector<int> kinds; // after the type check; empty: not compared
        int floats, depth, logical;
    };
    // Several cases pin down the rules: a literal after an operator, as in "a * -2", folds into
    // one constant; unary minus binds before '^'; '^' groups from the left; the '-' in "2e5-3"
    // ends the number; PI becomes a literal; an unknown name gets kind 1; and 62 nested
    // parentheses still pass.
    const Case cases[] = {
        {"a + b * c", "a b c * +", {2, 2, 2, 22, 22}, 0, 2, 0},
        {"(a + b) * c", "a b + c *", {}, 0, 1, 0},
        {"sin(a) + 1", "a sin 1 +", {2, 21, 11, 22}, 1, 1, 0},
        {"-a + b", "a _- b +", {2, 21, 2, 22}, 0, 1, 0},
        {"a * -2", "a -2 *", {2, 11, 22}, 1, 1, 0},
        {"-x ^ 2", "x _- 2 ^", {}, 1, 1, 0},
        {"a ^ b ^ c", "a b ^ c ^", {}, 0, 1, 0},
        {"x > 1 && y < 2", "x 1 > y 2 < &&", {}, 2, 2, 1},
        {"float(x > 1) * 3", "x 1 > float 3 *", {}, 2, 1, 0},
        {"!L", "L !", {3, 21}, 0, 0, 1},
        {"!Nowhere", "Nowhere !", {1, 21}, 0, 0, 1},
        {"1e5 * x", "1e5 x *", {}, 1, 1, 0},
        {"x * 2e5-3", "x 2e5 * 3 -", {}, 2, 1, 0},
        {"x * PI", "x 3.14159265 *", {2, 11, 22}, 1, 1, 0},
        {"a + b", "a b +", {}, 0, 1, 0},
        {"a + (b * (c - d))", "a b c d - * +", {}, 0, 3, 0},
        {"a\r\n+ b", "a b +", {}, 0, 1, 0},
        {"a % b == c && (d <= x) && y >= a", "a b % c == d x <= && y a >= &&", {}, 0, 2, 1},
        {"a / b != c", "a b / c !=", {}, 0, 1, 1},
        {"L || L && !L", "L L L ! && ||", {}, 0, 2, 1},
        {chain(32), "", {}, 0, 1, 0},
        {std::string("-").append(chain(32)), "", {}, 0, 1, 0},
        {repeat("(", 62) + "x + 1" + repeat(")", 62), "x 1 +", {}, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        CDCParser p(nullptr, &item_, c.expr.c_str());
        // The log is printed on failure to show why parsing stopped.
        ASSERT_EQ(p.ParseInFixExpr(), 1) << log();
        ASSERT_EQ(p.TypeCheckExpr(), 1) << log();
        if (!c.postfix.empty()) {
            EXPECT_EQ(postfix(p), c.postfix);
        }
        if (!c.kinds.empty()) {
            EXPECT_EQ(std::vector<int>(p.TokenTypes, p.TokenTypes + p.NumTokens), c.kinds);
        }
        EXPECT_EQ(p.NumFloats, c.floats);
        EXPECT_EQ(p.MaxTypeDepth, c.depth);
        EXPECT_EQ(p.IsLogicalExpr, c.logical);
        EXPECT_LE(p.NumTokens, DC_MAX_TOKENS);
        // A successful compile writes nothing to the log.
        EXPECT_EQ(log(), "");
    }
}

TEST_F(DCParser, DeviceCodesOfTheOperators) {
    struct Case {
        const char *token;
        int code;
    };
    // The lookup is case-sensitive ("Sin" gives 0), and brackets and unknown symbols also give 0.
    const Case cases[] = {{"_-", 1},   {"!", 2},     {"abs", 3},   {"sqrt", 4},  {"sin", 5},   {"cos", 6},
                          {"log", 7},  {"log10", 8}, {"exp", 9},   {"sgn", 10},  {"float", 11}, {"+", 12},
                          {"-", 13},   {"*", 14},    {"/", 15},    {"^", 16},    {">", 17},    {"<", 18},
                          {">=", 19},  {"<=", 20},   {"==", 21},   {"!=", 22},   {"&&", 23},   {"||", 24},
                          {"tan", 25}, {"asin", 26}, {"acos", 27}, {"atan", 28}, {"%", 29},    {"floor", 30},
                          {"ceil", 31}, {"round", 32}, {"(", 0},   {"$", 0},     {"Sin", 0},   {"=", 0}};
    // An empty expression is enough here, because only the lookup helpers are called.
    CDCParser p(nullptr, &item_, "");
    for (const Case &c : cases)
        EXPECT_EQ(p.SetOperatorEnum(c.token), c.code) << c.token;
}

TEST_F(DCParser, ChannelKindsFollowTheSetup) {
    CDCParser p(nullptr, &item_, "");
    EXPECT_EQ(p.SetVarTokenType("a"), 2);
    EXPECT_EQ(p.SetVarTokenType("L"), 3);
    EXPECT_EQ(p.SetVarTokenType("I16"), 5);
    EXPECT_EQ(p.SetVarTokenType("U8"), 7);
    EXPECT_EQ(p.SetVarTokenType("MSG"), 40);
    EXPECT_EQ(p.SetVarTokenType("Nowhere"), 1);
}

TEST_F(DCParser, RefusalsNameTheirMessage) {
    struct Case {
        std::string expr, key;
        std::string detail; // a part of the logged text, when it matters
    };
    // Limits appear as pairs: 17-character names and numbers exceed the 16-character token limit,
    // and 63 nested parentheses are refused although 62 pass. "- 5" is refused while "a * -2"
    // folds, because a unary minus that has not become part of a literal cannot take a constant.
    const Case cases[] = {
        {"x", "TEXT_PARSER_NO_OPERATOR", ""},
        {"+x", "TEXT_PARSER_NO_OPERATOR", ""},
        {"2 + 3", "TEXT_PARSER_NO_INPUT_CHAN", ""},
        {"sin x", "TEXT_INVALID_ARGUEMENT", "Invalid argument for 'sin'!"},
        {"x = 1", "TEXT_UNKNOWN_TOKEN", "Unknown token '=' found!"},
        {"x & y", "TEXT_UNKNOWN_TOKEN", "Unknown token '&' found!"},
        {"((x)", "TEXT_DESKCALC_TOO_MANY_PAREN", ""},
        {"x)", "TEXT_PARSER_TOO_MANY_PARENS", ""},
        {"x * 1e", "TEXT_NO_EXP_DIGITS", ""},
        {"x * 1e100", "TEXT_MAX_EXP_DIGITS", ""},
        {"x * .5", "TEXT_UNKNOWN_TOKEN", "'.'"},
        {"- 5 + x", "TEXT_TYPE_CONFLICT", "Illegal operand of 'unary -' operator!"},
        {"-(5) + x", "TEXT_TYPE_CONFLICT", "'unary -'"},
        {"- PI + x", "TEXT_TYPE_CONFLICT", "'unary -'"},
        {"!x", "TEXT_TYPE_CONFLICT", "'!'"},
        {"L + 1", "TEXT_TYPE_CONFLICT", "'+'"},
        {"x && L", "TEXT_TYPE_CONFLICT", "'&&'"},
        {"float(x)", "TEXT_TYPE_CONFLICT", "'float'"},
        {"sin(L)", "TEXT_TYPE_CONFLICT", "'sin'"},
        {"I16 + 1", "TEXT_PARSER_INTEGER_ARITH", "<I16>"},
        {"MSG + 1", "TEXT_PARSER_ASYNC_MSG", "<MSG>"},
        {"x $ y", "TEXT_PARSING_ERROR", ""},
        {"abcdefghijklmnopq + 1", "TEXT_TOKEN_LENGTH_OVER", "exceeds 16 chars"},
        {"x * 12345678901234567", "TEXT_TOKEN_LENGTH_OVER", ""},
        {chain(33), "TEXT_TOO_MANY_TOKENS", "more than 64"},
        {repeat("(", 63) + "x + 1" + repeat(")", 63), "TEXT_TOO_MANY_OPERATORS", ""},
        {"x + * y", "TEXT_SYNTAX_ERROR", "Syntax Error:\n\nx + *?"},
        {"x +", "TEXT_SYNTAX_ERROR", "Syntax Error:\n\nx +?"},
        {"", "TEXT_SYNTAX_ERROR", ""},
        {"x y", "TEXT_SYNTAX_ERROR", "\n\nx y?"},
        {"x (y)", "TEXT_SYNTAX_ERROR", ""},
        {"x\x01", "TEXT_UNKNOWN_TOKEN", ""},
        {"x * \xff", "TEXT_UNKNOWN_TOKEN", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        // A fresh log for each case lets the single-report check see only this case's output.
        fclose(log_);
        free(logBuf_);
        logBuf_ = nullptr;
        log_ = open_memstream(&logBuf_, &logSize_);
        g_.LogFile = log_;
        CDCParser p(nullptr, &item_, c.expr.c_str());
        // && stops early, so the type check runs only after a successful parse.
        const int ok = p.ParseInFixExpr() && p.TypeCheckExpr();
        EXPECT_EQ(ok, 0);
        const std::string text = log();
        EXPECT_NE(text.find("[SoftItem_3] [InFixExpr] <[[" + c.key + "]]>"), std::string::npos) << text;
        EXPECT_NE(text.find("<Calc>"), std::string::npos) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        // One report per refusal.
        EXPECT_EQ(text.find("*** Error", text.find("*** Error") + 1), std::string::npos) << text;
        EXPECT_LE(p.NumTokens, DC_MAX_TOKENS);
    }
}

TEST_F(DCParser, NamesRefusedByTheIdRulesReportThemselves) {
    // 13 to 16 characters pass the token length; the ID rules refuse them to the user.
    CDCParser p(nullptr, &item_, "abcdefghijklm + 1");
    // Parsing succeeds here, and the refusal comes from the type check.
    ASSERT_EQ(p.ParseInFixExpr(), 1);
    EXPECT_EQ(p.TypeCheckExpr(), 0);
    EXPECT_EQ(log(), "");
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_NE(g_notices[0].find("abcdefghijklm"), std::string::npos);
}

TEST_F(DCParser, WithAWindowTheFaultIsShown) {
    // With a window the fault is shown to the user instead of being logged.
    CDCParser p(reinterpret_cast<HWND>(1), &item_, "x = 1");
    EXPECT_EQ(p.ParseInFixExpr(), 0);
    EXPECT_EQ(log(), "");
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_NE(g_notices[0].find("TEXT_UNKNOWN_TOKEN"), std::string::npos);
}

TEST_F(DCParser, DebugModeShowsTokensPostfixAndType) {
    g_.DebugFlag = 1;
    CDCParser p(reinterpret_cast<HWND>(1), &item_, "a + 1");
    ASSERT_EQ(p.ParseInFixExpr(), 1);
    ASSERT_EQ(p.TypeCheckExpr(), 1);
    // Three tokens, the end marker, the postfix text, the arrays and the type.
    ASSERT_EQ(g_notices.size(), 7u);
    EXPECT_EQ(g_notices[0], "a");
    // The postfix notice has a trailing space after each token.
    EXPECT_EQ(g_notices[4], "a 1 + ");
    EXPECT_EQ(g_notices[5], "a 1\n1 11\n+ 22\n"); // kinds before the check: a name found nowhere yet
    EXPECT_EQ(g_notices[6], "<[[TEXT_DEBUG_FLOAT]]>It's a float!");
    g_notices.clear();
    // Without a window, debug mode shows nothing.
    CDCParser quiet(nullptr, &item_, "a + 1");
    EXPECT_EQ(quiet.ParseInFixExpr(), 1);
    EXPECT_TRUE(g_notices.empty());
}

} // namespace
