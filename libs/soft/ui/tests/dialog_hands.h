// What a user's hands do to a computed channel dialog driven offscreen: type into a
// field, pick a row of a list by its text or by the channel ID it starts with.
#pragma once

#include <string>
#include <vector>

#include "mfc/afxtest.h"
#include "softdlg.h"

namespace sftuitest {

struct DialogHands {
    AfxDriver &drv;

    void typeIn(CDialog &d, int id, const char *t) {
        CWnd *control = d.GetDlgItem(id);
        if (control == nullptr) {
            ADD_FAILURE() << "no control " << id;
            return;
        }
        d.SetDlgItemText(id, "");
        drv.type(control->m_hWnd, t);
    }
    void pickText(CDialog &d, int id, const std::string &t) {
        const auto all = rows(d, id);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == t) {
                drv.pick(d.GetDlgItem(id)->m_hWnd, static_cast<int>(i));
                return;
            }
        ADD_FAILURE() << "no row " << t << " in " << id;
    }
    std::vector<std::string> rows(CDialog &d, int id) { return drv.items(d.GetDlgItem(id)->m_hWnd); }
    // Picks the row of a list whose first word is the channel ID.
    void pickId(CDialog &d, int id, const std::string &channel) {
        const auto all = rows(d, id);
        for (size_t i = 0; i < all.size(); ++i)
            if (SftFirstWord(all[i]) == channel) {
                drv.pick(d.GetDlgItem(id)->m_hWnd, static_cast<int>(i));
                return;
            }
        ADD_FAILURE() << "no channel " << channel << " in " << id;
    }
};

} // namespace sftuitest
