// The program's resource tables: its numbered texts, the frame's menu, accelerators and
// toolbar, and the templates of its small dialogs.
#include "mfc/afxres.h"
#include "qemapp.h"
#include "qemms_images.h"

#include <iterator>
#include <vector>

namespace {

// Holds the program's static resources: numbered texts, dialog templates, the toolbar button list
// and the images. QemRegisterProgramResources registers these with the Afx layer under the name
// "qemms". Text 4 is the title format and 414 the no-file text that SetStatusTitle falls back to.
// 10001 and 10002 share their numbers with the frame's status pane ids, and 801 shares its number
// with the toolbar. Its text "AFX_" is exactly what both OnSetText handlers in the frame refuse.
// Texts with %s, %d, %ld or %g are format strings that get their arguments at run time.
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
    {170, "Smart &Utils"},
    {171, "Am&pl"},
    {172, "Ca&l"},
    {173, "&Freq"},
    {174, "&Scope"},
    {175, "D&VM"},
    {176, "S&ort"},
    {177, "Transducer and Message Channel Setup"},
    {178, "ID\tConnector\tChannel\tRate\tCal Date  \tChannel Specifics"},
    {179, "Delete the %d selected transducer or message channel(s) -\n\n<%s>?"},
    {180, "Group edits are currently restricted to a common channel type!"},
    {181, "Ready to sort all channels alphabetically by Connector ID.\n\nDo you want to proceed with the sort?"},
    {183, "The Copy operation is not applicable to this type of channel!"},
    {184, "There is no available %s connector for the <%s> (hardware) mode!"},
    {185, "There is either no %s connector available, or no compatible Smart Module defined in the hardware "
          "configuration!"},
    {186, "The number of copies must be 1 or more."},
    {187, "The number of copies is currently limited to %d."},
    {188, "There are only %d unused hardware connectors available."},
    {189, "Copy %d : Transducer ID field should not be empty."},
    {190, "Copy %d : Channel ID name has already been used."},
    {191, "Copy %d : Channel ID copy name duplication."},
    {192, "Sim FG %s"},
    {193, "Sim File %s"},
    {194, "Sim Msg %s"},
    {195, "The Scope display is currently limited to one channel at a time."},
    {196, "The Spectrum Analyzer display is currently limited to one channel at a time."},
    {197, "The Group DVM display (%s mode) is limited to %lu channels at a time."},
    {198, "Original Static"},
    {199, "Scroll List"},
    {200, "There are no channels selected that are applicable for the DVM display!"},
    {201, "The calibration options are not applicable to any of the channels selected!"},
    {202, "The Amplifier setup display is limited to one channel at a time."},
    {203, "There is no Amplifier setup information available for this type of channel."},
    {204, "There are no Smart Module channels selected!"},
    {230, "&Query"},
    {231, "&Config"},
    {232, "&ECNs"},
    {233, "Hardware Setup"},
    {234, "Node\tConnector\tCard type\tSerial #\tCode\tHardware Specifics"},
    {235, "Kiv hardware query completed"},
    {236, "There is no channel selected!"},
    {237, "Configuring/Displaying Kiv hardware ..."},
    {238, "The Config option is not applicable to this hardware card."},
    {239, "Checking hardware module ECN status ..."},
    {240, "Could not open Hardware ECN log file <%s>! If this file is being used by another application, quit that "
          "application and try the Hardware Query again."},
    {241, "There are %ld missing ECNs in the hardware board set!"},
    {242, "There are %ld ECNs in the hardware board set that are not defined in the Master ECN list!"},
    {243, "Do you want to view the Qem log file <%s> that details the ECN information (with a text viewer)?"},
    {140, "Test ID / Network Setup"},
    {141, "Test Identification"},
    {142, "IP Address or Host Name\tType\tConnect Timeout\tBuffer Size"},
    {143, "Edit &ID"},
    {144, "I&mport"},
    {145, "There are no network nodes selected!"},
    {146, "The Edit operation for Network Nodes is limited to one Node at a time."},
    {147, "All of the network nodes are selected. You cannot delete all of the network nodes.\n\nYou must deselect "
          "one network node from the list."},
    {148, "Deleting a Network Node will delete all Hardware modules, Transducer channels, Computed channels, and Data "
          "Modes that are defined for the Node.\n\nAre you sure that you want to delete the %d selected Network "
          "Node(s)?"},
    {150, "Import a Network Node from a Qem Setup File"},
    {151, "The GPS Master Network Mode is not supported in this release!"},
    {152, "The Connect Timeout Period must be in the range of %g to %g secs!"},
    {153, "There is no IP Address or Host Name entered!"},
    {154, "The IP Address or Node Name must be unique!"},
    {155, "The Socket Buffer Size is not selected!"},
    {156, "The Network Node Type is not selected!"},
    {157, "Stand Alone"},
    {158, "Slave"},
    {159, "Master"},
    {160, "Dravon Master"},
    {161, "GPS Master"},
    {162, "GPS Stand Alone"},
    {163, "Undefined"},
    {414, "No File"},
    {416, "Qem for Windows 95,98,NT,2000,XP\nVersion "},
    {417, "Kelto Measurement Systems"},
    {801, "AFX_"},
    {10001, "255.255.255.255"},
    {10002, "Modified"},
};

