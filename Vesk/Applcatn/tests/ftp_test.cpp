// The FileTransfer application over an in-memory link on a RAM disk of its own.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/link.h"
#include "applcatn/rdsk.h"
#include "link_pair.h"
#include "vesk/testing/store_fixture.h"

namespace {

using link_test::Pair;
using link_test::text;
using link_test::u8;

// One 32-bit word in the link's byte order, as link_test::u32 writes it.
std::string w32(uint32_t v)
{
    return link_test::u32(v);
}

std::string named(char cmd)
{
    // A request whose handle word is 0 is a named command; any other handle word addresses a file
    // by its entry offset, as handle_of gives it.
    return w32(0) + u8(static_cast<uint8_t>(cmd));
}

std::string open_req(const std::string &name, uint32_t mode)
{
    // The name goes as a link text, then the mode word. The cases show that mode 4 creates a
    // missing file, mode 0 opens an existing one, mode 1 answers 0 for an existing file and mode 2
    // deletes.
    return named('O') + text(name) + w32(mode);
}

class Ftp : public store_test::StoreTest {
protected:
    // One session of the request bytes; the reply.
    std::string ftp(const std::string &request, bool *connected = nullptr)
    {
        // The pair's input holds the whole request before ftp_main runs, so one call works through
        // all of it; the reply is whatever the server wrote back.
        Pair p;
        p.send(request);
        ftp_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c) != 0;
        return p.reply();
    }

    // A file handle is its entry's offset in the RAM disk, the value an open replies with.
    uint32_t handle_of(RdskFileEntry *e) { return rdsk_entry_offset(e); }

    std::string contents(const char *name)
    {
        RdskFileEntry *e = rdsk_find_file(name, RDSK_QUIET, nullptr);
        if (!e)
            return "<none>";
        return std::string(reinterpret_cast<char *>(rdsk_file_data(e)), rdsk_file_size(e, RDSK_QUIET, nullptr));
    }

    // A refused request: nothing answered, the connection dropped, ERR_BadRequest raised
    // for the next status read, the server still running.
    void expect_refused(const std::string &request, const std::string &why)
    {
        // All error flags are cleared first, so an ERR_BadRequest seen afterwards can only come
        // from this request.
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        bool connected = true;
        EXPECT_EQ(ftp(request, &connected), "") << why;
        EXPECT_FALSE(connected) << why;
        EXPECT_EQ(errors() & ERR_BadRequest, ERR_BadRequest) << why;
    }

    void write_proxy(const std::string &bytes)
    {
        // The proxy setup file in the store's tmp directory, which a mode 6 open of
        // \setup\test.qem picks up.
        store_test::write_text(root_ + "/tmp/proxy_qem_setup.qem", bytes);
    }
};

TEST_F(Ftp, CreatingAMissingFileThenWritingGrowsIt)
{
    const std::string r = ftp(open_req("\\setup\\a.qem", 4));
    ASSERT_EQ(r.size(), 8u);
    // The reply is the new handle followed by the file's length, 0.
    const uint32_t h = link_test::get_u32(r, 0);
    EXPECT_EQ(link_test::get_u32(r, 4), 0u);
    EXPECT_EQ(h, handle_of(rdsk_find_file("\\setup\\a.qem", RDSK_QUIET, nullptr)));
    // A write at offset 0 of 10 bytes grows the empty file; 1 is the success byte.
    EXPECT_EQ(ftp(w32(h) + "W" + w32(0) + w32(10) + "0123456789"), u8(1));
    EXPECT_EQ(contents("\\setup\\a.qem"), "0123456789");
    // Overwrite inside, read back, and the entry's length and time.
    EXPECT_EQ(ftp(w32(h) + "W" + w32(2) + w32(3) + "abc"), u8(1));
    // After "abc" overwrote offsets 2 to 4, the file is "01abc56789", so offset 1, length 5 reads
    // "1abc5", preceded by its length.
    EXPECT_EQ(ftp(w32(h) + "R" + w32(1) + w32(5)), w32(5) + "1abc5");
    // The info reply is 16 bytes: the length word, then the time fields with the year first.
    const std::string info = ftp(w32(h) + "I");
    ASSERT_EQ(info.size(), 16u);
    EXPECT_EQ(link_test::get_u32(info, 0), 10u);
    EXPECT_GE(link_test::get_u16(info, 4), 2026u) << "the year comes first";
}

