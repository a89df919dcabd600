// Link failures turned into messages: texts, captions, types and order.
#include "link_fixture.h"

namespace linktest {
namespace messages_test {

// Uses the fixture unchanged. Only the host's recorded notices and hook calls are checked.
class Messages : public LinkTest {};

// Each communication message raises one notice with its own text, the shared caption, type 0x201
// and owner 1. An empty address drops the bracketed address and its leading space, leaving the
// sentence ending at "Vesk unit."
TEST_F(Messages, SingleMessagesAndTheirSuffix) {
    struct Case {
        void (*one)(const char *);
        const char *address;
        std::string text;
    } cases[] = {
        {NetOpenErrorMsg, "", "<[[TEXT_OPENNETERR]]>Could not open network communications with the Vesk unit <>."},
        {NetCloseErrorMsg, "10.0.0.9", "<[[TEXT_CLOSENETERR]]>Communications network close error on the Vesk unit <10.0.0.9>."},
        {CommOpenErrorMsg, "", "<[[TEXT_OPENCOMMERR]]>Could not open I/O link communications with the Vesk unit."},
        {CommReadErrorMsg, "dev", "<[[TEXT_CPREADERR]]>Communications I/O link read error on the Vesk unit <dev>."},
        {CommWriteErrorMsg, "", "<[[TEXT_CPWRTERR]]>Communications I/O link write error on the Vesk unit."},
        {CommTimeOutErrorMsg, "dev",
         "<[[TEXT_READTIMEOUT]]>Communications I/O link read queue timeout on the Vesk unit <dev>."},
    };
    for (const Case &c : cases) {
        // Cleared each round so that notices()[0] belongs to this case.
        host.clearRecords();
        c.one(c.address);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_EQ(host.notices()[0].text, c.text);
        EXPECT_EQ(host.notices()[0].caption, "<[[TEXT_CAP_COMMERR]]>QEM Communications Error");
        EXPECT_EQ(host.notices()[0].type, 0x201u);
        EXPECT_EQ(host.notices()[0].owner, 1);
    }
    struct FileCase {
        void (*one)(const char *, const char *);
        const char *address;
        std::string text;
    } files[] = {
        {CommFilOpenErrMsg, "dev", "<[[TEXT_FTPOPENERR]]>File [\\f] open / close failure on the Vesk unit <dev>."},
        {CommFilReadErrMsg, "", "<[[TEXT_FTPREADERR]]>File [\\f] read failure on the Vesk unit."},
        {CommFilWriteErrMsg, "dev", "<[[TEXT_FTPWRTERR]]>File [\\f] write failure on the Vesk unit <dev>."},
        {CommDirOpenErrMsg, "dev", "<[[TEXT_DIROPENERR]]>Directory [\\f] open failure on the Vesk unit <dev>."},
        {CommDirQueryErrMsg, "", "<[[TEXT_DIRQUERYERR]]>Directory [\\f] query failure on the Vesk unit."},
    };
    // The file and directory messages take the name first, then the address. The name "\\f"
    // appears unchanged inside the square brackets.
    for (const FileCase &c : files) {
        host.clearRecords();
        c.one("\\f", c.address);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_EQ(host.notices()[0].text, c.text);
    }
}

// Maps each status to a message key. Statuses 1 and 5 give the read error, 2 and 6 the write
// error, and 4 the timeout. Statuses 0, 3 and 7 raise nothing.
TEST_F(Messages, StatusToMessage) {
    struct Case {
        uint32_t status;
        const char *key;
    } cases[] = {{0, nullptr}, {1, "TEXT_CPREADERR"}, {2, "TEXT_CPWRTERR"}, {3, nullptr},
                 {4, "TEXT_READTIMEOUT"}, {5, "TEXT_CPREADERR"}, {6, "TEXT_CPWRTERR"}, {7, nullptr}};
    for (const Case &c : cases) {
        host.clearRecords();
        IssueCommErrorMsg(c.status, "dev");
        if (c.key == nullptr) {
            EXPECT_TRUE(host.notices().empty()) << c.status;
        } else {
            ASSERT_EQ(host.notices().size(), 1u) << c.status;
            // A position of 0 requires the text to begin with the key's marker, not merely contain
            // it.
            EXPECT_EQ(host.notices()[0].text.find(std::string("<[[") + c.key), 0u) << c.status;
        }
    }
}

// With status 5, the link waits 1000 on the stepped clock while the "Vesk Exception!" wait message
// is shown. It then reports the read error with the address set by attach(), then a help notice of
// type 0x301.
TEST_F(Messages, SortOutShowsTheWaitThenTheErrorThenTheHelp) {
    attach();
    const uint32_t waited = clock.waited();
    SortOutCommError(shared.get(), 5);
    EXPECT_EQ(clock.waited() - waited, 1000u);
    const auto &calls = host.hookCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].hook, "InitKIVWaitMsg");
    EXPECT_EQ(calls[0].text, "<[[TEXT_MISTFAULT]]>Vesk Exception!");
    EXPECT_EQ(calls[1].hook, "ExitKIVWaitMsg");
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].text,
              "<[[TEXT_CPREADERR]]>Communications I/O link read error on the Vesk unit <127.0.0.1>.");
    const auto &help = host.notices()[1];
    EXPECT_EQ(help.caption, "<[[TEXT_COM_ERROR_HELP]]>Communications Error Help");
    EXPECT_EQ(help.type, 0x301u);
    // The base key carries its closing "]]>". This is because it is a prefix of the _A to _D keys,
    // and without the suffix the first search could match one of them.
    const char *order[] = {"TEXT_EXTENDED_ERROR]]>", "TEXT_EXTENDED_ERROR_A", "TEXT_EXTENDED_ERROR_B",
                           "TEXT_EXTENDED_ERROR_C", "TEXT_EXTENDED_ERROR_D"};
    // Each search starts at the previous match, so the loop also checks that the keys appear in
    // this order.
    size_t at = 0;
    for (const char *key : order) {
        const size_t found = help.text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_NE(help.text.find("d) The Vesk has hung. Cycle power on the Vesk!"), std::string::npos);

    host.clearRecords();
    // Status 0 does nothing: no wait message, no notice, no clock wait.
    SortOutCommError(shared.get(), 0);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_TRUE(host.hookCalls().empty());
}

}  // namespace messages_test
} // namespace linktest