// The default button, pressed by Enter, reachable with Tab.
constexpr DWORD kOk = BS_DEFPUSHBUTTON | WS_TABSTOP;
// A plain push button in the tab order.
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;

// The pictures take their own size (816: 344 x 72, 815: 64 x 64 pixels).
const AfxDlgItem kBanner[] = {
    {-1, AfxCtl::Static, SS_BITMAP, "#816", 5, 4, 230, 44},
    {808, AfxCtl::Static, SS_CENTER, "", 10, 52, 220, 40},
};
// Template 807. The picture names image 815 from kImages. Statics 1007 and 808 start with empty
// text, and 808 also appears in the banner.
const AfxDlgItem kAbout[] = {
    {-1, AfxCtl::Static, SS_BITMAP, "#815", 7, 7, 43, 40},
    {1007, AfxCtl::Static, SS_CENTER, "", 58, 10, 175, 12},
    {808, AfxCtl::Static, SS_CENTER, "", 58, 26, 175, 40},
    {IDOK, AfxCtl::Button, kOk, "OK", 95, 72, 50, 14},
};
// Template 809. LBS_NOTIFY makes the list report clicks and double clicks to its dialog.
const AfxDlgItem kSelect[] = {
    {4301, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 7, 150, 80},
    {IDOK, AfxCtl::Button, kOk, "OK", 165, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 165, 25, 50, 14},
};
// Template 811: a centred message, OK and a Help button with id 1001, the Help id used across
// these templates.
const AfxDlgItem kTranslate[] = {
    {1401, AfxCtl::Static, SS_CENTER, "", 7, 7, 220, 50},
    {IDOK, AfxCtl::Button, kOk, "OK", 60, 62, 50, 14},
    {1001, AfxCtl::Button, kButton, "&Help", 120, 62, 50, 14},
};
// Auto radio buttons check themselves on a click and clear the others in their group.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
// Template 819. WS_GROUP on "Master" starts the radio group for the six node types, whose labels
// match texts 157-162.
const AfxDlgItem kNodeConfig[] = {
    {-1, AfxCtl::Static, SS_LEFT, "IP Address or Host Name", 7, 9, 90, 8},
    {2302, AfxCtl::ComboBox, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, "", 105, 7, 150, 80},
    {-1, AfxCtl::Static, SS_LEFT, "Connect Timeout Period (secs)   =", 7, 27, 130, 8},
    {2300, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 145, 25, 50, 12, 0, 15},
    {-1, AfxCtl::Static, SS_LEFT, "Socket Buffer Size   = ", 7, 45, 130, 8},
    {2301, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 145, 43, 60, 90},
    {5204, AfxCtl::Button, kRadio | WS_GROUP, "Master", 14, 74, 80, 10},
    {5203, AfxCtl::Button, kRadio, "Slave", 14, 86, 80, 10},
    {5202, AfxCtl::Button, kRadio, "Stand Alone", 14, 98, 80, 10},
    {5205, AfxCtl::Button, kRadio, "Dravon Master", 110, 74, 80, 10},
    {5206, AfxCtl::Button, kRadio, "GPS Master", 110, 86, 80, 10},
    {5207, AfxCtl::Button, kRadio, "GPS Stand Alone", 110, 98, 80, 10},
    {-1, AfxCtl::Button, BS_GROUPBOX, "Network Node Type", 7, 62, 200, 50},
    {IDOK, AfxCtl::Button, kOk, "OK", 214, 62, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 214, 80, 50, 14},
    {1001, AfxCtl::Button, kButton, "&Help", 214, 98, 50, 14},
};
// Template 812. Radios 4905, 4904 and 4903 form one group starting at 4905; 4906 is an independent
// check box.
const AfxDlgItem kCopyOpt[] = {
    {-1, AfxCtl::Static, SS_LEFT, "Number of Copies  =  ", 7, 9, 80, 8},
    {4901, AfxCtl::Edit, ES_CENTER | WS_BORDER | WS_TABSTOP, "", 90, 7, 40, 12, 0, 15},
    {4902, AfxCtl::Button, BS_GROUPBOX, "Default IDs Mode", 7, 26, 150, 52},
    {4905, AfxCtl::Button, kRadio | WS_GROUP, "All Fields Blanked", 14, 38, 130, 10},
    {4904, AfxCtl::Button, kRadio, "All Fields Same as Original", 14, 50, 130, 10},
    {4903, AfxCtl::Button, kRadio, "Numeric Increment (Suffix)", 14, 62, 130, 10},
    {4906, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Edit Single Copy upon Completion", 7, 84, 150, 10},
    {IDOK, AfxCtl::Button, kOk, "OK", 166, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 166, 25, 50, 14},
    {1001, AfxCtl::Button, kButton, "&Help", 166, 43, 50, 14},
};
// Style of each ID edit box in the copy rows.
constexpr DWORD kIdEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// Row r is a label 5021 + r and an edit 5001 + r, each 13 units below the row above. Example: r =
// 3 gives label 5024 at y 59 and edit 5004 at y 57.
#define COPY_ROW(r)                                                                                            \
    {5021 + (r), AfxCtl::Static, SS_LEFT, "", 7, 20 + 13 * (r), 100, 8},                                       \
        {5001 + (r), AfxCtl::Edit, kIdEdit, "", 110, 18 + 13 * (r), 60, 12, 0, 12}
// Template 813 with 16 rows: edits 5001-5016 and labels 5021-5036. The last label sits at y 215
// and the last edit ends at 225, inside the height of 232.
const AfxDlgItem kCopyIds[] = {
    {-1, AfxCtl::Static, SS_LEFT, "Connector ID", 7, 7, 100, 8},
    {-1, AfxCtl::Static, SS_LEFT, "Channel ID", 110, 7, 60, 8},
    COPY_ROW(0), COPY_ROW(1), COPY_ROW(2), COPY_ROW(3), COPY_ROW(4), COPY_ROW(5), COPY_ROW(6), COPY_ROW(7),
    COPY_ROW(8), COPY_ROW(9), COPY_ROW(10), COPY_ROW(11), COPY_ROW(12), COPY_ROW(13), COPY_ROW(14), COPY_ROW(15),
    {IDOK, AfxCtl::Button, kOk, "OK", 180, 18, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 180, 36, 50, 14},
};
#undef COPY_ROW
// Template 814. List 1005 is one row high, with no integral-height rounding. List 1003 below it
// scrolls and notifies. Both use tab stops so tab-separated columns line up. The IDOK button reads
// "Close".
const AfxDlgItem kFSReport[] = {
    {-1, AfxCtl::Static, SS_CENTER,
     "(M)ode = 1 : Actual Full Scale value(s) exceeds 25% of Desired Full Scale value(s).", 7, 7, 356, 11},
    {-1, AfxCtl::Static, SS_CENTER,
     "(M)ode = 2 : Actual Full Scale value(s) provides less than 5% over range protection.", 7, 20, 356, 11},
    {-1, AfxCtl::Static, SS_CENTER,
     "(M)ode = 3 : Actual Full Scale value(s) provides less than 1% over range protection.", 7, 33, 356, 11},
    {1005, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_BORDER, "", 7, 50, 356, 12},
    {1003, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 63, 356, 100},
    {IDOK, AfxCtl::Button, kOk, "Close", 160, 170, 50, 14},
};
// Dialog templates keyed by id; each entry carries its title, size, font and item table. 810 has
// no title and is the banner that OnTimer creates, and 809 has no title either.
const AfxDlgTemplate kTemplates[] = {
    {807, "About Qem", 240, 92, "MS Sans Serif", 8, AFX_RES_TABLE(kAbout)},
    {809, "", 222, 94, "MS Sans Serif", 8, AFX_RES_TABLE(kSelect)},
    {810, "", 240, 96, "MS Sans Serif", 8, AFX_RES_TABLE(kBanner)},
    {811, "Qem Setup File Translation", 234, 82, "MS Sans Serif", 8, AFX_RES_TABLE(kTranslate)},
    {812, "Transducer Copy Setup", 224, 100, "MS Sans Serif", 8, AFX_RES_TABLE(kCopyOpt)},
    {813, "Edit Transducer ID", 238, 232, "MS Sans Serif", 8, AFX_RES_TABLE(kCopyIds)},
    {814, "Kiv Full Scale Check Report", 370, 192, "MS Sans Serif", 8, AFX_RES_TABLE(kFSReport)},
    {819, "Network Node Parameters", 272, 120, "MS Sans Serif", 8, AFX_RES_TABLE(kNodeConfig)},
};

// Toolbar button ids in order: 26 entries, where each 0 marks a separator as in MFC toolbar
// resources, leaving 20 buttons. The first, 33001, is the id OnInitMenuPopup uses to recognise its
// popup.
const UINT kTools[] = {33001, 33002, 33003, 0,     33060, 33061, 33062, 33063, 0,     33009, 0,     33034, 33019,
                       0,     33013, 33057, 33014, 33029, 33016, 33017, 33025, 0,     33023, 33046, 0,     33043};
// Toolbar 801, the one OnCreate loads, built from kTools.
const AfxToolBarRes kToolBars[] = {{801, 16, 32, AFX_RES_TABLE(kTools)}};
// Images keyed by the ids that refer to them: 801 is the toolbar strip, and 815 and 816 are the
// "#815" and "#816" pictures.
const AfxImageRes kImages[] = {{801, AFX_RES_TABLE(toolbar_801_png)},
                               {815, AFX_RES_TABLE(about_815_png)},
                               {816, AFX_RES_TABLE(banner_816_png)}};

} // namespace



// The templates are registered only on the first call. Registering the resources and setting the
// handle happen on every call.
void QemRegisterProgramResources() {
    // A function-local static runs its initialiser once, even across threads, and skips it on
    // later calls.
    static const bool once = [] {
        AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
        return true;
    }();
    (void)once;
    // The vector merges the program's texts with kQemPrompts. Being static, it keeps
    // strings.data() valid after return. Declared before `program`, it is built before `program`
    // reads it.
    static const std::vector<AfxStringRes> strings = [] {
        std::vector<AfxStringRes> all(std::begin(kStrings), std::end(kStrings));
        all.insert(all.end(), kQemPrompts, kQemPrompts + kQemPromptCount);
        return all;
    }();
    // Bundles texts, menus, accelerators, the single toolbar and the images under the name
    // "qemms".
    static const AfxResources program{"qemms",       strings.data(), strings.size(), kQemMenus, kQemMenuCount,
                                      kQemAccels,    kQemAccelCount, kToolBars,      1,
                                      kImages,       std::size(kImages)};
    // Makes the registered set the current resource handle for later lookups.
    AfxSetResourceHandle(AfxRegisterResources(program));
}
