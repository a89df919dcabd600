/*
 * Tests the message table and the host hooks kept beside it. TAPI_Unix_LoadStringTable merges a
 * message file into one table and _get_string_entry looks keys up; TEXT_ keys come back marked
 * with "<[[KEY]]>" until TAPI_Unix_ShowMessageKeys(0) drops the marks. UserNotify, UserNotifyKept
 * and the wait and progress entry points each call either a default or a handler installed by a
 * Set...Proc call, and a null handler puts the default back. The table and the handlers outlive
 * each test, so every test either uses keys of its own or puts the defaults back at its end.
 * Handlers report what they received through g_seen.
 */
#include "msgtable.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

// Makes a file with a unique name under gtest's temporary directory and fills it with body; the
// caller must unlink it. If mkstemp fails the test is marked failed but goes on, writing to the
// template name itself.
std::string writeTemp(const std::string &body) {
    std::string path = ::testing::TempDir() + "qemmsgXXXXXX";
    // mkstemp replaces the XXXXXX in place, so it needs the string's writable buffer rather than
    // c_str().
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
    // Binary mode writes the body byte for byte, so the "\r\n" of the TEXT_CRLF case reaches the
    // loader unchanged.
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

TEST(MessageTable, FileSyntax) {
    const std::string path = writeTemp(
        "TEXT_CAP_QEM\t\"QEM Message\"\n"
        "   TEXT_LF  \"one\\ntwo\\tthree\\r\"   trailing words are ignored\n"
        "TEXT_ESC \"say \\\"hi\\\" a\\\\b \\q\"\n"
        "TEXA_PLAIN \"kept as written\"\n"
        "TEXT_NOSPACE\n"
        "TEXT_UNQUOTED plain text\n"
        "TEXT_OPEN \"never closed\n"
        "TEXT_BACKSLASH_AT_END \"text\\\n"
        "# TEXT_COMMENT \"no comment syntax\"\n"
        "\n"
        "TEXT_EMPTY \"\"\n"
        "TEXT_CRLF \"windows line\"\r\n");
    // A load that opens its file returns 1; a missing file returns 0, as ReloadAddsAndReplaces
    // shows.
    ASSERT_EQ(TAPI_Unix_LoadStringTable(path.c_str()), 1);
    struct Case {
        const char *key;
        const char *want;
    };
    // TEXT_ keys come back with the "<[[KEY]]>" prefix before their text and TEXA_ keys as
    // written. The trailing \r escape of TEXT_LF and the CR before the newline of TEXT_CRLF are
    // both absent from the result.
    const Case cases[] = {
        {"TEXT_CAP_QEM", "<[[TEXT_CAP_QEM]]>QEM Message"},
        {"TEXT_LF", "<[[TEXT_LF]]>one\ntwo\tthree"},
        {"TEXT_ESC", "<[[TEXT_ESC]]>say \"hi\" a\\b q"},
        {"TEXA_PLAIN", "kept as written"},
        {"TEXT_NOSPACE", "TEXT_NOSPACE"},
        {"TEXT_UNQUOTED", "TEXT_UNQUOTED"},
        {"TEXT_OPEN", "TEXT_OPEN"},
        {"TEXT_BACKSLASH_AT_END", "TEXT_BACKSLASH_AT_END"},
        {"#", "#"},
        {"TEXT_COMMENT", "TEXT_COMMENT"},
        {"TEXT_EMPTY", "<[[TEXT_EMPTY]]>"},
        {"TEXT_CRLF", "<[[TEXT_CRLF]]>windows line"},
        {"TEXT_NOT_IN_FILE", "TEXT_NOT_IN_FILE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // A key that is not in the table, including one whose line was rejected, is looked up as
        // the key's own text.
        EXPECT_STREQ(_get_string_entry(c.key), c.want);
    }
    unlink(path.c_str());
}

// A second load merges into the table instead of clearing it: a key defined again takes the new
// text, the others stay and new keys are added. A load that cannot open its file changes nothing.
TEST(MessageTable, ReloadAddsAndReplaces) {
    const std::string first = writeTemp("TEXA_R1 \"first\"\nTEXA_R2 \"kept\"\n");
    const std::string second = writeTemp("TEXA_R1 \"replaced\"\nTEXA_R3 \"added\"\n");
    ASSERT_EQ(TAPI_Unix_LoadStringTable(first.c_str()), 1);
    ASSERT_EQ(TAPI_Unix_LoadStringTable(second.c_str()), 1);
    EXPECT_STREQ(_get_string_entry("TEXA_R1"), "replaced");
    EXPECT_STREQ(_get_string_entry("TEXA_R2"), "kept");
    EXPECT_STREQ(_get_string_entry("TEXA_R3"), "added");
    // The path runs through a directory that does not exist, so the open fails and 0 comes back.
    EXPECT_EQ(TAPI_Unix_LoadStringTable((::testing::TempDir() + "no/such.msg").c_str()), 0);
    EXPECT_STREQ(_get_string_entry("TEXA_R2"), "kept");
    unlink(first.c_str());
    unlink(second.c_str());
}

// The 20000 characters go past the loader's line buffer, so TEXA_LONG is dropped. The leftover
// pieces of that line start with x, not a key, and the line after it still loads.
TEST(MessageTable, LongLinesAreSplit) {
    // A text longer than the line buffer has no closing quote within its piece.
    const std::string path = writeTemp("TEXA_LONG \"" + std::string(20000, 'x') + "\"\nTEXA_AFTER \"ok\"\n");
    ASSERT_EQ(TAPI_Unix_LoadStringTable(path.c_str()), 1);
    EXPECT_STREQ(_get_string_entry("TEXA_LONG"), "TEXA_LONG");
    EXPECT_STREQ(_get_string_entry("TEXA_AFTER"), "ok");
    unlink(path.c_str());
}

// A windowed program shows each text as the Windows build holds it: the switch changes
// the form every lookup gives, for entries loaded before and after it, and a text handed
// out before stays valid.
TEST(MessageTable, TextsWithoutTheirKeysForAWindowedProgram) {
    // One marked key with a format directive, one TEXA_ key and one marked key with empty text, so
    // each form is checked both with and without marks.
    const std::string path = writeTemp("TEXT_W1 \"first %s\"\nTEXA_W2 \"as written\"\nTEXT_W3 \"\"\n");
    ASSERT_EQ(TAPI_Unix_LoadStringTable(path.c_str()), 1);
    const char *marked = _get_string_entry("TEXT_W1");
    EXPECT_STREQ(marked, "<[[TEXT_W1]]>first %s");
    EXPECT_EQ(TAPI_Unix_ShowMessageKeys(0), 1);
    struct Case {
        const char *key, *plain, *withKey;
    };
    // plain is what lookups give after ShowMessageKeys(0), and withKey is what they give after
    // ShowMessageKeys(1). TEXA_ texts and unknown keys read the same either way, and an empty
    // TEXT_ text reads as "" without marks.
    const Case cases[] = {
        {"TEXT_W1", "first %s", "<[[TEXT_W1]]>first %s"},
        {"TEXA_W2", "as written", "as written"},
        {"TEXT_W3", "", "<[[TEXT_W3]]>"},
        {"TEXT_W4", "later", "<[[TEXT_W4]]>later"},
        {"TEXT_NOT_THERE", "TEXT_NOT_THERE", "TEXT_NOT_THERE"},
    };
    // Loaded only after the switch, so TEXT_W4 shows that the setting applies to entries added
    // later, not only to those already stored.
    const std::string later = writeTemp("TEXT_W4 \"later\"\n");
    ASSERT_EQ(TAPI_Unix_LoadStringTable(later.c_str()), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(_get_string_entry(c.key), c.plain);
    }
    EXPECT_STREQ(marked, "<[[TEXT_W1]]>first %s");
    // Marks are switched back on so that later lookups see the marked form the other tests expect.
    EXPECT_EQ(TAPI_Unix_ShowMessageKeys(1), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(_get_string_entry(c.key), c.withKey);
    }
    unlink(path.c_str());
    unlink(later.c_str());
}

// A null handler brings back the console default. It prints one "MessageBox(caption, type,
// buttons): text" line, with the type in lowercase hex and the default button between stars, and
// it returns that button's answer. Type 0x300 prints no buttons and still answers YES.
TEST(UserNotify, DefaultConsoleAnswers) {
    ASSERT_EQ(SetUserNotifyProc(nullptr), 1);
    struct Case {
        UINT type;
        const char *buttons;
        int answer;
    };
    const Case cases[] = {
        {0x402, "*Yes* No", QEM_ANSWER_YES},
        {0x301, "*OK*", QEM_ANSWER_OK},
        {0x103, "*OK* Cancel", QEM_ANSWER_OK},
        {0x404, "*Yes* No Cancel", QEM_ANSWER_YES},
        {0x300, "", QEM_ANSWER_YES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(UserNotify(QEM_OWNER_DEFAULT, "Save?", "QEM Message", c.type), c.answer);
        char want[128];
        // %x matches the bare lowercase hex the default prints, with no 0x prefix.
        snprintf(want, sizeof want, "MessageBox(QEM Message, %x, %s): Save?\n", c.type, c.buttons);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), want);
    }
}

// The last host handler call seen: hook is the entry point's name and stays empty when only a
// default ran. value holds the owner handle, progress value or byte count, and text holds the
// strings the handler received.
struct Seen {
    std::string hook;
    intptr_t value = 0;
    std::string text;
};
// The handlers are free functions or captureless lambdas, so this global is the only way they can
// report back to the test.
Seen g_seen;

// Returns type + 100 so the test can check that UserNotify passes the handler's own answer back to
// its caller.
int recordNotify(HWND owner, const char *text, const char *caption, UINT type) {
    g_seen = {"notify", reinterpret_cast<intptr_t>(owner), std::string(text) + "|" + caption};
    return static_cast<int>(type) + 100;
}

TEST(UserNotify, HostHandlerGetsTheCallAndItsAnswer) {
    ASSERT_EQ(SetUserNotifyProc(recordNotify), 1);
    EXPECT_EQ(UserNotify(QEM_OWNER_DEFAULT, "text", "cap", 0x202), 0x202 + 100);
    // QEM_OWNER_DEFAULT reaches the host handler as the handle value 1.
    EXPECT_EQ(g_seen.value, 1);
    EXPECT_EQ(g_seen.text, "text|cap");
    SetUserNotifyProc(nullptr);
    // After the null handler the callback variable holds defaultUserNotifyCallback again, so later
    // tests get the console default.
    EXPECT_EQ(UserNotifyCallback, defaultUserNotifyCallback);
}

// What a batch keeps from the screen: printed as the batch's line by default, else the
// host's handler has it; the ordinary notification's handler sees none of it.
TEST(UserNotify, KeptNoticesGoToTheirOwnHandler) {
    // recordNotify is installed as the ordinary handler only to show that kept notices pass it by;
    // a null kept handler selects the default, which prints "batch: " and the text.
    ASSERT_EQ(SetUserNotifyProc(recordNotify), 1);
    ASSERT_EQ(SetUserNotifyKeptProc(nullptr), 1);
    g_seen = {};
    ::testing::internal::CaptureStdout();
    UserNotifyKept(QEM_OWNER_DEFAULT, "The card is not mounted.", "QEM Message", 0x301);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "batch: The card is not mounted.\n");
    EXPECT_EQ(g_seen.hook, "");
    ASSERT_EQ(SetUserNotifyKeptProc(recordNotify), 1);
    UserNotifyKept(QEM_OWNER_DEFAULT, "kept", "cap", 0x101);
    EXPECT_EQ(g_seen.text, "kept|cap");
    SetUserNotifyKeptProc(nullptr);
    SetUserNotifyProc(nullptr);
    // A null kept handler restores defaultUserNotifyKeptCallback, and the ordinary handler was
    // reset just before.
    EXPECT_EQ(UserNotifyKeptCallback, defaultUserNotifyKeptCallback);
}

