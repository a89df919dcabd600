// The identification type's dialog: the record's pairs as "key=value" lines of one
// multi-line edit. OK takes the lines only when every one of them is a pair the setup
// file can hold; the answer is nonzero only when the pairs changed.
#include <stdint.h>

#include <string>

#include "idenpairs.h"
#include "mfc/afxres.h"
#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_iden.h"

namespace {

enum : int { kIdenDialog = 8900, kIdcPairs = 1001 };

const AfxDlgItem kItems[] = {
    {-1, AfxCtl::Static, SS_LEFT, "One entry a line:  key = value", 7, 7, 250, 8},
    {kIdcPairs, AfxCtl::Edit, ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     "", 7, 18, 250, 120},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 264, 18, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 264, 36, 50, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {kIdenDialog, "Test Identification", 321, 145, "MS Sans Serif", 8, AFX_RES_TABLE(kItems)},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

std::string trimmed(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

// A control character would break the line the profile writer stores the pair on.
bool hasControl(const std::string &s) {
    for (unsigned char c : s)
        if (c < ' ' || c == 0x7f)
            return true;
    return false;
}

// A key the profile writer stores and reads back as itself: no section bracket at its
// start and no character below a blank.
bool storableKey(const std::string &key) { return !key.empty() && key[0] != '[' && key[0] != ';' && !hasControl(key); }

// The lines as pairs; blank lines are skipped. On a line that is no pair, false with
// the message that names it.
bool parse(const std::string &text, IdenPairs *out, std::string *error) {
    out->clear();
    size_t at = 0;
    int number = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trimmed(line).empty())
            continue;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? "" : trimmed(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
        std::string why;
        if (eq == std::string::npos || !storableKey(key))
            why = "is not of the form  key = value";
        else if (!IdenOwnKey(key))
            why = "names a key the setup file keeps for itself";
        else if (hasControl(value))
            why = "holds a control character";
        else
            for (const auto &p : *out)
                if (p.first == key)
                    why = "repeats the key <" + key + ">";
        if (!why.empty()) {
            *error = "Line " + std::to_string(number) + " " + why + ".";
            return false;
        }
        out->emplace_back(key, value);
    }
    return true;
}

class CDlgIden : public CDialog {
public:
    CDlgIden(CWnd *parent, IdenPairs *pairs) : CDialog(kIdenDialog, parent), pairs_(pairs) {}
    bool changed = false;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CenterWindow();
        std::string text;
        for (const auto &[key, value] : *pairs_)
            text += key + "=" + value + "\r\n";
        SetDlgItemText(kIdcPairs, text.c_str());
        return TRUE;
    }
    void OnOK() override {
        CString text;
        GetDlgItemText(kIdcPairs, text);
        IdenPairs read;
        std::string error;
        if (!parse(text.str(), &read, &error)) {
            MessageBox(error.c_str(), "Qem Message", MB_OK | MB_ICONEXCLAMATION);
            if (CWnd *edit = GetDlgItem(kIdcPairs))
                edit->SetFocus();
            return;
        }
        changed = read != *pairs_;
        if (changed)
            *pairs_ = std::move(read);
        CDialog::OnOK();
    }

private:
    IdenPairs *pairs_;
};

} // namespace

// Called by name with the record and the parent window.
QEM_CAPI int32_t QEMIDENConfig(intptr_t record, intptr_t parent) {
    auto *rec = reinterpret_cast<_geniden *>(record);
    if (rec == nullptr || rec->Data == nullptr)
        return 0;
    CDlgIden dlg(reinterpret_cast<CWnd *>(parent), static_cast<IdenPairs *>(rec->Data));
    return dlg.DoModal() == IDOK && dlg.changed ? 1 : 0;
}
