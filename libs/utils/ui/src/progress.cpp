// The wait cursor, the wait message and the progress displays of a windowed program,
// and the message box behind the utility library's user notification. The displays
// are modeless: the caller keeps working and calls Update now and then, which lets
// the display repaint and take its button, and tells the caller about an abort.
#include <climits>
#include <cstdio>

#include "msgtable.h"
#include "qemids.h"
#include "qemutlui.h"
#include "resources.h"
#include "shim.h"

using namespace qemui;

namespace {

// Draws the bar over the given share of its frame. A share of 0 clears the whole
// frame, so that a display that starts again shows no stale bar.
void drawBar(CStatic &bar, int percent, COLORREF color) {
    if (bar.m_hWnd == nullptr) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    CBrush brush(percent != 0 ? color : RGB(255, 255, 255));
    CRect rc;
    bar.GetClientRect(&rc);
    CDC *dc = bar.GetDC();
    dc->SetMapMode(MM_TEXT);
    CBrush *old = dc->SelectObject(&brush);
    const int width = percent != 0 ? static_cast<int>(rc.Width() * percent / 100.0) : rc.Width();
    dc->Rectangle(0, 0, width, rc.Height());
    dc->SelectObject(old);
    bar.ReleaseDC(dc);
}

class CDlgProgress : public CDialog {
public:
    CDlgProgress(UINT id, int confirmText, int percentId, int barId)
        : CDialog(id), confirm_(confirmText), percentId_(percentId), barId_(barId) {}

    // Offers waiting messages to the display; only painting reaches other windows. The
    // caller keeps the program's loop from running: the toolkit first hands over what it
    // holds (the window system's word that a display just shown is exposed, repaints,
    // the press of the display's button), or a display would never reach the screen.
    void Pump() {
        AfxDeliverToolkitEvents();
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessage(m_hWnd, &msg) && msg.message == WM_PAINT) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
    }

    virtual void Update(int percent) {
        if (percent == last_) return;
        last_ = percent;
        drawBar(bar_, percent, RGB(0, 0, 255));
        char text[16];
        std::snprintf(text, sizeof text, "%d%%", percent);
        percent_.SetWindowText(text);
        UpdateWindow();
    }

    void OnCancel() override {
        if (abort_ != 0) return;
        if (MessageBox(String(confirm_), String(1), MB_YESNO | MB_ICONQUESTION) == IDYES) abort_ = 1;
    }

    int abort_ = 0;

protected:
    void DoDataExchange(CDataExchange *dx) override {
        CDialog::DoDataExchange(dx);
        if (percentId_ != 0) DDX_Control(dx, percentId_, percent_);
        DDX_Control(dx, barId_, bar_);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        return TRUE;
    }

    int confirm_;
    int percentId_;
    int barId_;
    int last_ = -1;
    CStatic percent_;
    CStatic bar_;
};

// A display whose window text is the caller's caption.
class CDlgCaptionedProgress : public CDlgProgress {
public:
    CDlgCaptionedProgress(UINT id, int confirmText, int percentId, int barId, const char *caption)
        : CDlgProgress(id, confirmText, percentId, barId), caption_(caption) {}

protected:
    BOOL OnInitDialog() override {
        CDlgProgress::OnInitDialog();
        SetWindowText(caption_);
        return TRUE;
    }
    CString caption_;
};

class CDlgBasicProgress : public CDlgCaptionedProgress {
public:
    explicit CDlgBasicProgress(const char *caption)
        : CDlgCaptionedProgress(IDD_BASICPROGRESS, 18, IDC_PERCENT, IDC_BAR, caption) {}
};

class CDlgFTPProgress : public CDlgCaptionedProgress {
public:
    CDlgFTPProgress(long bytes, const char *caption, const char *from, const char *to)
        : CDlgCaptionedProgress(IDD_FTPPROGRESS, 6, IDC_FTPPERCENT, IDC_FTPBAR, caption), bytes_(bytes), from_(from),
          to_(to) {}

protected:
    BOOL OnInitDialog() override {
        CDlgCaptionedProgress::OnInitDialog();
        SetDlgItemText(IDC_FROM, from_);
        SetDlgItemText(IDC_TO, to_);
        char count[32];
        SprintCommaDWord(static_cast<uint32_t>(bytes_), count);
        SetDlgItemText(IDC_BYTES, (CString(String(16)) + count));
        return TRUE;
    }
    long bytes_;
    CString from_, to_;
};

