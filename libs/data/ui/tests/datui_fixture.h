// The data mode dialogs' tests: the data fixture's setup (channels of every data type on
// two nodes, a time channel) with the utility dialogs installed, the dialog companion
// loaded, a main window, and the caller's routines: a new record through its dialog and
// the edit of a record on a copy.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "datadlg.h"
#include "mfc/afxtest.h"
#include "qemutlui.h"

namespace datuitest {

using ConfigProc = int32_t (*)(_gendata *, CWnd *);

class DataDlgTest : public datatest::DataFixture {
protected:
    void SetUp() override {
        libs_ = {QEMMSUTL_PATH, QEMMSUTLUI_PATH, QEMMSDAT_PATH, QEMMSDATUI_PATH};
        DataFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        drv.pump();
        ASSERT_EQ(QemUtlUiInstall(), 1);
        // The program fills the numbered table once its messages are loaded.
        ASSERT_EQ(datatest::Host::function<int (*)()>("DataUiInstall")(), 1);
        for (const char *name : {"NodeA", "NodeB"}) {
            _netnode &n = nodes_.emplace_back();
            snprintf(n.NodeName, sizeof n.NodeName, "%s", name);
        }
        nodes_[0].Next = &nodes_[1];
        g_->NodeList = &nodes_[0];
        g_->NumNodes = 2;
        // The fixture's channels carry units for the hysteresis labels.
        for (_genchan *c : chans_)
            snprintf(c->Units, sizeof c->Units, "%s", c->IsLogical ? "state" : "V");
        // Logical channels as trigger sources among the computed outputs too.
        softs_[1]->IsLogical = 0;
    }
    void TearDown() override {
        std::string all;
        for (const auto &f : drv.failures)
            all += f + "\n";
        EXPECT_TRUE(drv.failures.empty()) << all;
        SetUserNotifyProc(nullptr);
        if (g_) {
            g_->NodeList = nullptr;
            g_->HardList = nullptr;
            g_->HardItems = nullptr;
            g_->NumHard = 0;
        }
        mainWnd.DestroyWindow();
        app.m_pMainWnd = nullptr;
        DataFixture::TearDown();
    }

    static ConfigProc config(const char *prefix) {
        return datatest::Host::function<ConfigProc>((std::string(prefix) + "Config").c_str());
    }

    // The caller's side: the record goes in, is kept on 1 (returned) and destroyed on 0
    // (null returned).
    _gendata *run(_gendata *d, int *result = nullptr) {
        const int r = config(d->Prefix)(d, &mainWnd);
        if (result != nullptr)
            *result = r;
        if (r == 1)
            return d;
        made_.erase(std::remove(made_.begin(), made_.end(), d), made_.end());
        destroy(d);
        return nullptr;
    }

    // A copy of the record, as the caller edits a listed one.
    _gendata *copyOf(_gendata *d) {
        _gendata *c = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
        memcpy(c, d, sizeof(_gendata));
        c->Next = nullptr;
        op2(d, "Copy", reinterpret_cast<intptr_t>(c));
        made_.push_back(c);
        return c;
    }

    static std::string text(CDialog &d, int id) {
        CString t;
        d.GetDlgItemText(id, t);
        return t.str();
    }
    void typeIn(CDialog &d, int id, const char *t) {
        d.SetDlgItemText(id, "");
        drv.type(d.GetDlgItem(id)->m_hWnd, t);
    }
    void pickText(CDialog &d, int id, const std::string &t) {
        const auto rows = drv.items(d.GetDlgItem(id)->m_hWnd);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == t) {
                drv.pick(d.GetDlgItem(id)->m_hWnd, static_cast<int>(i));
                return;
            }
        ADD_FAILURE() << "no row " << t << " in " << id;
    }
    // Selects exactly these lines of a multiple-selection list, as the user would.
    void selectLines(CDialog &d, int id, const std::vector<std::string> &lines) {
        CListBox *list = static_cast<CListBox *>(d.GetDlgItem(id));
        list->SetSel(-1, FALSE);
        const auto rows = drv.items(list->m_hWnd);
        for (const std::string &l : lines) {
            bool found = false;
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i] == l) {
                    list->SetSel(static_cast<int>(i), TRUE);
                    found = true;
                }
            if (!found)
                ADD_FAILURE() << "no line " << l << " in " << id;
        }
        d.SendMessage(WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list->m_hWnd));
        drv.pump();
    }
    std::vector<std::string> rows(CDialog &d, int id) { return drv.items(d.GetDlgItem(id)->m_hWnd); }
    std::vector<std::string> selected(CDialog &d, int id) {
        std::vector<std::string> out;
        const auto all = rows(d, id);
        for (int i : drv.selection(d.GetDlgItem(id)->m_hWnd))
            out.push_back(all[static_cast<size_t>(i)]);
        return out;
    }
    std::string inputsOf(const _gendata *d) {
        std::string s;
        for (int i = 0; i < d->NumInputs; ++i)
            s += std::string(i ? " " : "") + d->Inputs[i];
        return s;
    }

    // A board of the setup with every connector free; `rec` is its module record.
    void addBoard(const char *node, const char *id, const char *prefix, void *rec) {
        auto h = std::make_unique<_genhard>();
        snprintf(h->BoardID, sizeof h->BoardID, "%s", id);
        snprintf(h->NodeName, sizeof h->NodeName, "%s", node);
        h->Prefix = const_cast<char *>(prefix);
        h->ModRec = rec;
        avail_.push_back(std::vector<int32_t>(128, 1));
        h->Avail = avail_.back().data();
        if (!boards_.empty())
            boards_.back()->Next = h.get();
        hardItems_.push_back(h.get());
        boards_.push_back(std::move(h));
        g_->HardList = boards_.front().get();
        g_->HardItems = hardItems_.data();
        g_->NumHard = static_cast<uint32_t>(hardItems_.size());
    }

    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
    std::deque<_netnode> nodes_;
    std::deque<std::vector<int32_t>> avail_;
    std::vector<std::unique_ptr<_genhard>> boards_;
    std::vector<_genhard *> hardItems_;
};

} // namespace datuitest
