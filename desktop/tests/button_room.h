// Every push button of a window has the room its label needs: its text in the button's
// font with the margins the style puts around a button's contents, as the window layer
// measures it for the button (its ideal size). A label cut by its button's edges fails.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mfc/afxwin.h"

inline void QemExpectButtonsFitTheirLabels(HWND window, size_t least) {
    size_t buttons = 0;
    for (HWND h = ::GetWindow(window, GW_CHILD); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassName(h, cls, sizeof cls);
        CWnd *w = CWnd::FromHandle(h);
        const DWORD type = w->GetStyle() & BS_TYPEMASK;
        if (strcmp(cls, "Button") != 0 || (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON))
            continue;
        ++buttons;
        CString label;
        w->GetWindowText(label);
        SIZE ideal{};
        ASSERT_EQ(SendMessage(h, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)), TRUE) << label.str();
        RECT r{};
        ::GetWindowRect(h, &r);
        EXPECT_GE(r.right - r.left, ideal.cx) << "\"" << label.str() << "\" needs " << ideal.cx << " px";
    }
    EXPECT_GE(buttons, least);
}
