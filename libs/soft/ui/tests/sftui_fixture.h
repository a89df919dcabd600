// The computed channel dialogs' tests: the computed channel setup of libs/soft's
// fixture with the utility dialogs installed (every box of the core reaches the driver)
// and the dialog companion loaded, two network nodes, a main window, and the caller's
// routines: a new item through its dialog and the edit of a listed item on a copy.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "dialog_hands.h"
#include "mfc/afxtest.h"
#include "qemutlui.h"
#include "soft_fixture.h"
#include "softdlg.h"

namespace sftuitest {

// A box of the framework's refusal of a field that holds no number: it carries the
// program's caption and no icon of the library's own messages.
inline bool FrameworkRefusal(const std::string &text) { return text.rfind("Please enter", 0) == 0; }

using ConfigProc = int32_t (*)(_gensoft *, CWnd *);

class SoftDlgTest : public softtest::SoftFixture {
protected:
    void SetUp() override {
        libs_.push_back(QEMMSUTLUI_PATH);
        libs_.push_back(QEMMSSFTUI_PATH);
        SoftFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        drv.pump();
        ASSERT_EQ(QemUtlUiInstall(), 1);
        for (const char *name : {"NodeA", "NodeB"}) {
            _netnode &n = nodes_.emplace_back();
            snprintf(n.NodeName, sizeof n.NodeName, "%s", name);
        }
        nodes_[0].Next = &nodes_[1];
        g_->NodeList = &nodes_[0];
        g_->NumNodes = 2;
    }
    void TearDown() override {
        std::string all;
        for (const auto &f : drv.failures)
            all += f + "\n";
        EXPECT_TRUE(drv.failures.empty()) << all;
        SetUserNotifyProc(nullptr);
        if (g_)
            g_->NodeList = nullptr;
        mainWnd.DestroyWindow();
        app.m_pMainWnd = nullptr;
        SoftFixture::TearDown();
    }

    static ConfigProc config(const char *prefix) {
        return softtest::Host::function<ConfigProc>((std::string(prefix) + "Config").c_str());
    }

    // A new item of the type through its dialog, as the frame adds one: 1 and the item in
    // the setup on OK, else 0 and the item destroyed.
    int addNew(const char *prefix, _gensoft **out = nullptr, const char *node = "NodeA") {
        _gensoft *s = create(prefix, node);
        const int r = config(prefix)(s, &mainWnd);
        if (r == 1) {
            append(s);
            if (out != nullptr)
                *out = s;
        } else {
            destroy(s);
            if (out != nullptr)
                *out = nullptr;
        }
        return r;
    }

    // The edit of a listed item: a copy out of the setup goes to the dialog while the
    // original leaves the lists; OK puts the copy in the original's place and destroys
    // the original, Cancel destroys the copy and puts the original back.
    int edit(_gensoft *original, _gensoft **result) {
        // The type's Copy deep-copies what the record's plain copy shares.
        _gensoft *copy = static_cast<_gensoft *>(malloc(sizeof(_gensoft)));
        memcpy(copy, original, sizeof(_gensoft));
        copy->Next = nullptr;
        op2(original, "Copy", reinterpret_cast<intptr_t>(copy));
        _gensoft **link = &g_->SoftList;
        while (*link != original)
            link = &(*link)->Next;
        *link = original->Next;
        updateSofts();
        const int r = config(original->Prefix)(copy, &mainWnd);
        _gensoft *kept = r == 1 ? copy : original;
        kept->Next = *link;
        *link = kept;
        updateSofts();
        destroy(r == 1 ? original : copy);
        *result = kept;
        return r;
    }

    // Takes the item out of the setup and frees it.
    void remove(_gensoft *s) {
        _gensoft **link = &g_->SoftList;
        while (*link != s)
            link = &(*link)->Next;
        *link = s->Next;
        updateSofts();
        destroy(s);
    }

    static std::string text(CDialog &d, int id) {
        CString t;
        d.GetDlgItemText(id, t);
        return t.str();
    }
    void typeIn(CDialog &d, int id, const char *t) { DialogHands{drv}.typeIn(d, id, t); }
    void pickText(CDialog &d, int id, const std::string &t) { DialogHands{drv}.pickText(d, id, t); }
    std::vector<std::string> rows(CDialog &d, int id) { return DialogHands{drv}.rows(d, id); }
    void pickId(CDialog &d, int id, const std::string &channel) { DialogHands{drv}.pickId(d, id, channel); }

    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
    std::deque<_netnode> nodes_;
};

} // namespace sftuitest
