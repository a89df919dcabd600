// Message boxes, the beep, the common file dialogs and the text class.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "internal.h"

using namespace afx;

namespace {
// Reset at the start of each fileDialog call and read back by CommDlgExtendedError, so it
// describes only the most recent dialog.
DWORD g_commDlgError = 0;

// Looks only at the type nibble; an unknown type gets a lone OK button.
QMessageBox::StandardButtons buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// Any button not listed maps to IDCANCEL.
int answerOf(int button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}

// A box on a screen nobody sees (the offscreen platform, no test driver): nobody can
// answer it, so it is printed and answered as the least harmful choice: Cancel where
// the box offers it, else No, else the box's only way out.
int headlessAnswer(const char *text, const char *caption, UINT type) {
    const char *icon = "";
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: icon = " [error]"; break;
    case MB_ICONQUESTION: icon = " [question]"; break;
    case MB_ICONWARNING: icon = " [warning]"; break;
    case MB_ICONINFORMATION: icon = " [information]"; break;
    default: break;
    }
    // For example, MB_YESNO | MB_ICONQUESTION prints " [question]" and answers IDNO, and a plain
    // MB_OK answers IDOK.
    int answer = IDOK;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: answer = IDCANCEL; break;
    case MB_YESNO: answer = IDNO; break;
    case MB_ABORTRETRYIGNORE: answer = IDABORT; break;
    default: break;
    }
    std::printf("message box%s \"%s\": %s\n", icon, caption, text);
    std::fflush(stdout);
    return answer;
}

// The filter of a file dialog: pairs of a description and patterns ("a;b"), each
// ending with a zero, the list ending with an empty description. The toolkit reads the
// patterns from the parentheses that end a line: a description that already ends with
// its patterns there ("Test setup (*.qem)") is shown as it is, any other gets them added.
std::vector<std::string> afxFileFilters(const char *filter) {
    // For example, "Text (*.txt)", "*.txt", "All", "*.*;*.qem" followed by an empty string gives
    // "Text (*.txt)" unchanged and "All (*.* *.qem)". A null filter gives an empty list.
    std::vector<std::string> lines;
    for (const char *p = filter; p != nullptr && *p != '\0';) {
        const std::string desc = p;
        p += std::strlen(p) + 1;
        // A description with no pattern string after it ends the list and is dropped.
        if (*p == '\0') break;
        std::string pats = p;
        std::replace(pats.begin(), pats.end(), ';', ' ');
        const std::string shown = "(" + pats + ")";
        const bool named = desc.size() >= shown.size() && desc.compare(desc.size() - shown.size(), shown.size(), shown) == 0;
        lines.push_back(named ? desc : desc + " " + shown);
        p += std::strlen(p) + 1;
    }
    return lines;
}

// The toolkit separates filter lines with ";;", and the text is read as Latin-1.
QString qtFilter(const char *filter) {
    QStringList parts;
    for (const std::string &line : afxFileFilters(filter))
        parts << QString::fromLatin1(line.c_str());
    return parts.join(QStringLiteral(";;"));
}