class CDlgTitledProgress : public CDlgProgress {
public:
    CDlgTitledProgress(UINT id, int confirm, const char *title)
        : CDlgProgress(id, confirm, IDC_PERCENT, IDC_BAR), title_(title) {}
    virtual void SetAuxInfo(const char *text) { SetDlgItemText(IDC_INFO, text); }

protected:
    BOOL OnInitDialog() override {
        CDlgProgress::OnInitDialog();
        SetDlgItemText(IDC_TITLE, title_);
        return TRUE;
    }
    CString title_;
};

// The firmware task display: its class exists for the firmware tools; no exported
// call of this library opens it.
class CDlgFirmwareProgress : public CDlgTitledProgress {
public:
    explicit CDlgFirmwareProgress(const char *title) : CDlgTitledProgress(IDD_FIRMWAREPROGRESS, 17, title) {}
};

class CDlgPCMIOProgress : public CDlgTitledProgress {
public:
    explicit CDlgPCMIOProgress(const char *title) : CDlgTitledProgress(IDD_PCMIOPROGRESS, 11, title) {}
    virtual void SetAuxInfo2(const char *text) { SetDlgItemText(IDC_INFO2, text); }
};

// Remembers the cursor and capture a display takes over, and gives them back.
struct Taken {
    HCURSOR cursor = nullptr;
    HWND capture = nullptr;
    void take(HCURSOR next, HWND captureBy) {
        cursor = SetCursor(next);
        capture = GetCapture();
        if (captureBy != nullptr) SetCapture(captureBy);
        else ReleaseCapture();
    }
    void give() const {
        SetCursor(cursor != nullptr ? cursor : LoadCursor(nullptr, IDC_ARROW));
        if (capture != nullptr && IsWindow(capture)) SetCapture(capture);
        else ReleaseCapture();
    }
};

class CDlgWaitProgress : public CDlgCaptionedProgress {
public:
    CDlgWaitProgress(int total, const char *caption, int alert)
        : CDlgCaptionedProgress(IDD_WAITPROGRESS, 18, 0, IDC_BAR, caption), total_(total), alert_(alert) {
        last_ = INT_MAX;
    }
    void Update(int remaining) override {
        if (remaining == last_) return;
        last_ = remaining;
        // A display of no length counts as elapsed rather than dividing by zero.
        const int q = total_ > 0 ? static_cast<int>((static_cast<long long>(total_) - remaining) * 100 / total_) : 100;
        drawBar(bar_, q, alert_ != 0 ? RGB(255, 0, 0) : RGB(0, 0, 255));
        char text[64];
        std::snprintf(text, sizeof text, "Wait time remaining = %d seconds", remaining);
        SetDlgItemText(IDC_REMAINING, text);
        UpdateWindow();
    }
    Taken taken;

protected:
    int total_;
    int alert_;
};

class CDlgWaitForExit : public CDlgCaptionedProgress {
public:
    explicit CDlgWaitForExit(const char *caption) : CDlgCaptionedProgress(IDD_WAITFOREXIT, 0, 0, IDC_BAR, caption) {}
    void Update(int alert) override {
        drawBar(bar_, 100, alert != 0 ? RGB(255, 0, 0) : RGB(0, 0, 255));
        UpdateWindow();
    }
    // Exit needs no confirmation.
    void OnCancel() override { abort_ = 1; }
};

class CDlgWaitMsg : public CDialog {
public:
    explicit CDlgWaitMsg(const char *text) : CDialog(IDD_WAITMSG), text_(text) {}
    Taken taken;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        SetDlgItemText(IDC_WAITMSG, text_);
        return TRUE;
    }
    void OnCancel() override {}
    void OnOK() override {}
    CString text_;
};

template <class D> D *open(void **handle, D *dlg) {
    registerTemplates();
    dlg->Create(dlg->GetTemplateId(), AfxGetMainWnd());
    if (handle != nullptr) *handle = static_cast<CDialog *>(dlg);
    return dlg;
}

template <class D> D *displayOf(void *handle) { return dynamic_cast<D *>(static_cast<CDialog *>(handle)); }

int update(void *handle, int value) {
    CDlgProgress *d = displayOf<CDlgProgress>(handle);
    if (d == nullptr) return 0;
    if (d->abort_ != 0) return 0;
    // An abort confirmed during this pump shows from the next call on.
    d->Pump();
    d->Update(value);
    return 1;
}

int destroy(void *handle) {
    CDlgProgress *d = displayOf<CDlgProgress>(handle);
    if (d == nullptr) return 0;
    const int result = d->abort_ != 0 ? 0 : 1;
    if (auto *w = dynamic_cast<CDlgWaitProgress *>(d)) w->taken.give();
    d->DestroyWindow();
    delete d;
    return result;
}