// Every wait and progress entry point: the default answer, the host's handler seeing
// the arguments, and the default back after a null handler.
TEST(ProgressHooks, DefaultsAndHostHandlers) {
    // A sentinel address that is never dereferenced. The handlers answer 7 only when they receive
    // it, and the create handlers hand it back through their out pointer.
    static void *const kHandle = reinterpret_cast<void *>(0x5150);
    // One row per entry point: call runs it and returns its result, install sets a recording
    // handler, reset sets a null one, and wantText and wantValue are what g_seen must hold after
    // the host handler ran.
    struct Hook {
        const char *name;
        std::function<int()> call;
        std::function<void()> install;
        std::function<void()> reset;
        std::string wantText;
        intptr_t wantValue;
    };
// For entry points taking a handle and an int; the int ARG is recorded as value.
#define VALUE_HOOK(NAME, ARG)                                                                                          \
    Hook {                                                                                                             \
        #NAME, [] { return NAME(kHandle, ARG); },                                                                      \
            [] {                                                                                                       \
                Set##NAME##Proc([](void *h, int v) {                                                                   \
                    g_seen = {#NAME, v, ""};                                                                           \
                    return h == kHandle ? 7 : -1;                                                                      \
                });                                                                                                    \
            },                                                                                                         \
            [] { Set##NAME##Proc(nullptr); }, "", ARG                                                                  \
    }
// For entry points taking a handle and a text; the handler records "msg" as text.
#define TEXT_HOOK(NAME)                                                                                                \
    Hook {                                                                                                             \
        #NAME, [] { return NAME(kHandle, "msg"); },                                                                    \
            [] {                                                                                                       \
                Set##NAME##Proc([](void *h, const char *t) {                                                           \
                    g_seen = {#NAME, 0, t};                                                                            \
                    return h == kHandle ? 7 : -1;                                                                      \
                });                                                                                                    \
            },                                                                                                         \
            [] { Set##NAME##Proc(nullptr); }, "msg", 0                                                                 \
    }
// For entry points that return a handle through a pointer. call gives -1 unless the handle came
// back as kHandle or the result is 1, so the default (which answers 1) passes, while a host
// handler must also have written the handle.
#define CREATE_HOOK(NAME)                                                                                              \
    Hook {                                                                                                             \
        #NAME, [] {                                                                                                    \
            void *h = nullptr;                                                                                         \
            const int r = NAME(&h, "title");                                                                           \
            return h == kHandle || r == 1 ? r : -1;                                                                    \
        },                                                                                                             \
            [] {                                                                                                       \
                Set##NAME##Proc([](void **h, const char *t) {                                                          \
                    *h = kHandle;                                                                                      \
                    g_seen = {#NAME, 0, t};                                                                            \
                    return 7;                                                                                          \
                });                                                                                                    \
            },                                                                                                         \
            [] { Set##NAME##Proc(nullptr); }, "title", 0                                                               \
    }
