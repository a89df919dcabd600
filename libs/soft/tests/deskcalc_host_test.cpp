// The desk calculator channel through the host: compile at load, the program lines,
// line breaks in the stored text, the listing and the checks before a test.
#include "soft_fixture.h"

namespace {

using namespace softtest;

class DeskCalc : public SoftFixture {
protected:
    // Only F1 is listed as an input; loading takes the input list from the expression, as the F2
    // check below shows.
    _gensoft *calc(const std::string &expr, const char *id = "Calc") {
        return load(std::string("Prefix=DESKCALC\nNumIDs=1\nID_1=") + id + "\nInputChs=1\nInputCh_1=F1\nInFixExpr=" +
                    expr + "\n");
    }
    static _deskcalc *block(_gensoft *s) { return static_cast<_deskcalc *>(s->Parms); }
};

TEST_F(DeskCalc, WorkedExampleIsByteExact) {
    _gensoft *s = calc("F1 * 2 + F2");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NumInputChs, 2);
    EXPECT_STREQ(s->InputChIDs[0], "F1");
    EXPECT_STREQ(s->InputChIDs[1], "F2");
    EXPECT_EQ(s->ChanDataType, 32);
    EXPECT_EQ(block(s)->StackSize, 2);
    int r = 0;
    // The tokens of "F1 * 2 + F2" produce one float constant, five tokens and a stack of two, and
    // each line is compared byte for byte.
    EXPECT_EQ(batch(s, &r), "PROF_set %ch_Calc NumFloats 1\n"
                            "PROF_set %ch_Calc float.0        2\n"
                            "PROF_set %ch_Calc NumTokens 5\n"
                            "PROF_set %ch_Calc StackSize 2\n"
                            "PROF_set %ch_Calc tokenTypeStr \"CLUCU\"\n"
                            "PROF_set %ch_Calc tokenEnumStr \"AAOBM\"\n"
                            "PROF_set %ch_Calc LogicalExpr 0\n");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(logText(), "");
}

