// What the dialog tests on the real device server share: the windowed document that
// reads the device's state without a window of its own, and (dialoghost.h) the main
// window the dialogs open on with the driver that answers them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dialoghost.h"
#include "qemmainui.h"
#include "qemutlui.h"
#include "testcmd.h"

namespace serverdlg {

// The windowed document in place of the instance's while it lives, the status bar
// dropped.
class Doc : public QemMainWin {
public:
    Doc() : previous_(PQemMain) { PQemMain = this; }
    ~Doc() override { PQemMain = previous_; }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    int32_t SetStatusMsg(long, const char *) override { return 1; }
    using QemMainWin::DoStop;

protected:
    // The tests read the device's state through the status command: no window for it.
    int32_t ShowKIVStatus(const TSpeKIVTestStatus *, const TGenKIVRunState *, const char *, const char *,
                          long) override {
        return 1;
    }

private:
    QemMain *previous_;
};

} // namespace serverdlg
