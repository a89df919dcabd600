// The utility library's dialogs for a windowed program: the wait and progress
// displays behind the utility library's hooks, message boxes behind its user
// notification, and the dialog helpers and list controls every windowed library uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <span>
#include <string>

#include "mfc/afxdriver.h"
#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemlists.h"

// Installs the displays and the message box behind the utility library's
// notification and its 21 wait and progress hooks; a windowed program calls it once
// at start, after its application exists. Returns 1.
QEM_CAPI int QemUtlUiInstall(void);

// The file dialogs: nonzero when a file was chosen (its path in the buffer, which
// holds at least 256 characters, 258 for the save dialog).
QEM_CAPI int GetSourceFileName(const char *initialDir, char *file, const char *filter, int filterIndex,
                               const char *title, const char *defExt);
// The same into a buffer of `size` characters; a chosen path that does not fit is
// refused (0), never cut.
QEM_CAPI int GetSourceFileNameSized(const char *initialDir, char *file, DWORD size, const char *filter,
                                    int filterIndex, const char *title, const char *defExt);
// 1 when the chosen name may be written (a file that exists only after Yes).
QEM_CAPI int GetDestFileName(const char *initialDir, char *file, const char *filter, int filterIndex,
                             const char *title, const char *defExt);
// Centres the window on the screen; the result of moving it.
QEM_CAPI int CenterWindow(HWND wnd);
// The chosen position in the list, or -1.
QEM_CAPI int SelectItemFromList(_tstrList *items, const char *title);
// Widens each column to its tab-terminated field of the line, measured in the context.
QEM_CAPI void AdjustTabFields(CDC *dc, int *widths, const char *line);
// The text, cut and ended with "..." when wider than the given number of "A"s.
QEM_API CString CompressString(CDC *dc, CString text, int count);

// ---------------------------------------------------------------------------------
// Routines every dialog companion shares.

// Reads the number at the start of a text from a file or a device's reply (blanks before
// it skipped, what follows it ignored, as scanf reads; a dialog's field is read by the
// dialog reader below) with the conversion the format names: "%hd", "%hu", "%ld", "%lu",
// "%lx" (and "%d", "%u", "%x") into a field of the destination's width, read wide and
// then checked against that width; "%g", "%f" or "%e" into a float
// or double, finite only. A minus in an unsigned field, a value past the field's range,
// NaN, infinity, a format that does not suit the field and a text without a number are
// refused: false, and the field is left as it was.
QEM_API bool QemReadNumber(const char *text, const char *format, int16_t *out);
QEM_API bool QemReadNumber(const char *text, const char *format, uint16_t *out);
QEM_API bool QemReadNumber(const char *text, const char *format, int32_t *out);
QEM_API bool QemReadNumber(const char *text, const char *format, uint32_t *out);
QEM_API bool QemReadNumber(const char *text, const char *format, float *out);
QEM_API bool QemReadNumber(const char *text, const char *format, double *out);
// The number in the dialog's edit `id` (its first `width` characters; 0: all), read as
// data exchange reads a field: a text that is not one number of the format's kind gets
// the framework's refusal (its message, the focus back on the field, and the handling
// under way ends there, before any check of the value). A number the field cannot hold
// is refused as above with false and no message, for the caller's range message.
QEM_API bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, int16_t *out);
QEM_API bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, uint16_t *out);
QEM_API bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, int32_t *out);
QEM_API bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, uint32_t *out);
QEM_API bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, float *out);
QEM_API bool QemReadNumber(CWnd *dialog, int id, int width, const char *format, double *out);
// The same reading without a word, for a field read while the person is still at the
// dialog (a box ticked, a choice changed): true, the number stored, only when the field
// holds one number of the format's kind that the destination can hold.
QEM_API bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, int16_t *out);
QEM_API bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, uint16_t *out);
QEM_API bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, int32_t *out);
QEM_API bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, uint32_t *out);
QEM_API bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, float *out);
QEM_API bool QemPeekNumber(CWnd *dialog, int id, int width, const char *format, double *out);
// The dialog reader on the dialog's control `id`: a text that is not one number gets the
// framework's refusal as above; a number the destination cannot hold shows the field's
// message (caption "Qem Message") and puts the focus on the control.
QEM_API bool QemReadField(CWnd *dialog, int id, const char *format, int16_t *out, const char *message,
                          UINT type = MB_OK | MB_ICONERROR);
QEM_API bool QemReadField(CWnd *dialog, int id, const char *format, uint16_t *out, const char *message,
                          UINT type = MB_OK | MB_ICONERROR);
QEM_API bool QemReadField(CWnd *dialog, int id, const char *format, int32_t *out, const char *message,
                          UINT type = MB_OK | MB_ICONERROR);
QEM_API bool QemReadField(CWnd *dialog, int id, const char *format, uint32_t *out, const char *message,
                          UINT type = MB_OK | MB_ICONERROR);
