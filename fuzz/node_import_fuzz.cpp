// fuzz-libs: qemmsmainui qemmsmain qemmsutlui qemmsutl mfc
// Text as the other setup file of a node import: the node it gives, if any, has a name
// that ends within its field and a connection time-out the preferences allow, whatever
// counts, names and numbers the file holds. The choice among several nodes takes the
// line the input's last byte names; boxes are answered as they come.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "mfc/afxdriver.h"
#include "qemmainui.h"
#include "qemprofile.h"
#include "qemutlui.h"

// The font library's caches outlive the process (named by library, never our code).
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

std::string g_file;

void cleanUp() {
    unlink(g_file.c_str());
    rmdir(g_file.substr(0, g_file.rfind('/')).c_str());
}

bool start() {
    // The windows are made off any screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char tmpl[] = "/tmp/qemnodefuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    g_file = std::string(tmpl) + "/other.qem";
    atexit(cleanUp);
    return QemUtlUiInstall() == 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    static AfxDriver *drv = new AfxDriver; // lives as long as the windows it answers for
    if (!started)
        abort();
    FILE *f = fopen(g_file.c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    const int line = size > 0 ? data[size - 1] % 4 : 0;
    drv->onDialog(306, [&](CDialog &d) {
        const HWND list = ::GetDlgItem(d.m_hWnd, 10003);
        if (line < static_cast<int>(drv->items(list).size()))
            drv->clickLine(list, line);
        drv->click(d, IDOK);
    });
    TQEMReadProfileState *profile = nullptr;
    if (CreateQEMReadProfiler(1, g_file.c_str(), 100, &profile) == 1) {
        _TAPI_CIdenModuleWin module;
        _netnode *node = module.AddNodeToList(profile);
        DestroyQEMReadProfiler(profile);
        if (node != nullptr) {
            if (memchr(node->NodeName, '\0', sizeof node->NodeName) == nullptr)
                abort();
            if (!(node->ConnectTimeout >= 2.0f && node->ConnectTimeout <= 10000.0f))
                abort();
            free(node);
        }
    }
    // A choice that was not asked for stays for no later input.
    drv->failures.clear();
    drv->boxes.clear();
    return 0;
}
