// Tab stops of the dialogs' lists that show columns under a header line.
#pragma once

#include <initializer_list>

#include "mfc/afxwin.h"

// One tab stop per share of the list's width (in dialog units), on the list and on its
// header when there is one.
void ChnListTabStops(CDialog *dlg, CListBox &list, CListBox *heading, std::initializer_list<double> shares);
