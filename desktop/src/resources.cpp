// The program's resource tables: its numbered texts, the frame's menu, accelerators and
// toolbar, and the templates of its small dialogs.
#include "mfc/afxres.h"
#include "qemapp.h"
#include "qemms_images.h"

#include <iterator>
#include <vector>

namespace {

const AfxStringRes kStrings[] = {
    {4, "Qem %s [%s]"},
    // The item list windows.
    {100, "&Help"},
    {101, "&Add"},
    {102, "&Del"},
    {103, "&Edit"},
    {104, "&Copy"},
    {105, "&Mem"},
    {110, "Computed Channel Setup"},
    {111, "Data Mode Setup"},
    {112, "Node\tID\tModule\tRate\tComputed Channel Specifics"},
    {113, "Node\tID\tData Mode\tRate\tChs\tData Mode Specifics"},
    {120, "There are no channels selected!"},
    {121, "The Edit operation for %s Channels is limited to one channel at a time."},
    {122, "Only one channel can be selected as the source of the Copy operation!"},
    {123, "A module cannot be added since the Master Sample Rate has not yet been defined.\n\nPerform a hardware "
          "query or load an existing setup file to define the Master Sample Rate."},
    {124, "There is no %s connector available!"},
    {125, "Could not find help file."},
    {126, "Select Computed Channel Type"},
    {127, "Select Data Mode Type"},
    {128, "Select Transducer Channel Type"},
    {129, "Delete the %d selected computed channel(s) -\n\n<%s>?"},
    {130, "Delete the %d selected data mode(s) -\n\n<%s>?"},
    {131, "Wud file raw data memory to be allocated at the start of each test run for the %d Data Mode(s) selected "
          "= %s bytes."},
    {132, "Computed"},
    {133, "Data Mode"},
    {134, "Modified"},
    {414, "No File"},
    {416, "Qem for Windows 95,98,NT,2000,XP\nVersion "},
    {417, "Kelto Measurement Systems"},
    {801, "AFX_"},
    {10001, "255.255.255.255"},
    {10002, "Modified"},
};

constexpr DWORD kOk = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;

const AfxDlgItem kBanner[] = {
    {808, AfxCtl::Static, SS_CENTER, "", 10, 10, 220, 40},
};
const AfxDlgItem kAbout[] = {
    {1007, AfxCtl::Static, SS_CENTER, "", 10, 10, 200, 12},
    {808, AfxCtl::Static, SS_CENTER, "", 10, 26, 200, 40},
    {IDOK, AfxCtl::Button, kOk, "OK", 85, 72, 50, 14},
};
const AfxDlgItem kSelect[] = {
    {4301, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 7, 150, 80},
    {IDOK, AfxCtl::Button, kOk, "OK", 165, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 165, 25, 50, 14},
};
const AfxDlgItem kTranslate[] = {
    {1401, AfxCtl::Static, SS_CENTER, "", 7, 7, 220, 50},
    {IDOK, AfxCtl::Button, kButton, "OK", 60, 62, 50, 14},
    {1001, AfxCtl::Button, kOk, "&Help", 120, 62, 50, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {807, "About Qem", 220, 92, "MS Sans Serif", 8, AFX_RES_TABLE(kAbout)},
    {809, "", 222, 94, "MS Sans Serif", 8, AFX_RES_TABLE(kSelect)},
    {810, "", 240, 60, "MS Sans Serif", 8, AFX_RES_TABLE(kBanner)},
    {811, "Qem Setup File Translation", 234, 82, "MS Sans Serif", 8, AFX_RES_TABLE(kTranslate)},
};

const UINT kTools[] = {33001, 33002, 33003, 0,     33060, 33061, 33062, 33063, 0,     33009, 0,     33034, 33019,
                       0,     33013, 33057, 33014, 33029, 33016, 33017, 33025, 0,     33023, 33046, 0,     33043};
const AfxToolBarRes kToolBars[] = {{801, 16, 32, AFX_RES_TABLE(kTools)}};
const AfxImageRes kImages[] = {{801, AFX_RES_TABLE(toolbar_801_png)}};

} // namespace



void QemRegisterProgramResources() {
    static const bool once = [] {
        AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
        return true;
    }();
    (void)once;
    static const std::vector<AfxStringRes> strings = [] {
        std::vector<AfxStringRes> all(std::begin(kStrings), std::end(kStrings));
        all.insert(all.end(), kQemPrompts, kQemPrompts + kQemPromptCount);
        return all;
    }();
    static const AfxResources program{"qemms",       strings.data(), strings.size(), kQemMenus, kQemMenuCount,
                                      kQemAccels,    kQemAccelCount, kToolBars,      1,
                                      kImages,       1};
    AfxSetResourceHandle(AfxRegisterResources(program));
}