TEST_F(DeskCalc, ProgramsOfTheEdgeCases) {
    struct Case {
        std::string expr;
        std::vector<std::string> inputs;
        std::string types, values;
        int floats, stack, dataType, logical;
        std::string firstFloat;
    };
    // Inputs are listed in order of first use: "!L1 && F2 <= F1" gives L1, F2, F1. Logical results
    // give data type 264, and floats print right-aligned in eight columns, as in "       1".
    const Case cases[] = {
        {"F1 * F1 + F1", {"F1"}, "CCUCU", "AAOAM", 0, 2, 32, 0, ""},
        {"F1 * PI", {"F1"}, "CLU", "AAO", 1, 2, 32, 0, "3.1415927"},
        {"F1 > 1", {"F1"}, "CLU", "AAR", 1, 2, 264, 1, "       1"},
        {"!L1 && F2 <= F1", {"L1", "F2", "F1"}, "DUCCUU", "ACBCUX", 0, 3, 264, 1, ""},
        {"float(L1) * -0.5", {"L1"}, "DULU", "ALAO", 1, 2, 32, 0, "    -0.5"},
        {"round(F2) % 3", {"F2"}, "CULU", "AaA^", 1, 2, 32, 0, "       3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        _gensoft *s = calc(c.expr);
        ASSERT_NE(s, nullptr);
        std::vector<std::string> inputs(s->InputChIDs, s->InputChIDs + s->NumInputChs);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(s->ChanDataType, c.dataType);
        EXPECT_EQ(s->IsLogical, c.logical);
        const std::string lines = batch(s);
        EXPECT_NE(lines.find("tokenTypeStr \"" + c.types + "\"\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("tokenEnumStr \"" + c.values + "\"\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("NumFloats " + std::to_string(c.floats) + "\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("StackSize " + std::to_string(c.stack) + "\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("LogicalExpr " + std::to_string(c.logical) + "\n"), std::string::npos) << lines;
        if (!c.firstFloat.empty()) {
            EXPECT_NE(lines.find("float.0 " + c.firstFloat + "\n"), std::string::npos) << lines;
        }
    }
}

TEST_F(DeskCalc, ANameFoundNowhereGetsNoLines) {
    _gensoft *s = calc("Later * 2");
    ASSERT_NE(s, nullptr);
    // The name is compiled into three tokens, but without a source channel no program is written,
    // batch returns 0, and one notice names the channel.
    EXPECT_EQ(block(s)->NumTokens, 3);
    int r = 1;
    EXPECT_EQ(batch(s, &r), "");
    EXPECT_EQ(r, 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("<Calc> : Input channel <Later>"), std::string::npos);
}

TEST_F(DeskCalc, AFaultyExpressionStaysWithoutProgramAndFailsVerify) {
    _gensoft *s = calc("F1 = 1");
    ASSERT_NE(s, nullptr);
    // A refused expression leaves no tokens, so Verify and batch both fail later.
    EXPECT_EQ(block(s)->NumTokens, 0);
    EXPECT_NE(logText().find("[SoftItem_1] [InFixExpr] <[[TEXT_UNKNOWN_TOKEN]]>"), std::string::npos);
    EXPECT_EQ(verify(s, kWindow), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("Unknown token '=' found!"), std::string::npos);
    int r = 1;
    EXPECT_EQ(batch(s, &r), "");
    EXPECT_EQ(r, 0);

    clearLog();
    _gensoft *empty = calc("", "Empty");
    ASSERT_NE(empty, nullptr);
    // An empty expression gets its own message instead of a parser key.
    EXPECT_NE(logText().find("[InFixExpr] Desk Calculator Expression is an empty string!"), std::string::npos);
}

TEST_F(DeskCalc, VerifyFollowsTheChannelKindsAndTheNode) {
    _gensoft *s = calc("F1 + FB");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(verify(s, kWindow), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("Input channel <FB> does not originate"), std::string::npos);
    host_.clearRecords();
    _gensoft *later = calc("Later + 1", "Calc2");
    ASSERT_NE(later, nullptr);
    // An unknown name is held as kind 1 until a source appears.
    EXPECT_EQ(block(later)->TokenTypes[0], 1);
    // The channel appears: Verify refreshes its kind and the program can be written.
    _gensoft *src = load("Prefix=ENGSCALE\nNumIDs=1\nID_1=Later\nInputChs=1\nInputCh_1=I16\n");
    ASSERT_NE(src, nullptr);
    // Rates are settled first, so the new source has a rate that Verify can pass on to the
    // calculation.
    settleRates();
    EXPECT_EQ(verify(later, kWindow), 1);
    EXPECT_EQ(block(later)->TokenTypes[0], 2);
    EXPECT_NE(batch(later).find("tokenTypeStr \"CLU\""), std::string::npos);
    EXPECT_EQ(later->SampleRate, 1000.0f);
}

TEST_F(DeskCalc, InconsistentInputRatesGiveNoRate) {
    // F1 and F200 have different rates, so no common rate exists.
    _gensoft *s = calc("F1 + F200");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(setRate(s, nullptr, 1), 0);
    EXPECT_EQ(s->SampleRate, 0.0f);
    EXPECT_NE(logText().find("*** Warning"), std::string::npos);
    EXPECT_NE(logText().find("Input channels have inconsistent sample rates."), std::string::npos);
    host_.clearRecords();
    // With report 0 a window shows nothing, while report 1 shows one notice.
    EXPECT_EQ(setRate(s, kWindow, 0), 0);
    EXPECT_TRUE(host_.notices().empty());
    EXPECT_EQ(setRate(s, kWindow, 1), 0);
    EXPECT_EQ(host_.notices().size(), 1u);
}

TEST_F(DeskCalc, LineBreaksRoundTrip) {
    // In the setup text a doubled backslash stands for a line break, and it is stored as "\r\n".
    _gensoft *s = calc("F1 +\\\\F2");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(block(s)->InFixExpr, "F1 +\r\nF2");
    EXPECT_EQ(save(s), "[SoftItem_1]\nPrefix=DESKCALC\nInFixExpr=F1 +\\\\F2\n");
    EXPECT_EQ(filList(s), "    Desk Calc Expr  =\n     F1 +\n     F2\n    Is Logical Expr = No\n");
    // A lone line feed typed in a dialog is written as a whole line break and keeps the
    // character after it.
    snprintf(block(s)->InFixExpr, DESKCALC_EXPR_SIZE, "%s", "F1 +\nF2\r");
    const std::string first = save(s);
    EXPECT_EQ(first, "[SoftItem_1]\nPrefix=DESKCALC\nInFixExpr=F1 +\\\\F2\\\\\n");
    _gensoft *again = calc("F1 +\\\\F2\\\\", "Calc2");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(block(again)->InFixExpr, "F1 +\r\nF2\r\n");
    EXPECT_EQ(save(again), first);
    // A final lone backslash stays inside the field.
    const std::string full(254, ' ');
    // This is 256 characters ending in a single backslash. The stored expression must still end
    // inside DESKCALC_EXPR_SIZE.
    _gensoft *edge = calc("F1+F2" + full.substr(0, 250) + "\\", "Calc3");
    ASSERT_NE(edge, nullptr);
    EXPECT_LT(strlen(block(edge)->InFixExpr), static_cast<size_t>(DESKCALC_EXPR_SIZE));
}

TEST_F(DeskCalc, ListingAndSpecText) {
    const std::string e39 = "F1 + F2 + F1 + F2 + F1 + F2 + F1 + F2 +1";
    ASSERT_EQ(e39.size(), 40u);
    // A 39-character expression is listed on the same line as its label, while 40 characters move
    // it to its own indented line.
    _gensoft *s = calc(e39.substr(0, 38) + "1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(filList(s), "    Desk Calc Expr  = " + e39.substr(0, 38) + "1\n    Is Logical Expr = No\n");
    _gensoft *l = calc(e39, "Calc2");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(filList(l), "    Desk Calc Expr  =\n     " + e39 + "\n    Is Logical Expr = No\n");
    std::string e200 = "F1";
    while (e200.size() < 200)
        e200 += " +F1";
    e200.resize(200);
    _gensoft *big = calc(e200, "Calc3");
    ASSERT_NE(big, nullptr);
    // Spec text keeps the first 128 characters and then ",..".
    EXPECT_EQ(std::string(big->SpecText), e200.substr(0, 128) + ",..");
}

TEST_F(DeskCalc, LoadSaveLoadSaveIsStable) {
    for (const char *expr : {"F1 * 2 + F2", "F1 > 1 && L1", "sqrt(abs(F1)) / 3.5e-2", "F1\\\\+ 1"}) {
        SCOPED_TRACE(expr);
        _gensoft *s = calc(expr);
        ASSERT_NE(s, nullptr);
        const std::string first = save(s);
        // The section header line is dropped, and the remaining keys, Prefix included, are loaded
        // again.
        const std::string keys = first.substr(first.find('\n') + 1);
        _gensoft *again = load("NumIDs=1\nID_1=Calc\nInputChs=1\nInputCh_1=F1\n" + keys);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save(again), first);
        EXPECT_EQ(batch(again), batch(s));
        // Copies keep their own program.
        _gensoft copy;
        memcpy(&copy, s, sizeof copy);
        // Next is cleared so the copy carries no link copied from the original.
        copy.Next = nullptr;
        op2(s, "Copy", reinterpret_cast<intptr_t>(&copy));
        EXPECT_EQ(batch(&copy), batch(s));
        // Destroy releases the copy's own data, and the original is left intact.
        op(&copy, "Destroy");
    }
}

} // namespace
