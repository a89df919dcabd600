// Every dialog template of every library and of the program, made offscreen as the
// template lays it out: no text of a static, button, check box, radio button or combo box
// is wider than its control, no two controls overlap that the template does not overlap,
// and Enter as the dialog opens presses its default button, OK where it has one.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using Templates = afxtest::DriverTest;

struct Placed {
    int id;
    std::string text;
    QRect px;
    QRect du;   // empty for a control the automatic layout placed
    bool group; // a group box holds other controls
};

std::string describe(UINT dialog, const Placed &c) {
    return "dialog " + std::to_string(dialog) + " control " + std::to_string(c.id) + " \"" + c.text + "\"";
}

// The room the control's text needs beside what the control itself draws.
int needed(QWidget *w, const QString &text) {
    const QFontMetrics fm(w->font());
    const int width = fm.horizontalAdvance(text);
    if (auto *b = qobject_cast<QAbstractButton *>(w); b != nullptr && (b->inherits("QCheckBox") || b->inherits("QRadioButton"))) {
        QStyleOptionButton o;
        o.initFrom(b);
        const bool check = b->inherits("QCheckBox");
        const int box = b->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, &o, b);
        const int gap = b->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, &o, b);
        return width + box + gap;
    }
    if (w->inherits("QPushButton")) return width + 6;
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox o;
        o.initFrom(c);
        const QRect edit = c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c);
        return width + (c->width() - edit.width());
    }
    return width;
}

