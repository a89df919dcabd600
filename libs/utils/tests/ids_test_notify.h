// Test support: records what the utility library tells the user, with the texts of
// the message keys loaded from a small message file.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgtable.h"

// Holds one shown message as the library passed it: the owner handle kept as an integer, the text
// and caption copied into strings, and the box type flags.
struct Notice {
    intptr_t owner;
    std::string text, caption;
    unsigned type;
};

// An inline function's static is one object in the program, so all test files including this
// header share one list, built on first use.
inline std::vector<Notice> &notices() {
    static std::vector<Notice> n;
    return n;
}

// Records each message in place of showing it, turning null texts into empty strings, and returns
// QEM_ANSWER_OK for every message.
inline int record_notice(HWND owner, const char *text, const char *caption, UINT type) {
    notices().push_back({reinterpret_cast<intptr_t>(owner), text ? text : "", caption ? caption : "", type});
    return QEM_ANSWER_OK;
}

// The loaded texts carry the "<[[key]]>" prefix, so a test can match the key together
// with the filled-in arguments.
inline void load_test_messages() {
    // The table is loaded once per program; later fixtures reuse it.
    static bool loaded = false;
    if (loaded)
        return;
    // mkstemp replaces the six X's with a unique name and opens the file, so parallel runs do not
    // collide.
    char path[] = "/tmp/qemmsgXXXXXX";
    int fd = mkstemp(path);
    // An ASSERT failure returns from this function before loaded is set, so the next test retries
    // the load.
    ASSERT_GE(fd, 0);
    const char *lines =
        "TEXT_CAP_QEM \"QEM Message\"\n"
        "TEXT_PCOPENERR \"PC file [%s] open failure.\"\n"
        "TEXT_PCREADERR \"PC file [%s] read failure.\"\n"
        "TEXT_PCWRTERR \"PC file [%s] write failure.\"\n"
        "TEXT_PCDISKFULL \"PC file [%s] write failure. Drive <%c:>.\"\n"
        "TEXT_PCDISKFULL_DIR \"PC file [%s] write failure. Folder <%s>.\"\n"
        "TEXT_IDTOOLONG \"ID (%s) exceeds maximum allowable length of (%d) chars.\"\n"
        "TEXT_IDBAD1STCHAR \"Illegal 1st character '%c' in ID name. Must be a letter!\"\n"
        "TEXT_IDBADCHAR \"Illegal character '%c' in ID name.\"\n"
        "TEXT_IDRESERVEDSTR \"Reserved string <%s> can not be used as an ID name.\"\n"
        "TEXT_TOOMANYCHS \"Exceeded limit of %d input channels.\"\n"
        "TEXT_EMPTYINCHSFIELD \"The Selected input channels field should not be empty.\"\n"
        "TEXT_CHLISTTOOBIG \"The Input channel list won't fit in allocated buffer.\"\n"
        "TEXT_DRIVESPACE \"Could not determine amount of free disk space on drive <%s>.\"\n"
        "TEXT_NODISKDRIVE \"Could not determine the disk drive from the specified file name!\"\n"
        "TEXT_OPENERROR \"Could not open requested input file!\"\n"
        "TEXT_FILEOPENERROR \"File Open Error\"\n"
        "TEXT_SECTIONS_ERROR \"The number of Sections exceeds the limit of %u!\"\n"
        "TEXT_FILE_READ_ERROR \"File Read Error\"\n"
        "TEXT_OPENOUTPUT_ERROR \"Could not open requested output file!\"\n"
        "TEXT_FILE_WRITE_ERROR \"File Write Error\"\n"
        "TEXT_PCFILE_READ_ONLY \"File <%s> is read only!\"\n"
        "TEXT_PCFILE_INSUFF_DISK \"Insufficient free disk space on drive <%c>.\\n\\n  Bytes Avail = %s\\n  "
        "Bytes Req'd = %s\\n\\nThe file copy has been aborted!\"\n"
        "TEXT_PCFILE_INSUFF_DISK_DIR \"Insufficient free disk space in the folder <%s>.\\n\\n  Bytes Avail = %s\\n  "
        "Bytes Req'd = %s\\n\\nThe file copy has been aborted!\"\n"
        "TEXT_UTILS_NOIDFIELD \"The ID field is not defined!\"\n"
        "TEXT_UTILS_BADFILENAME \"The QEM setup file name is limited to 255 chars.\"\n";
    ASSERT_EQ(write(fd, lines, strlen(lines)), static_cast<ssize_t>(strlen(lines)));
    close(fd);
    // The file is unlinked right after this call, so the texts must be read in by it.
    TAPI_Unix_LoadStringTable(path);
    unlink(path);
    loaded = true;
}

// Installs the recorder for one test and clears what earlier tests recorded.
class NoticeTest : public ::testing::Test {
protected:
    // The messages are loaded before the recorder is installed, and the list is cleared last so
    // nothing from earlier tests remains.
    void SetUp() override {
        load_test_messages();
        SetUserNotifyProc(record_notice);
        notices().clear();
    }
    void TearDown() override {
        // Restoring the default callback makes tests outside this fixture show messages the usual
        // way.
        SetUserNotifyProc(defaultUserNotifyCallback);
    }
};