TEST_F(Ftp, OpenModesOnExistingAndMissingFiles)
{
    add_file("\\batch\\x.bat", "abc");
    const uint32_t h = handle_of(rdsk_find_file("\\batch\\x.bat", RDSK_QUIET, nullptr));
    EXPECT_EQ(ftp(open_req("\\batch\\x.bat", 1)), u8(0)) << "mode 1 and the file exists";
    EXPECT_EQ(ftp(open_req("\\batch\\x.bat", 0)), w32(h) + w32(3));
    EXPECT_EQ(ftp(open_req("\\batch\\none.bat", 0)), u8(0)) << "no file to give";
    EXPECT_EQ(ftp(open_req("\\batch\\none.bat", 2)), w32(0) + w32(0)) << "mode 2 on a missing file";
    EXPECT_EQ(ftp(open_req("\\batch\\x.bat", 2)), w32(0) + w32(0));
    EXPECT_EQ(contents("\\batch\\x.bat"), "<none>") << "mode 2 deletes";
    // Names of 32 or more characters are no file, never a cut one.
    const std::string long_name = "\\setup\\" + std::string(25, 'n');
    ASSERT_EQ(long_name.size(), 32u);
    EXPECT_EQ(ftp(open_req(long_name, 4)), u8(0));
    // The refused name is not created cut down to 31 characters either.
    EXPECT_EQ(contents(long_name.substr(0, 31).c_str()), "<none>");
}

TEST_F(Ftp, ReplacingAFileThatIsNotTheLastGivesNoFile)
{
    add_file("\\setup\\first.qem", "old");
    add_file("\\batch\\later.bat", "x");
    // The file is not the last entry, so mode 6 answers 0 and leaves its contents alone.
    EXPECT_EQ(ftp(open_req("\\setup\\first.qem", 6)), u8(0));
    EXPECT_EQ(contents("\\setup\\first.qem"), "old");
}

TEST_F(Ftp, ListingMarksTheDamagedCopiesAndEndsWithAnEmptyText)
{
    add_file("\\a", "1");
    RdskFileEntry *b = add_file("\\b", "22");
    add_file("\\c", "");
    // The second copy of b's length disagrees.
    rec_put_u32(rdsk_base() + handle_of(b) + RDSK_ENT_SIZE + 4, 7);
    const std::string r = ftp(named('D') + text("*"));
    ASSERT_FALSE(r.empty());
    std::string shown = r;
    // NULs become '|' only in the trace copy, so a failure shows the whole listing on one line.
    for (char &ch : shown)
        if (ch == '\0')
            ch = '|';
    SCOPED_TRACE(shown);
    EXPECT_EQ(r.back(), '\0');
    EXPECT_EQ(r[r.size() - 2], '\0') << "the last line's NUL, then the empty text";
    char expect_b[64];
    // Each listing line reads the name, the handle as 0x and eight hex digits, the length, and the
    // flags in brackets.
    snprintf(expect_b, sizeof expect_b, "\\b %#010lx 2 [S]", static_cast<unsigned long>(handle_of(b)));
    EXPECT_NE(r.find(std::string(expect_b) + '\0'), std::string::npos) << r;
    EXPECT_NE(r.find(" 1 []"), std::string::npos);
    EXPECT_NE(r.find(std::string(" 0 []") + '\0'), std::string::npos);
    EXPECT_NE(r.find(RDSK_LOGBOOK_NAME), std::string::npos);
    EXPECT_EQ(r.find("!"), std::string::npos) << "the root entry is no file";
}

TEST_F(Ftp, ListingAPrefixGivesTheRestOfTheNames)
{
    add_file("\\setup\\test.qem", "");
    add_file("\\setup2", "");
    add_file("\\batch\\test.bat", "");
    EXPECT_EQ(ftp(named('D') + text("\\setup\\")), text("test.qem") + u8(0));
    // With "\setup" as the prefix, "\setup2" has nothing after the dropped character and is left
    // out, while "\setup\test.qem" still gives "test.qem".
    EXPECT_EQ(ftp(named('D') + text("\\setup")), text("test.qem") + u8(0))
        << "the character after the prefix is dropped too, and a name with nothing after it is left out";
}

TEST_F(Ftp, TheProxySetupReplacesTheDesktopsSetup)
{
    write_proxy("[Proxy]\nA=1\n");
    // The new file's entry goes where the used part of the store ends.
    const uint32_t h = rdsk_vote_used();
    // The desktop's writes after the open, even one larger than a drained piece, change
    // nothing; the next open ends the discarding.
    Pair p;
    // The first open answers h and 0, and the 70000-byte write is answered 1 but discarded. The
    // second open answers the 12-byte proxy text, and the two-byte write then replaces its first
    // two bytes, giving "[Xroxy]\nA=1\n".
    p.send(open_req("\\setup\\test.qem", 6) + w32(h) + "W" + w32(0) + w32(70000) + std::string(70000, 'd') +
           open_req("\\setup\\test.qem", 0) + w32(h) + "W" + w32(0) + w32(2) + "[X");
    ftp_main(&p.c);
    EXPECT_EQ(p.reply(), w32(h) + w32(0) + u8(1) + w32(h) + w32(12) + u8(1))
        << "the first open answers the length before the proxy was added";
    EXPECT_EQ(contents("\\setup\\test.qem"), "[Xroxy]\nA=1\n");
    EXPECT_NE(access((root_ + "/tmp/proxy_qem_setup.qem").c_str(), F_OK), 0) << "the proxy is gone";
}

