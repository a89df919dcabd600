// The window layer as a dialog benchmark runs on it (offscreen): the toolkit started once
// for the process, and a main window stepped by the layer's driver over a fresh
// installation folder that the shared setup names.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "mfc/afxdriver.h"
#include "qem_global.h"
#include "qemutlui.h"

namespace vesk_bench {

// Starts the toolkit offscreen under the program name; once a process, before any window.
inline void startWindowLayer(const char *program) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static std::string name = program;
    static char *argv[] = {name.data(), nullptr};
    AfxWinInit(argc, argv);
}

// The main window the dialogs open over, and the installation folder made in /tmp under
// the name `scratch` (removing it is the benchmark's own choice).
struct WindowInstall {
    AfxDriver driver;
    CWinApp app;
    CWnd main;
    TSharedGlobal g{};
    std::string dir;

    explicit WindowInstall(const char *scratch) {
        QemUtlUiInstall();
        main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr, 0);
        app.m_pMainWnd = &main;
        std::string tmpl = std::string("/tmp/") + scratch + "XXXXXX";
        const char *made = mkdtemp(tmpl.data());
        dir = made != nullptr ? made : "";
        snprintf(g.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", dir.c_str());
    }
};

} // namespace vesk_bench