// For entry points taking only the handle.
#define PLAIN_HOOK(NAME)                                                                                               \
    Hook {                                                                                                             \
        #NAME, [] { return NAME(kHandle); },                                                                           \
            [] {                                                                                                       \
                Set##NAME##Proc([](void *h) {                                                                          \
                    g_seen = {#NAME, 0, ""};                                                                           \
                    return h == kHandle ? 7 : -1;                                                                      \
                });                                                                                                    \
            },                                                                                                         \
            [] { Set##NAME##Proc(nullptr); }, "", 0                                                                    \
    }
    // InitKIVWait and ExitKIVWait take no arguments, so their rows are written out instead of
    // coming from a macro.
    const Hook hooks[] = {
        Hook{"InitKIVWait", [] { return InitKIVWait(); },
             [] { SetInitKIVWaitProc([] { g_seen = {"InitKIVWait", 0, ""}; return 7; }); },
             [] { SetInitKIVWaitProc(nullptr); }, "", 0},
        Hook{"ExitKIVWait", [] { return ExitKIVWait(); },
             [] { SetExitKIVWaitProc([] { g_seen = {"ExitKIVWait", 0, ""}; return 7; }); },
             [] { SetExitKIVWaitProc(nullptr); }, "", 0},
        CREATE_HOOK(InitKIVWaitMsg),
        PLAIN_HOOK(ExitKIVWaitMsg),
        CREATE_HOOK(CreateBasicProgress),
        VALUE_HOOK(UpdateBasicProgress, 42),
        PLAIN_HOOK(DestroyBasicProgress),
        CREATE_HOOK(CreateWaitForExit),
        VALUE_HOOK(UpdateWaitForExit, 43),
        PLAIN_HOOK(DestroyWaitForExit),
        Hook{"CreateWaitProgress",
             [] {
                 void *h = nullptr;
                 // Both int arguments are packed into value as s * 10 + f, so 30 and 1 are
                 // expected as 301.
                 const int r = CreateWaitProgress(&h, 30, "title", 1);
                 return h == kHandle || r == 1 ? r : -1;
             },
             [] {
                 SetCreateWaitProgressProc([](void **h, int s, const char *t, int f) {
                     *h = kHandle;
                     g_seen = {"CreateWaitProgress", s * 10 + f, t};
                     return 7;
                 });
             },
             [] { SetCreateWaitProgressProc(nullptr); }, "title", 301},
        VALUE_HOOK(UpdateWaitProgress, 44),
        PLAIN_HOOK(DestroyWaitProgress),
        Hook{"CreateFTPProgress",
             [] {
                 void *h = nullptr;
                 // 5000000000 does not fit in 32 bits; seeing it in value shows the byte count
                 // reaches the handler whole where long and intptr_t are 64 bits.
                 const int r = CreateFTPProgress(&h, 5000000000L, "title", "src", "dst");
                 return h == kHandle || r == 1 ? r : -1;
             },
             [] {
                 SetCreateFTPProgressProc([](void **h, long bytes, const char *t, const char *s, const char *d) {
                     *h = kHandle;
                     g_seen = {"CreateFTPProgress", static_cast<intptr_t>(bytes), std::string(t) + s + d};
                     return 7;
                 });
             },
             [] { SetCreateFTPProgressProc(nullptr); }, "titlesrcdst", 5000000000L},
        VALUE_HOOK(UpdateFTPProgress, 45),
        PLAIN_HOOK(DestroyFTPProgress),
        CREATE_HOOK(CreatePCMIOProgress),
        VALUE_HOOK(UpdatePCMIOProgress, 46),
        TEXT_HOOK(AuxInfoPCMIOProgress),
        TEXT_HOOK(AuxInfo2PCMIOProgress),
        PLAIN_HOOK(DestroyPCMIOProgress),
    };
