// What the test library's dialogs share, private to the companion: texts from the
// library's message table, the boxes and help every dialog shows, and the dialog base
// that gives the cursor and the mouse capture back when it goes (qemmainui.h). Each family of dialogs
// keeps its templates and control numbers in its own source.
#pragma once

#include <stddef.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "qemmainui.h"

struct TSpeKIVTestStatus;
struct _genchan;
class CListBoxEx;

namespace mainui {

// The device commands' box caption and the refusals they give word for word.
extern const char kCaption[];
extern const char kResetLock[];
extern const char kRemote[];

// Why the device cannot take a command on the initialized test now, null when it can: the
// reset lock, no test initialized (notInit), a run or preview in progress (running), then
// remote control, in that order; the two middle texts are the command's own.
const char *RunStateRefusal(const TSpeKIVTestStatus &status, const char *notInit, const char *running);

// A channel's first ID, "" when it has none.
const char *FirstId(const _genchan *channel);

// A channel pick list filled with each channel's first ID, the kept indices that still
// name a channel selected again.
void FillChannelPick(CListBoxEx *list, const std::vector<_genchan *> &channels, const std::vector<int> &kept);
// The dialog's count field shows how many of the pick list's entries are selected.
void ShowPickCount(CWnd *dialog, int countId, CListBoxEx *list);

// The text of a key of the message table, without the key mark the table keeps in
// front of it ("" when the key has no text).
std::string Text(const char *key);

// A box over the owner (the active window when null) with "Qem Message", or "Qem
// Warning" when warn is set; the button pressed.
int Box(CWnd *owner, const std::string &text, UINT type, bool warn = false);

// The help file at the dialog's context; "Could not find help file." when that fails.
void Help(CWnd *owner, DWORD context);

// Tab stops at the given percentages of the list's client width, in whole dialog units
// of the dialog, set on the list and on its caption line (when given).
void SetPercentTabStops(CDialog *dialog, CListBox *list, std::initializer_list<double> percents,
                        CListBox *caption = nullptr);

// The application's main window as the owner of an entry point's dialog.
CWnd *MainWindow();

} // namespace mainui
