// The desktop files the dialogs show or check: read only when regular, and never more
// than the dialog can show, with the wait cursor up while they are read.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shim.h"
#include "softdlg.h"

bool SftReadRegularFile(const char *path, size_t limit, std::string *bytes, long long *size) {
    bytes->clear();
    *size = 0;
    if (path == nullptr || path[0] == '\0')
        return false;
    const std::string name = d2u_path(path);
    // Not blocking: a FIFO would wait for a writer at open.
    int fd;
    do
        fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    *size = static_cast<long long>(st.st_size);
    // The file may have grown since: read no further than the limit.
    char buf[4096];
    bool ok = true;
    while (bytes->size() < limit) {
        const size_t want = std::min(sizeof buf, limit - bytes->size());
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        bytes->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

SftBusy::SftBusy(CWnd *capture) {
    m_Cursor = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
    m_Capture = ::GetCapture();
    if (capture != nullptr && capture->m_hWnd != nullptr)
        ::SetCapture(capture->m_hWnd);
}

SftBusy::~SftBusy() {
    ::SetCursor(m_Cursor != nullptr ? m_Cursor : ::LoadCursor(nullptr, IDC_ARROW));
    if (m_Capture != nullptr && ::IsWindow(m_Capture))
        ::SetCapture(m_Capture);
    else
        ::ReleaseCapture();
}