QEM_API bool QemReadField(CWnd *dialog, int id, const char *format, float *out, const char *message,
                          UINT type = MB_OK | MB_ICONERROR);
QEM_API bool QemReadField(CWnd *dialog, int id, const char *format, double *out, const char *message,
                          UINT type = MB_OK | MB_ICONERROR);

// Opens the program's help file (the application's help file path) at the context;
// when that fails shows the message with "Qem Message" and the warning icon. 1 when
// the page opened.
QEM_API int QemHelp(HWND owner, DWORD context, const char *message);

// A library's numbered texts: each number names the key of its text in the message
// table (the library's .msg file).
struct QemNumberedText {
    int id;
    const char *key;
};
// Fills every one of the count slots with its own copy of its number's text; "" for a number the table does not
// name or whose key has no text. What the slots held is freed first. A number outside
// the slots or named twice is refused with a line on standard error. Returns the
// number of slots that got a text.
QEM_API int QemLoadNumberedTexts(char **slots, int count, const QemNumberedText *table, size_t entries);
QEM_API void QemFreeNumberedTexts(char **slots, int count);

// An input list's entry "%s  [%s] %s": the ID, two blanks, the short data type name in
// brackets and the sample rate with "%g", or "?" when the rate is 0.
QEM_API CString QemInputEntryText(const char *id, int dataType, double rate);

// The scope colours of the ini's colour codes: a trace code (0 black, 64 white, 100 blue,
// 200 green, 300 cyan, 400 red, 500 magenta, 600 yellow, any other black), and a screen
// code (0 black with a dark grey grid, any other white with a light grey grid).
QEM_API COLORREF QemTraceColour(int code);
// The colour codes as the ini and the shared record keep them, one 32-bit integer each;
// a screen colour is TRACE_BLACK or TRACE_WHITE.
enum TraceColorCode : int32_t {
    TRACE_BLACK = 0,
    TRACE_WHITE = 64,
    TRACE_BLUE = 100,
    TRACE_GREEN = 200,
    TRACE_CYAN = 300,
    TRACE_RED = 400,
    TRACE_MAGENTA = 500,
    TRACE_YELLOW = 600,
};
static_assert(sizeof(TraceColorCode) == 4);
// The trace colour codes with their names, the radio button that offers each in the
// display preference dialogs and their colours; a code outside it draws black.
struct QemTraceColourEntry {
    TraceColorCode code;
    const char *name;
    int button;
    COLORREF rgb;
};
QEM_API std::span<const QemTraceColourEntry> QemTraceColours();
QEM_API COLORREF QemScreenColour(int code);
QEM_API COLORREF QemGridColour(int code);

// A scope's y label: "%+8.<d>f" while the value fits its decimals (0-5), else "%+9.2e"
// with a three-digit exponent that starts with 0 shortened to two.
QEM_API std::string ScopeAxisLabel(float value, int decimals);
// "e+005" -> "e+05": an exponent of three digits starting with 0 loses that 0.
QEM_API std::string ShortenExponent(const std::string &text);
// A range whose ends `label` writes alike, as a flat block's or a full scale of no height
// is, widened about its middle until they differ. The widening starts at the least step
// that labels of these decimals (0-5) show, else at a hundredth of the middle.
QEM_API void ReadableScopeRange(double *lo, double *hi, int decimals,
                                const std::function<std::string(double)> &label);

// For galleries: opens a modal dialog through `open` under the driver and, once it is
// up, writes it in its first state as "<name>.png" into the build tree's gallery, then
// cancels it. The path written, or "" (the driver's failures say why).
QEM_API std::string QemGalleryRender(AfxDriver &driver, UINT templateId, const char *name,
                                     const std::function<void()> &open);

// ---------------------------------------------------------------------------------

// A list box whose selection can be set from an array of positions.
class QEM_API CListBoxEx : public CListBox {
public:
    CListBoxEx();
    ~CListBoxEx() override;
    // 0, or -1 when a count or a selection call fails.
    virtual int SetSelState(int count, int *positions);
    DECLARE_MESSAGE_MAP()
};

// A list box that adds the channel ID of its double-clicked line (or the line under
// the Space key) to its edit control's blank-separated list.
class QEM_API CAutoList : public CListBox {
public:
    CAutoList(CEdit *edit, short limit);
    ~CAutoList() override;
    virtual void UpdateSelChs();
    void OnDblclk();
    void OnKeyDown(UINT key, UINT repeat, UINT flags);

private:
    short limit_;
    CEdit *edit_;
    DECLARE_MESSAGE_MAP()
};

// A caption list box that hands the focus on to its partner.
class QEM_API CResTabCaption : public CListBox {
public:
    explicit CResTabCaption(CWnd *partner);
    ~CResTabCaption() override;
    void OnSetFocus(CWnd *old);

private:
    CWnd *partner_;
    DECLARE_MESSAGE_MAP()
};