BOOL fileDialog(OPENFILENAMEA *ofn, bool save) {
    g_commDlgError = 0;
    // Without a buffer to write into there is nothing to return, so this is reported as an invalid
    // name.
    if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
        g_commDlgError = FNERR_INVALIDFILENAME;
        return FALSE;
    }
    std::string path;
    // Under a test driver the call is recorded with all its inputs, and nextFile supplies either a
    // scripted path or an error code.
    if (AfxDriver *d = AfxDriver::current()) {
        d->fileCalls.push_back(AfxDriver::FileCall{save, ofn->hwndOwner, ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "",
                                                   ofn->lpstrTitle ? ofn->lpstrTitle : "",
                                                   ofn->lpstrDefExt ? ofn->lpstrDefExt : "",
                                                   ofn->lpstrFilter ? ofn->lpstrFilter : "", ofn->Flags,
                                                   ofn->nMaxFile, ofn->nFilterIndex,
                                                   std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile)),
                                                   afxFileFilters(ofn->lpstrFilter)});
        DWORD error = 0;
        if (!d->nextFile(&path, &error)) {
            g_commDlgError = error;
            return FALSE;
        }
    } else {
        ensureApp();
        const QString dir = QString::fromLatin1(ofn->lpstrInitialDir != nullptr ? ofn->lpstrInitialDir : "");
        const QString title = QString::fromLatin1(ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : "");
        QFileDialog dlg(nullptr, title, dir, qtFilter(ofn->lpstrFilter));
        dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // A save dialog accepts any name. An open dialog insists that the file exists only when
        // OFN_FILEMUSTEXIST is set.
        dlg.setFileMode(save ? QFileDialog::AnyFile
                             : ((ofn->Flags & OFN_FILEMUSTEXIST) != 0 ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
        // The caller asks about replacing a file itself.
        dlg.setOption(QFileDialog::DontConfirmOverwrite, (ofn->Flags & OFN_OVERWRITEPROMPT) == 0);
        if (ofn->lpstrDefExt != nullptr) dlg.setDefaultSuffix(QString::fromLatin1(ofn->lpstrDefExt));
        if (ofn->lpstrFile[0] != '\0') dlg.selectFile(QString::fromLatin1(ofn->lpstrFile));
        // A cancel returns FALSE with the error still zero, which is how a caller tells a cancel
        // from a failure.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return FALSE;
        path = dlg.selectedFiles().first().toLocal8Bit().toStdString();
    }
    // For example, a 300-character path with nMaxFile 260 needs 301 bytes (0x12D), so byte 0
    // becomes 0x2D and byte 1 becomes 0x01.
    if (path.size() + 1 > ofn->nMaxFile) {
        // The buffer's first two bytes tell the size it would need, as on the platform.
        if (ofn->nMaxFile >= 2) {
            const size_t need = path.size() + 1;
            ofn->lpstrFile[0] = static_cast<char>(need & 0xFF);
            ofn->lpstrFile[1] = static_cast<char>((need >> 8) & 0xFF);
        }
        g_commDlgError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    // For example, "/tmp/run.qem" gives nFileOffset 5 and nFileExtension 9. A dot only in a
    // directory, as in "/a.b/c", makes nFileExtension point at the terminating zero.
    const size_t slash = path.find_last_of("/\\");
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    ofn->nFileOffset = static_cast<WORD>(nameAt);
    ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > nameAt ? dot + 1 : path.size());
    if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle > 0) {
        // snprintf cuts the name to nMaxFileTitle - 1 characters and always terminates it.
        std::snprintf(ofn->lpstrFileTitle, ofn->nMaxFileTitle, "%s", path.c_str() + nameAt);
    }
    return TRUE;
}
} // namespace

// A null text or caption shows as empty. The owner stays blocked until the function returns on any
// path.
int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type) {
    const char *t = text != nullptr ? text : "";
    const char *c = caption != nullptr ? caption : "";
    // A box is modal as a dialog is: its owner's window takes no input until it is answered.
    const ModalOwner blocked(owner);
    if (AfxDriver *d = AfxDriver::current()) {
        d->boxes.push_back(AfxDriver::Box{owner, t, c, type});
        int answer = IDCANCEL;
        // An unscripted box fails the test run and then returns IDOK for OK-only boxes, or
        // IDCANCEL for any other type.
        if (!d->nextBox(&answer)) {
            d->fail(std::string("unscripted message box \"") + t + "\" (" + c + "); open windows: " + describeWindows());
            return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
        }
        return answer;
    }
    ensureApp();
    // On the offscreen platform nobody can click, so the box is printed and answered by
    // headlessAnswer instead.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return headlessAnswer(t, c, type);
    QMessageBox box;
    box.setWindowTitle(QString::fromLatin1(c));
    box.setText(QString::fromLatin1(t));
    box.setStandardButtons(buttonsOf(type));
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    return answerOf(box.exec());
}

// The caption is the application's name, or empty when there is none. The owner is the active
// window, and the third argument is ignored.
int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
    CWinApp *app = AfxGetApp();
    const char *caption = app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName : "";
    return MessageBox(GetActiveWindow(), text, caption, type);
}

// Under a driver the beep is only counted; without an application it is silent. It always returns
// TRUE.
BOOL MessageBeep(UINT) {
    if (AfxDriver *d = AfxDriver::current()) d->beeps++;
    else if (QApplication::instance() != nullptr) QApplication::beep();
    return TRUE;
}

BOOL GetOpenFileNameA(OPENFILENAMEA *ofn) { return fileDialog(ofn, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA *ofn) { return fileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return g_commDlgError; }
// A null path gives -1 without calling access.
int _access(const char *path, int mode) { return path != nullptr ? access(path, mode) : -1; }

// A negative start counts as 0 and a start past the end gives an empty string, so "abc".Mid(1) is
// "bc" and Mid(5) is "".
CString CString::Mid(int first) const {
    if (first < 0) first = 0;
    return static_cast<size_t>(first) >= s_.size() ? CString() : CString(s_.substr(static_cast<size_t>(first)));
}
int CString::Find(char c) const {
    const size_t at = s_.find(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}
// Formats in two passes. The first measures with a copy of the va_list, since a va_list can be
// used only once. The second writes into n + 1 bytes for the terminator and then drops it; for
// example, "%d" with 42 measures 2, writes 3 bytes and keeps 2. An encoding error (n < 0) leaves
// the string empty.
void CString::Format(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        s_.clear();
    } else {
        std::string out(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
        s_ = out;
    }
    va_end(ap);
}
