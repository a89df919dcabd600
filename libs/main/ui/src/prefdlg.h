// The base of the preference dialogs: centred, with a help context, closing with OK only
// when ValidateAndStore took the entries; and the radio group and colour helpers they
// share.
#pragma once

#include <stdint.h>

#include <functional>
#include <utility>

#include "main_internal.h"
#include "mainui.h"
#include "qemutlui.h"

namespace mainui {

inline constexpr char kPrefCaption[] = "Qem Message";
inline constexpr char kSameColours[] = "The trace and screen colors for the scope display must be different.";
enum : int { IDC_PREF_SCREEN_BLACK = 2409, IDC_PREF_SCREEN_WHITE = 2410 };

// A preference dialog: centred, with its help context, closing with OK only when its
// entries were stored.
class CDlgPref : public CDialog {
public:
    CDlgPref(UINT templateId, CWnd *parent, DWORD helpContext) : CDialog(templateId, parent), help_(helpContext) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        Show();
        return TRUE;
    }
    void OnOK() override {
        if (ValidateAndStore() && (!commit || commit()))
            CDialog::OnOK();
    }
    // What OK does with the stored entries before the dialog closes; false keeps it open.
    std::function<bool()> commit;
    void OnHelp() { mainui::Help(this, help_); }
    // Reads, checks and stores the entries; 0 after telling the user what was refused.
    virtual int ValidateAndStore() = 0;

protected:
    virtual void Show() = 0;
    void check(int id, bool on) { CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
    int32_t checked(int id) { return IsDlgButtonChecked(id) ? 1 : 0; }
    // The value of the first checked button of a radio group, or `keep` when none is.
    template <class T, size_t N> T pick(const std::pair<int, T> (&group)[N], T keep) {
        for (const auto &[id, value] : group)
            if (IsDlgButtonChecked(id))
                return value;
        return keep;
    }
    template <class T, size_t N> void show(const std::pair<int, T> (&group)[N], T value) {
        for (const auto &[id, v] : group)
            check(id, v == value);
    }
    // The trace and screen colours: a group with no button checked keeps its value;
    // false after refusing equal colours.
    bool takeColours(int32_t *trace, int32_t *screen) {
        int32_t t = *trace;
        for (const QemTraceColourEntry &c : QemTraceColours())
            if (IsDlgButtonChecked(c.button)) {
                t = c.code;
                break;
            }
        const int32_t s = pick(kScreens, *screen);
        if (t == s) {
            MessageBox(kSameColours, kPrefCaption, MB_OK | MB_ICONWARNING);
            return false;
        }
        *trace = t;
        *screen = s;
        return true;
    }
    void showColours(int32_t trace, int32_t screen) {
        for (const QemTraceColourEntry &c : QemTraceColours())
            check(c.button, c.code == trace);
        show(kScreens, screen);
    }
    static constexpr std::pair<int, int32_t> kScreens[] = {{IDC_PREF_SCREEN_BLACK, TRACE_BLACK},
                                                           {IDC_PREF_SCREEN_WHITE, TRACE_WHITE}};

private:
    DWORD help_;
    DECLARE_MESSAGE_MAP()
};

// Runs a preference dialog whose OK takes its entries into the shared record
// (take(true); take(false) puts the record back as it was) and writes the group into the
// defaults ini. A file that does not take the group is told, the record is put back and
// the dialog stays open. 1 after OK.
int32_t RunPrefDialog(CDlgPref &dlg, qemmain::PrefGroup group, const std::function<void(bool)> &take);


} // namespace mainui