TEST_F(Templates, EveryTemplateGivesItsTextsTheirRoomAndItsControlsTheirPlaces) {
    QemRegisterProgramResources();
    std::vector<std::string> faults;
    const std::vector<UINT> ids = AfxTemplateIds();
    ASSERT_GT(ids.size(), 100u) << "the companions' templates are not registered";
    for (UINT id : ids) {
        const AfxDlgTemplate *t = AfxFindTemplate(id);
        CDialog dlg;
        if (!dlg.Create(id, nullptr)) {
            faults.push_back("dialog " + std::to_string(id) + " could not be made");
            continue;
        }
        std::vector<Placed> controls;
        std::vector<bool> matched(t->count, false);
        for (HWND h = ::GetWindow(dlg.m_hWnd, GW_CHILD); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
            // The template item of the control: the first not yet taken of its number and text.
            CString made;
            CWnd::FromHandle(h)->GetWindowText(made);
            const int cid = ::GetDlgCtrlID(h);
            size_t i = 0;
            while (i < t->count && (matched[i] || t->items[i].id != cid)) ++i;
            for (size_t k = i; k < t->count; ++k)
                if (!matched[k] && t->items[k].id == cid && made.str() == (t->items[k].text != nullptr ? t->items[k].text : "")) {
                    i = k;
                    break;
                }
            if (i == t->count) continue;
            matched[i] = true;
            const AfxDlgItem &it = t->items[i];
            auto *w = static_cast<QWidget *>(CWnd::FromHandle(h)->GetWidget());
            if (w == nullptr || w->isHidden()) continue;
            const bool group = it.kind == AfxCtl::Button && (it.style & BS_TYPEMASK) == BS_GROUPBOX;
            const QRect px(w->pos(), w->size());
            const QRect du = it.cx > 0 ? QRect(it.x, it.y, it.cx, it.cy) : QRect();
            const std::string text = it.text != nullptr ? it.text : "";
            controls.push_back({it.id, text, px, du, group});
            // Texts: statics that show text, buttons of every kind, combo boxes.
            QString shown = QString::fromLatin1(text.c_str()).remove(QLatin1Char('&'));
            const DWORD ss = it.style & SS_TYPEMASK;
            const bool textStatic = it.kind == AfxCtl::Static && ss != SS_BITMAP && ss != SS_ICON &&
                                    (it.style & 0x1F) != SS_BLACKFRAME;
            if (shown.isEmpty() || !(textStatic || it.kind == AfxCtl::Button || it.kind == AfxCtl::ComboBox)) continue;
            if (auto *l = qobject_cast<QLabel *>(w); l != nullptr && l->wordWrap()) {
                // A text on several lines needs their height.
                const QRect room = QFontMetrics(l->font()).boundingRect(QRect(0, 0, px.width(), 10000),
                                                                        Qt::TextWordWrap, l->text());
                if (room.height() > px.height())
                    faults.push_back(describe(id, controls.back()) + " needs " + std::to_string(room.height()) +
                                     " px of height, has " + std::to_string(px.height()));
                continue;
            }
            const int need = needed(w, shown);
            if (need > px.width())
                faults.push_back(describe(id, controls.back()) + " needs " + std::to_string(need) + " px, has " +
                                 std::to_string(px.width()));
        }
        for (size_t a = 0; a < controls.size(); ++a)
            for (size_t b = a + 1; b < controls.size(); ++b) {
                const Placed &p = controls[a], &q = controls[b];
                if (p.group || q.group || !p.px.intersects(q.px)) continue;
                if (!p.du.isEmpty() && !q.du.isEmpty() && p.du.intersects(q.du)) continue;
                faults.push_back(describe(id, p) + " overlaps " + describe(id, q).substr(describe(id, q).find("control")));
            }
        dlg.DestroyWindow();
    }
    std::string all;
    for (const std::string &f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

// A dialog that tells which button a key pressed instead of running it.
class Pressed : public CDialog {
public:
    int pressed = 0;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        if (HIWORD(wParam) == BN_CLICKED && pressed == 0) pressed = LOWORD(wParam);
        return TRUE;
    }
};

// Enter in a dialog as it opens presses the button its template makes the default: in
// every dialog with an OK button that is OK (a notice with OK and Help must not answer
// Enter with its help), and no template makes two buttons the default.
TEST_F(Templates, EnterPressesTheTemplatesDefaultButtonOkWhereThereIsOne) {
    QemRegisterProgramResources();
    std::vector<std::string> faults;
    for (UINT id : AfxTemplateIds()) {
        const AfxDlgTemplate *t = AfxFindTemplate(id);
        int defaults = 0;
        bool ok = false;
        for (size_t i = 0; i < t->count; ++i) {
            const AfxDlgItem &it = t->items[i];
            const DWORD type = it.style & BS_TYPEMASK;
            if (it.kind != AfxCtl::Button || (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON)) continue;
            defaults += type == BS_DEFPUSHBUTTON ? 1 : 0;
            ok = ok || it.id == IDOK;
        }
        if (defaults > 1)
            faults.push_back("dialog " + std::to_string(id) + " has " + std::to_string(defaults) + " default buttons");
        if (!ok) continue;
        Pressed dlg;
        if (!dlg.Create(id, nullptr)) {
            faults.push_back("dialog " + std::to_string(id) + " could not be made");
            continue;
        }
        // The key goes where the focus is, as the keyboard's does.
        CWnd *focus = CWnd::GetFocus();
        CWnd *holder = focus != nullptr ? focus->GetParent() : nullptr;
        if (holder == nullptr || holder->m_hWnd != dlg.m_hWnd) focus = &dlg;
        // A text of several lines that wants Enter takes it as a new line.
        bool newLine = false;
        for (size_t i = 0; i < t->count; ++i)
            newLine = newLine || (t->items[i].id == focus->GetDlgCtrlID() && t->items[i].kind == AfxCtl::Edit &&
                                  (t->items[i].style & ES_WANTRETURN) != 0);
        drv.key(focus->m_hWnd, VK_RETURN);
        if (dlg.pressed != (newLine ? 0 : IDOK)) {
            CString text;
            if (CWnd *b = dlg.GetDlgItem(dlg.pressed)) b->GetWindowText(text);
            faults.push_back("dialog " + std::to_string(id) + ": Enter pressed " + std::to_string(dlg.pressed) + " \"" +
                             text.str() + "\", not OK");
        }
        dlg.DestroyWindow();
    }
    std::string all;
    for (const std::string &f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

} // namespace