#undef VALUE_HOOK
#undef TEXT_HOOK
#undef CREATE_HOOK
#undef PLAIN_HOOK
    // The count keeps the table from losing an entry point unnoticed.
    EXPECT_EQ(std::size(hooks), 21u);
    // For each entry point: the default answers 1 and runs no handler, the host handler answers 7
    // having seen the arguments, and after the reset the default answers 1 again.
    for (const Hook &h : hooks) {
        SCOPED_TRACE(h.name);
        g_seen = {};
        EXPECT_EQ(h.call(), 1) << "default handler";
        EXPECT_EQ(g_seen.hook, "");
        h.install();
        EXPECT_EQ(h.call(), 7) << "host handler";
        EXPECT_EQ(g_seen.hook, h.name);
        EXPECT_EQ(g_seen.text, h.wantText);
        EXPECT_EQ(g_seen.value, h.wantValue);
        h.reset();
        g_seen = {};
        EXPECT_EQ(h.call(), 1) << "default back";
        EXPECT_EQ(g_seen.hook, "");
    }
}

// Every reason answers TRUE, including thread attach and detach and the unknown reason 99.
TEST(DllMain, AttachAndDetachPairUp) {
    // Attach twice, detach twice: the slots are filled once and freed once.
    const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                             DLL_PROCESS_DETACH, DLL_PROCESS_DETACH, 99u, DLL_PROCESS_ATTACH};
    for (DWORD r : reasons) {
        SCOPED_TRACE(r);
        EXPECT_EQ(DllMain(nullptr, r, nullptr), TRUE);
    }
    // Balances the last DLL_PROCESS_ATTACH in the list, so the attaches and detaches end up
    // paired.
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
}

} // namespace
