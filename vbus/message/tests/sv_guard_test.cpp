// The check of the expressions a peer sends: what is refused before it reaches the
// matcher, and that ordinary task expressions still compile and match.
#include "vbus/sv_guard.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <string>

namespace {

TEST(PeerExpression, BackReferencesOverlongAndHugeRepeatsAreRefused)
{
    struct Case {
        std::string pattern;
        int refused;
    } cases[] = {
        {"iterator", 0},
        {"^Handler for HTTP request \"pf(test|info)\"", 0},
        {"[[:alpha:]]+ [0-9]{1,5}", 0},
        {"[\\1]x", 0},                 // a backslash inside a bracket is a member
        {"a{2}b{3,4}", 0},
        {"(a)\\1", 1},
        {"^(.*)\\9$", 1},
        {std::string(E_SV_PEER_RE_MAX, 'a'), 0},
        {std::string(E_SV_PEER_RE_MAX + 1, 'a'), 1},
        {"a{33}", 1},
        {"a{1,1000}", 1},
        {"(a{32}){32}{32}", 1},        // counts multiply
        {"a{1,x}", 1},
        {"a+b+(c+)+", 0},
        {"a" + std::string(30, '+'), 1},                       // each "+" doubles the compiled form
        {"((((((((((a+)+)+)+)+)+)+)+)+)+)+", 1},
        {"((a{32}){32})+", 1},
        {"a*b?c+d{2}(e?)*", 0},
        {"a??", 1},                    // a repeat of a repeat
        {"a*+", 1},
        {"a{2}*", 1},
        {"!" + std::string(66, '?') + "+++++", 1},             // compiles for minutes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(e_sv_peer_re_refused(c.pattern.c_str()), c.refused);
        regex_t re;
        int rc = e_sv_peer_regcomp(&re, c.pattern.c_str());
        if (c.refused) {
            EXPECT_EQ(rc, REG_BADPAT);
        } else {
            EXPECT_EQ(rc, 0);
            if (rc == 0)
                regfree(&re);
        }
    }
    regex_t re;
    ASSERT_EQ(e_sv_peer_regcomp(&re, "iter[a-z]+or"), 0);
    EXPECT_EQ(regexec(&re, "Directory traversal iterator for \"/hd\"", 0, nullptr, 0), 0);
    regfree(&re);
}

} // namespace