TEST_F(Ftp, AProxyThatIsALinkOrNoRegularFileIsAbsent)
{
    store_test::write_text(root_ + "/elsewhere.qem", "[Secret]\n");
    mkdir((root_ + "/tmp").c_str(), 0755);
    // A symlink at the proxy path, and below it a FIFO, are not taken: mode 6 answers as usual and
    // the file stays empty.
    ASSERT_EQ(symlink((root_ + "/elsewhere.qem").c_str(), (root_ + "/tmp/proxy_qem_setup.qem").c_str()), 0);
    EXPECT_EQ(ftp(open_req("\\setup\\test.qem", 6)).size(), 8u);
    EXPECT_EQ(contents("\\setup\\test.qem"), "");
    unlink((root_ + "/tmp/proxy_qem_setup.qem").c_str());
    ASSERT_EQ(mkfifo((root_ + "/tmp/proxy_qem_setup.qem").c_str(), 0600), 0);
    EXPECT_EQ(ftp(open_req("\\setup\\test.qem", 6)).size(), 8u);
    EXPECT_EQ(contents("\\setup\\test.qem"), "");
    // Writes are taken again (no discarding).
    const uint32_t h = handle_of(rdsk_find_file("\\setup\\test.qem", RDSK_QUIET, nullptr));
    EXPECT_EQ(ftp(w32(h) + "W" + w32(0) + w32(1) + "z"), u8(1));
    EXPECT_EQ(contents("\\setup\\test.qem"), "z");
}

TEST_F(Ftp, TheEndWordEndsTheApplicationAndKeepsTheConnection)
{
    bool connected = false;
    // The end word stops the server before the 'D' request, so nothing is answered and the link
    // stays up.
    EXPECT_EQ(ftp(w32(0xFFFFFFFFu) + named('D') + text("*"), &connected), "");
    EXPECT_TRUE(connected);
}

TEST_F(Ftp, BadRequestsAreRefusedWithoutTheShutdown)
{
    RdskFileEntry *first = add_file("\\setup\\f.qem", "0123456789");
    const uint32_t h1 = handle_of(first);
    // An entry forged inside the data of the last file: its self words name it, its
    // length runs far beyond the store.
    RdskFileEntry *last = add_file("\\data\\d", std::string(200, '\0'));
    // The offset just past the last file's entry header, inside its data, where three self words
    // naming it and three length copies of 0x7FFFFFFF are written.
    const uint32_t forged = handle_of(last) + RDSK_ENT_HDR;
    for (int i = 0; i < 3; ++i) {
        rec_put_u32(rdsk_base() + forged + 4 * i, forged);
        rec_put_u32(rdsk_base() + forged + RDSK_ENT_SIZE + 4 * i, 0x7FFFFFFF);
    }
    // Each request must be refused. "read range that wraps" has offset 0xFFFFFFFF plus 2
    // overflowing 32 bits, and "write beyond" ends at 8 + 3 = 11, past the 10-byte file, which may
    // not grow because it is not the last.
    struct Case {
        const char *why;
        std::string request;
    } cases[] = {
        {"handle beyond the RAM disk", w32(rdsk_device_size()) + "I"},
        {"handle before the first file", w32(RDSK_ROOT) + "I"},
        {"handle inside a file", w32(h1 + 1) + "I"},
        {"forged entry", w32(forged) + "R" + w32(0) + w32(16)},
        {"read beyond the file", w32(h1) + "R" + w32(5) + w32(6)},
        {"read range that wraps", w32(h1) + "R" + w32(0xFFFFFFFFu) + w32(2)},
        {"write that wraps", w32(h1) + "W" + w32(0xFFFFFFFFu) + w32(2) + "ab"},
        {"write beyond", w32(h1) + "W" + w32(8) + w32(3) + "abc"},
        {"growing a file that is not the last", w32(h1) + "W" + w32(10) + w32(1) + "x"},
        {"growing beyond the store", w32(handle_of(last)) + "W" + w32(200) + w32(0xFFFFFF00u)},
        {"unknown named command", named('Z')},
        {"unknown handle command", w32(h1) + "Q"},
    };
    for (const Case &c : cases)
        expect_refused(c.request, c.why);
    // None of the refused writes changed the first file.
    EXPECT_EQ(contents("\\setup\\f.qem"), "0123456789");
    // The space refusal and the source-file report both reach the log.
    EXPECT_NE(store_test::log_text().find("ERR_FTP : No available space on RAM Disk"), std::string::npos);
    EXPECT_NE(store_test::log_text().find("ERR_@ File Vesk/Applcatn/Ftp_ap"), std::string::npos);
}

TEST_F(Ftp, AConnectionLostInAWriteLeavesTheFileAsItWas)
{
    RdskFileEntry *e = add_file("\\setup\\g.qem", "");
    Pair p;
    // The write announces 100 bytes, but only 50 arrive before the link ends: there is no reply,
    // and the file is neither grown nor written.
    p.send(w32(handle_of(e)) + "W" + w32(0) + w32(100) + std::string(50, 'x'));
    ftp_main(&p.c);
    EXPECT_EQ(p.reply(), "");
    EXPECT_EQ(contents("\\setup\\g.qem"), "") << "the file grows only once the bytes are all there";
}

} // namespace