int initKIVWait() {
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
    if (HWND active = GetActiveWindow()) SetCapture(active);
    return 1;
}
int exitKIVWait() {
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    ReleaseCapture();
    return 1;
}
int initKIVWaitMsg(void **handle, const char *text) {
    CDlgWaitMsg *d = open(handle, new CDlgWaitMsg(text));
    d->taken.take(LoadCursor(nullptr, IDC_WAIT), d->m_hWnd);
    return 1;
}
int exitKIVWaitMsg(void *handle) {
    auto *d = displayOf<CDlgWaitMsg>(handle);
    if (d == nullptr) return 0;
    d->taken.give();
    d->DestroyWindow();
    delete d;
    return 1;
}
int createBasic(void **handle, const char *caption) {
    open(handle, new CDlgBasicProgress(caption));
    return 1;
}
int createWaitForExit(void **handle, const char *caption) {
    open(handle, new CDlgWaitForExit(caption));
    return 1;
}
int createWaitProgress(void **handle, int seconds, const char *caption, int alert) {
    CDlgWaitProgress *d = open(handle, new CDlgWaitProgress(seconds, caption, alert));
    d->taken.take(LoadCursor(nullptr, IDC_ARROW), nullptr);
    return 1;
}
int createFTP(void **handle, long bytes, const char *caption, const char *from, const char *to) {
    open(handle, new CDlgFTPProgress(bytes, caption, from, to));
    return 1;
}
int createPCMIO(void **handle, const char *title) {
    open(handle, new CDlgPCMIOProgress(title));
    return 1;
}
int auxInfo(void *handle, const char *text) {
    auto *d = displayOf<CDlgPCMIOProgress>(handle);
    if (d == nullptr) return 0;
    d->SetAuxInfo(text);
    return 1;
}
int auxInfo2(void *handle, const char *text) {
    auto *d = displayOf<CDlgPCMIOProgress>(handle);
    if (d == nullptr) return 0;
    d->SetAuxInfo2(text);
    return 1;
}

// The utility library's notification as a message box; answers in its own codes.
int notify(HWND owner, const char *text, const char *caption, UINT type) {
    static const UINT icons[] = {0, MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION, MB_ICONQUESTION};
    static const UINT buttons[] = {MB_OK, MB_OK, MB_YESNO, MB_OKCANCEL, MB_YESNOCANCEL};
    const UINT icon = (type >> 8) & 0xFF;
    const UINT set = type & 0xFF;
    const UINT mb = (icon < 5 ? icons[icon] : 0) | (set < 5 ? buttons[set] : MB_OK);
    // The Linux builds pass a placeholder for the owner: the active window stands in.
    const HWND parent = IsWindow(owner) ? owner : GetActiveWindow();
    switch (MessageBox(parent, text, caption, mb)) {
    case IDYES: return QEM_ANSWER_YES;
    case IDNO: return QEM_ANSWER_NO;
    case IDCANCEL: return QEM_ANSWER_CANCEL;
    default: return QEM_ANSWER_OK;
    }
}

} // namespace

int QemUtlUiInstall(void) {
    registerTemplates();
    // A windowed program keeps its settings.
    TAPI_Unix_EnableProfileWrites(1);
    SetUserNotifyProc(notify);
    SetInitKIVWaitProc(initKIVWait);
    SetExitKIVWaitProc(exitKIVWait);
    SetInitKIVWaitMsgProc(initKIVWaitMsg);
    SetExitKIVWaitMsgProc(exitKIVWaitMsg);
    SetCreateBasicProgressProc(createBasic);
    SetUpdateBasicProgressProc(update);
    SetDestroyBasicProgressProc(destroy);
    SetCreateWaitForExitProc(createWaitForExit);
    SetUpdateWaitForExitProc(update);
    SetDestroyWaitForExitProc(destroy);
    SetCreateWaitProgressProc(createWaitProgress);
    SetUpdateWaitProgressProc(update);
    SetDestroyWaitProgressProc(destroy);
    SetCreateFTPProgressProc(createFTP);
    SetUpdateFTPProgressProc(update);
    SetDestroyFTPProgressProc(destroy);
    SetCreatePCMIOProgressProc(createPCMIO);
    SetUpdatePCMIOProgressProc(update);
    SetAuxInfoPCMIOProgressProc(auxInfo);
    SetAuxInfo2PCMIOProgressProc(auxInfo2);
    SetDestroyPCMIOProgressProc(destroy);
    return 1;
}
