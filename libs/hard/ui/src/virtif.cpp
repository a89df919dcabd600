// The virtual modules' hardware interface setup (templates 725, 726, 727 and 735) behind
// the six extended configuration entries, with the CAN and PWM baud rate dialogs.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "format.h"
#include "kivboards.h"
#include "qem_calldll.h"
#include "qemids.h"
#include "qem_xdcrrecs.h"
#include "qempcfile.h"
#include "virtif.h"

// The interface lists of the hardware library.
QEM_CAPI _virtiface *AddVirtHardInterface(int kind, _ptrList **list, const _virtdb *definition);
// Looks up a definition by name in a definition directory's list.
QEM_CAPI void *FindNamedListEntry(_ptrList *list, const char *name);
// Frees the module's interface list; dropInterfaces also zeroes the count and the current
// interface.
QEM_CAPI void FreeVirtHardInterfaceList(_ptrList **list);

namespace {

// 725, 726, 727 and 735 are the kinds' setup templates; 728 and 729 are the CAN and PWM baud
// dialogs.
constexpr UINT IDD_VIRTBUS = 725, IDD_VIRTCATPCM = 726, IDD_VIRTCATECM = 727, IDD_CANSETUP = 728,
               IDD_PWMSETUP = 729, IDD_VIRTGPS = 735;
constexpr int IDC_VIF_DBLIST = 28204, IDC_VIF_NOQUERY = 28205, IDC_VIF_RATE = 28206, IDC_VIF_IFACE = 28207,
              IDC_VIF_SPECIFICS = 28208, IDC_VIF_BAUD = 28209, IDC_VIF_OVERRIDE = 28211, IDC_VIF_TTL = 28212,
              IDC_VIF_RS422 = 28213, IDC_VIF_VARIABLE = 28214, IDC_VIF_12BIT = 28215, IDC_VIF_IMPORT = 28216,
              IDC_VIF_SRCADDR = 28910;

// Numbers of the setup's texts.
enum : int {
    // Text numbers for HrdString; several are formatted with the kind's name, so each must keep
    // its format arguments.
    kTxtNoDefinitions = 24,
    kTxtNoVbmType = 25,
    kTxtSomeMissing = 31,
    kTxtNoInterface = 32,
    kTxtNoDataBases = 33,
    kTxtNoRate = 34,
    kTxtNoBaud = 36,
    kTxtOtherChannels = 42,
    kTxtCaption = 44,
    kTxtOnlyOne = 45,
    // Appended to the no-definitions text for device kinds; kinds 2 and 3 get the reinstall hint
    // instead.
    kTxtQueryHint = 51,
    kTxtReinstallHint = 52,
    kTxtOneMissing = 53,
    // Appended to the no-data-bases text to form the yes-or-no question in CheckAndSave.
    kTxtLeaveUnconfigured = 65,
    kTxtVbmMismatch = 91,
    kTxtUnknownInterface = 143,
    kTxtNotVirtual = 144,
};

// One row per virtual kind: its channel type prefix, setup template, whether several data bases
// may be chosen, help context and definition directory.
struct VirtKindEntry {
    int kind;
    const char *channelPrefix; // the transducer type whose channels sit on the module
    UINT templateId;
    bool several; // more than one data base may be chosen
    DWORD help;
    // Member pointer choosing which of the shared definition directories the kind reads.
    _virtdbdir *TSharedGlobal::*definitions;
};
// Indexed by kind minus one; kinds 1, 4 and 6 share the bus template and help, and kinds 1 and 6
// share the same directory.
constexpr VirtKindEntry kKinds[] = {
    {1, "XDMS_VBUS", IDD_VIRTBUS, true, 3201, &TSharedGlobal::VBusDB},
    {2, "XDMS_CATPCM", IDD_VIRTCATPCM, false, 3202, &TSharedGlobal::CatPDB},
    {3, "XDMS_CATECM", IDD_VIRTCATECM, false, 3203, &TSharedGlobal::CatEDB},
    {4, "XDMS_MPBSER", IDD_VIRTBUS, true, 3201, &TSharedGlobal::MSerDB},
    {5, "XDMS_DIOGPS", IDD_VIRTGPS, true, 3208, &TSharedGlobal::DGPSDB},
    {6, "XDMS_DIOVBB", IDD_VIRTBUS, true, 3201, &TSharedGlobal::VBusDB},
};
// Kinds outside 1 to 6 give null; VirtConfigEx checks this before the setup dialog is built.
const VirtKindEntry *KindEntry(int kind) { return kind >= 1 && kind <= 6 ? &kKinds[kind - 1] : nullptr; }
// The kinds on the bus template, the only ones with the query rate, source address and specifics
// controls.
bool BusKind(int kind) { return kind == 1 || kind == 4 || kind == 6; }
// Only these two interfaces have a baud rate dialog.
bool HasBaud(const char *name) { return strcmp(name, "CAN") == 0 || strcmp(name, "PWM") == 0; }

// ---- templates ----

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// No CBS_SORT, so rows keep the order they were added in.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

// A dialog item table built at compile time; count is the number of items added, and capacity 24
// covers the largest layout (7 shared plus 12 bus items).
struct SetupLayout {
    AfxDlgItem items[24];
    size_t count = 0;
    constexpr void add(const AfxDlgItem &i) { items[count++] = i; }
    // The part every template shares: the interface, its data bases and the buttons.
    constexpr SetupLayout(int listWidth, const char *listLabel) : items{} {
        add({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Hardware Interface", 7, 7, listWidth, 9});
        add({IDC_VIF_IFACE, AfxCtl::ComboBox, kList, "", 7, 18, listWidth, 70});
        add({IDC_STATIC, AfxCtl::Static, SS_LEFT, listLabel, 7, 38, listWidth, 9});
        // Multiple selection, so CheckAndSave must also enforce the one-data-base kinds.
        add({IDC_VIF_DBLIST, AfxCtl::ListBox, LBS_MULTIPLESEL | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "",
             7, 49, listWidth, 96});
        add({IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 7, 152, 56, 14});
        add({IDCANCEL, AfxCtl::Button, kPush, "Cancel", 69, 152, 56, 14});
        add({IDC_HRD_HELP, AfxCtl::Button, kPush, "&Help", 131, 152, 56, 14});
    }
};
// Adds the query master and source address groups and the specifics button beside the lists.
struct BusLayout : SetupLayout {
    constexpr BusLayout() : SetupLayout(120, "Data Bases") {
        add({IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Active Querying Master Control", 135, 7, 150, 46});
        add({IDC_VIF_NOQUERY, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Disable Active Querying", 142, 19, 116,
             10});
        add({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Max Rate = ", 142, 36, 40, 9});
        add({IDC_VIF_RATE, AfxCtl::ComboBox, kList, "", 184, 34, 50, 70});
        add({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Hz", 238, 36, 14, 9});
        add({IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Source Address Control", 135, 58, 150, 46});
        add({IDC_VIF_OVERRIDE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Override Data Base Definitions", 142,
             70, 138, 10});
        add({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Source Address (Hex) = ", 142, 87, 96, 9});
        add({IDC_VIF_SRCADDR, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 240, 85, 36, 12});
        add({IDC_VIF_SPECIFICS, AfxCtl::Button, kPush, "Hardware &Interface Specifics ...", 135, 112, 150, 14});
    }
};
// WS_GROUP starts each radio pair, so input mode and word length are chosen independently.
struct CatPcmLayout : SetupLayout {
    constexpr CatPcmLayout() : SetupLayout(120, "Configuration") {
        add({IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Input Mode", 135, 7, 100, 40});
        add({IDC_VIF_TTL, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, "TTL", 142, 19, 80, 10});
        add({IDC_VIF_RS422, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP, "RS422", 142, 32, 80, 10});
        add({IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Word length", 135, 52, 100, 40});
        add({IDC_VIF_VARIABLE, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, "Variable", 142, 64, 80,
             10});
        add({IDC_VIF_12BIT, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP, "12 Bit", 142, 77, 80, 10});
        add({IDC_VIF_IMPORT, AfxCtl::Button, kPush, "&Import CatPCM Setup", 135, 100, 100, 14});
    }
};
struct CatEcmLayout : SetupLayout {
    constexpr CatEcmLayout() : SetupLayout(120, "Configuration") {
        add({IDC_VIF_IMPORT, AfxCtl::Button, kPush, "&Import CADeTWin Setup", 135, 18, 100, 14});
    }
};
// Built at compile time; the templates below point into these objects' item arrays.
constexpr BusLayout kBus;
constexpr CatPcmLayout kCatPcm;
constexpr CatEcmLayout kCatEcm;
constexpr SetupLayout kGps(182, "Data Bases");

// Shared by the CAN and PWM templates; only the rate list differs.
const AfxDlgItem kCanItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Baud Rate", 7, 7, 90, 9},
    {IDC_VIF_BAUD, AfxCtl::ComboBox, kList, "", 7, 18, 90, 90},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 110, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 110, 25, 50, 14},
};

// The four setup templates have empty captions; OnInitDialog sets the caption from text 44 and the
// kind's name.
const AfxDlgTemplate kTemplates[] = {
    {IDD_VIRTBUS, "", 292, 174, "Helv", 8, kBus.items, kBus.count},
    {IDD_VIRTCATPCM, "", 242, 174, "Helv", 8, kCatPcm.items, kCatPcm.count},
    {IDD_VIRTCATECM, "", 242, 174, "Helv", 8, kCatEcm.items, kCatEcm.count},
    {IDD_VIRTGPS, "", 196, 174, "Helv", 8, kGps.items, kGps.count},
    {IDD_CANSETUP, "CAN Interface Setup", 168, 46, "Helv", 8, kCanItems, sizeof kCanItems / sizeof kCanItems[0]},
    {IDD_PWMSETUP, "PWM Interface Setup", 168, 46, "Helv", 8, kCanItems, sizeof kCanItems / sizeof kCanItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// ---- the baud rate dialogs ----

const char *const kCanRates[] = {"1000000", "500000", "400000", "250000", "125000", "100000", "50000", "41670"};
// Baud rates offered, as text; the chosen text is stored as a float.
const char *const kPwmRates[] = {"83300", "41600", "20800", "10400"};

// Picks a baud rate from a fixed list, writing to the caller's float only when OK passes
// CheckAndSave.
class CDlgBaudSetup : public CDialog {
public:
    CDlgBaudSetup(UINT templateId, CWnd *parent, float *baud, const char *const *rates, int count)
        : CDialog(templateId, parent), m_pBaud(baud), m_pRates(rates), m_Count(count), m_pList(new CComboBox) {}
    ~CDlgBaudSetup() override { delete m_pList; }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        m_pList->SubclassDlgItem(IDC_VIF_BAUD, this);
        int chosen = -1;
        for (int i = 0; i < m_Count; ++i) {
            m_pList->AddString(m_pRates[i]);
            // Exact float comparison; a stored rate not in the list leaves no row selected, and OK
            // then refuses with text 36 until one is chosen.
            if (static_cast<float>(_ttof(m_pRates[i])) == *m_pBaud)
                chosen = i;
        }
        m_pList->SetCurSel(chosen);
        return TRUE;
    }
    void OnOK() override {
        if (CheckAndSave())
            EndDialog(IDOK);
    }
    // Converts the selected row's text, so the stored value is always one of the listed rates.
    virtual int CheckAndSave() {
        const int sel = m_pList->GetCurSel();
        if (sel < 0) {
            HrdMessage(this, HrdString(kTxtNoBaud));
            return 0;
        }
        *m_pBaud = static_cast<float>(_ttof(m_pRates[sel]));
        return 1;
    }

private:
    float *m_pBaud;
    const char *const *m_pRates;
    int m_Count;
    CComboBox *m_pList;
};

} // namespace

class CDlgCANSetup : public CDlgBaudSetup {
public:
    CDlgCANSetup(CWnd *parent, float *baud)
        : CDlgBaudSetup(IDD_CANSETUP, parent, baud, kCanRates, sizeof kCanRates / sizeof kCanRates[0]) {}
};
class CDlgPWMSetup : public CDlgBaudSetup {
public:
    CDlgPWMSetup(CWnd *parent, float *baud)
        : CDlgBaudSetup(IDD_PWMSETUP, parent, baud, kPwmRates, sizeof kPwmRates / sizeof kPwmRates[0]) {}
};

// ---- the interface setup ----

class CDlgVirtIfSetup : public CDialog {
public:
    // Precondition: the item's kind must be 1 to 6, since the base initializer dereferences
    // KindEntry's result.
    CDlgVirtIfSetup(CWnd *parent, _genhard *item, int32_t *remapped, int32_t *deleted, long **positions);
    ~CDlgVirtIfSetup() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    virtual void FillDataBaseList(int report);
    virtual long CountOtherInterfaceChannels(const char *name);
    virtual int RemapCatPCMChannels();
    virtual int CheckAndSave();

    void OnSelChangeInterface();
    void OnDisableQuery();
    void OnSpecifics();
    void OnImport();
    void OnHelp();

private:
    int kind() const { return m_pVirt->KindCode; }
    // Resolves the kind's directory through the member pointer on each call, so it follows a
    // reload by OnImport.
    _virtdbdir *definitions() const { return m_pShared->*(m_pKind->definitions); }
    const _virtdb *definitionOf(const char *name) const {
        const _virtdbdir *d = definitions();
        return d == nullptr ? nullptr : static_cast<const _virtdb *>(FindNamedListEntry(d->DBs, name));
    }
    // Drops the configured interfaces and configures the definition as the only one.
    void configure(const _virtdb *definition);
    void dropInterfaces();
    void selectInterface(const char *name);
    void enableSpecifics();

    // The dialog edits the item's module record in place; choosing an interface changes the record
    // before OK or Cancel.
    _genhard *m_pItem;
    _virtmod *m_pVirt;
    // The current interface, the first entry of the module's list; null when none is configured.
    _virtiface *m_pIface = nullptr;
    TSharedGlobal *m_pShared;
    const VirtKindEntry *m_pKind;
    bool m_Several;
    // Used in most messages and the caption; empty for a kind without a name.
    std::string m_KindName;
    int32_t *m_pRemapped;
    int32_t *m_pDeleted;
    long **m_pPositions;
    CComboBox *m_pIfaces;
    CListBoxEx *m_pDBs;
    CComboBox *m_pRates;
    DECLARE_MESSAGE_MAP()
};

// The kind's name as the user reads it ("" for a kind without one).
static std::string KindName(int kind) {
    const char *name = GetVirtHardNameStr(kind);
    return name != nullptr ? name : "";
}

BEGIN_MESSAGE_MAP(CDlgVirtIfSetup, CDialog)
ON_CBN_SELCHANGE(IDC_VIF_IFACE, OnSelChangeInterface)
ON_BN_CLICKED(IDC_VIF_NOQUERY, OnDisableQuery)
ON_BN_CLICKED(IDC_VIF_SPECIFICS, OnSpecifics)
ON_BN_CLICKED(IDC_VIF_IMPORT, OnImport)
ON_BN_CLICKED(IDC_HRD_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgVirtIfSetup::CDlgVirtIfSetup(CWnd *parent, _genhard *item, int32_t *remapped, int32_t *deleted, long **positions)
    : CDialog(KindEntry(static_cast<_virtmod *>(item->ModRec)->KindCode)->templateId, parent), m_pItem(item),
      m_pVirt(static_cast<_virtmod *>(item->ModRec)), m_pShared(item->Shared), m_pKind(KindEntry(m_pVirt->KindCode)),
      m_Several(m_pKind->several), m_KindName(KindName(m_pVirt->KindCode)), m_pRemapped(remapped),
      m_pDeleted(deleted), m_pPositions(positions), m_pIfaces(new CComboBox), m_pDBs(new CListBoxEx),
      m_pRates(new CComboBox) {
    // Only the first interface is edited; configure keeps the list at one entry.
    if (m_pVirt->Interfaces != nullptr)
        m_pIface = static_cast<_virtiface *>(m_pVirt->Interfaces->data);
}

CDlgVirtIfSetup::~CDlgVirtIfSetup() {
    delete m_pIfaces;
    delete m_pDBs;
    delete m_pRates;
}

// Empties the record's interface list; later reads of m_pIface must see null.
void CDlgVirtIfSetup::dropInterfaces() {
    FreeVirtHardInterfaceList(&m_pVirt->Interfaces);
    m_pVirt->NumInterfaces = 0;
    m_pIface = nullptr;
}

// Leaves NumInterfaces at 0 when the library adds nothing.
void CDlgVirtIfSetup::configure(const _virtdb *definition) {
    dropInterfaces();
    m_pIface = AddVirtHardInterface(kind(), &m_pVirt->Interfaces, definition);
    if (m_pIface != nullptr)
        m_pVirt->NumInterfaces = 1;
}

// A name not in the combo clears the selection.
void CDlgVirtIfSetup::selectInterface(const char *name) {
    m_pIfaces->SetCurSel(name != nullptr ? m_pIfaces->FindStringExact(-1, name) : -1);
}

void CDlgVirtIfSetup::enableSpecifics() {
    // Only bus kinds have the button; it is enabled for a CAN or PWM interface.
    if (BusKind(kind()))
        GetDlgItem(IDC_VIF_SPECIFICS)->EnableWindow(m_pIface != nullptr && HasBaud(m_pIface->Name));
}

BOOL CDlgVirtIfSetup::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(FormatString(HrdString(kTxtCaption), m_KindName.c_str()).c_str());
    m_pIfaces->SubclassDlgItem(IDC_VIF_IFACE, this);
    m_pDBs->SubclassDlgItem(IDC_VIF_DBLIST, this);

    // Fills the combo from the kind's definitions and finds the row named by the current
    // interface, comparing at most the name field's size.
    int matched = -1, i = 0;
    const _virtdbdir *defs = definitions();
    for (_ptrList *p = defs != nullptr ? defs->DBs : nullptr; p != nullptr; p = p->next, ++i) {
        const auto *d = static_cast<const _virtdb *>(p->data);
        m_pIfaces->AddString(d->Name);
        if (m_pIface != nullptr && strncmp(d->Name, m_pIface->Name, sizeof d->Name) == 0)
            matched = i;
    }
    if (m_pIface != nullptr && matched < 0) {
        // The setup names an interface this installation does not define: nothing of it
        // can be offered, so it goes, and the user chooses again.
        HrdMessage(this, FormatString(HrdString(kTxtUnknownInterface), m_pIface->Name, m_KindName.c_str()), kHrdCaption,
                   MB_OK | MB_ICONERROR);
        dropInterfaces();
    }
    // With no match, kind 6 first tries the interface named in its VBM field; otherwise the first
    // definition is configured and row 0 selected, which is that definition because the combo is
    // unsorted.
    if (matched < 0) {
        if (kind() == 6 && m_pVirt->VBMHardInterface[0] != '\0')
            if (const _virtdb *d = definitionOf(m_pVirt->VBMHardInterface)) {
                configure(d);
                selectInterface(d->Name);
            }
        if (m_pVirt->NumInterfaces == 0 && defs != nullptr && defs->DBs != nullptr) {
            configure(static_cast<const _virtdb *>(defs->DBs->data));
            m_pIfaces->SetCurSel(0);
        }
    } else {
        m_pIfaces->SetCurSel(matched);
    }
    // Kind 6's interface is fixed by its VBM field and cannot be changed here.
    if (kind() == 6)
        m_pIfaces->EnableWindow(FALSE);
    // Reports data bases the setup names but the definition lacks, once, at opening.
    FillDataBaseList(1);

    if (BusKind(kind()) && m_pIface != nullptr) {
        m_pRates->SubclassDlgItem(IDC_VIF_RATE, this);
        // A master rate of 100000 selects the decimal list of 10 rates, otherwise the binary list
        // of 11.
        const bool decimal = m_pShared->MasterSampleRate == 100000.0f;
        const char *const *rates = decimal ? m_pShared->RateList9Dec : m_pShared->RateList9Bin;
        const int count = decimal ? 10 : 11;
        int found = -1;
        for (int r = 0; rates != nullptr && r < count; ++r) {
            m_pRates->AddString(rates[r]);
            const float v = static_cast<float>(_ttof(rates[r]));
            // The first rate within 1e-6 of the stored query rate is selected; with none, the last
            // row is.
            if (found < 0 && FloatsEqual(&m_pIface->QueryRate, &v, 1e-6f))
                found = r;
        }
        if (m_pIface->Passive) {
            CheckDlgButton(IDC_VIF_NOQUERY, BST_CHECKED);
            m_pRates->SetCurSel(-1);
            m_pRates->EnableWindow(FALSE);
        } else {
            CheckDlgButton(IDC_VIF_NOQUERY, BST_UNCHECKED);
            m_pRates->SetCurSel(found >= 0 ? found : m_pRates->GetCount() - 1);
        }
        // Source address override is disabled, cleared in the record and its edit emptied.
        GetDlgItem(IDC_VIF_OVERRIDE)->EnableWindow(FALSE);
        m_pIface->SrcAddrOverride = 0;
        auto *addr = static_cast<CEdit *>(GetDlgItem(IDC_VIF_SRCADDR));
        addr->LimitText(4);
        addr->SetWindowText("");
        addr->EnableWindow(FALSE);
        enableSpecifics();
    }
    if (kind() == 2 && m_pIface != nullptr && m_pIface->Settings != nullptr) {
        const auto *s = static_cast<const _catpcmsettings *>(m_pIface->Settings);
        // Nonzero word length means 12 bit, nonzero input type RS422.
        CheckDlgButton(s->WordLenType != 0 ? IDC_VIF_12BIT : IDC_VIF_VARIABLE, BST_CHECKED);
        CheckDlgButton(s->InputType != 0 ? IDC_VIF_RS422 : IDC_VIF_TTL, BST_CHECKED);
    }
    return TRUE;
}

// Lists the files of the current interface's definition and selects the ones the interface names.
// Example: three names stored, two found gives one missing; a one-data-base kind names it with
// text 53, otherwise text 31 gives the count.
void CDlgVirtIfSetup::FillDataBaseList(int report) {
    m_pDBs->ResetContent();
    const _virtdb *d = m_pIface != nullptr ? definitionOf(m_pIface->Name) : nullptr;
    if (d == nullptr)
        return;
    for (_tstrList *f = d->Files; f != nullptr; f = f->next)
        m_pDBs->AddString(f->text);
    std::vector<int> chosen;
    const char *missing = nullptr;
    for (_tstrList *s = m_pIface->DBs; s != nullptr; s = s->next) {
        const int at = m_pDBs->FindStringExact(-1, s->text);
        if (at >= 0)
            chosen.push_back(at);
        else if (missing == nullptr)
            missing = s->text;
    }
    if (!chosen.empty())
        m_pDBs->SetSelState(static_cast<int>(chosen.size()), chosen.data());
    // Names stored but not listed; only a positive count is reported.
    const auto notFound = static_cast<int16_t>(m_pIface->NumDBs - static_cast<int32_t>(chosen.size()));
    if (report && notFound > 0) {
        // The message of one data base names the one that is missing.
        const std::string text = m_Several || notFound > 1
                                     ? FormatString(HrdString(kTxtSomeMissing), notFound, m_KindName.c_str())
                                     : FormatString(HrdString(kTxtOneMissing), missing != nullptr ? missing : "",
                                                    m_KindName.c_str());
        HrdMessage(this, text, kHrdCaption, MB_OK | MB_ICONERROR);
    }
    // A definition with exactly one file gets it selected when nothing else is.
    if (m_pDBs->GetSelCount() <= 0 && d->FileCount == 1)
        m_pDBs->SetSel(0);
}

// Counts channels on this item's node and board, of any virtual kind's type, whose hardware
// interface is not name; those would be left without their interface.
long CDlgVirtIfSetup::CountOtherInterfaceChannels(const char *name) {
    long count = 0;
    for (uint32_t i = 0; m_pShared->ChanItems != nullptr && i < m_pShared->NumChan; ++i) {
        const _genchan *c = m_pShared->ChanItems[i];
        if (c == nullptr || c->XdcrRec == nullptr || c->IsMessage || c->Prefix == nullptr ||
            strcmp(c->NodeName, m_pItem->NodeName) != 0)
            continue;
        bool virtualType = false;
        for (const VirtKindEntry &k : kKinds)
            virtualType = virtualType || strcmp(c->Prefix, k.channelPrefix) == 0;
        if (!virtualType)
            continue;
        const auto *r = static_cast<const _genvirtxdcr *>(c->XdcrRec);
        char board[QEM_ITEM_ID_SIZE] = {};
        int32_t channel = 0;
        // Channels whose connection id does not parse or names another board are skipped.
        if (!VirtualConnIDParse(r->Gen.XdcrType, c->ConnID, board, &channel) || strcmp(board, m_pItem->BoardID) != 0)
            continue;
        if (strncmp(r->HardInterface, name, sizeof r->HardInterface) != 0)
            ++count;
    }
    return count;
}

int CDlgVirtIfSetup::RemapCatPCMChannels() {
    return ::RemapCatPCMChannels(this, m_pItem, m_pIface, m_pRemapped, m_pDeleted, m_pPositions);
}

// Refuses the change while channels use another interface and puts the combo back on the current
// name; otherwise the chosen definition replaces the configured interface, dropping its data base
// choices.
void CDlgVirtIfSetup::OnSelChangeInterface() {
    const int sel = m_pIfaces->GetCurSel();
    if (sel < 0)
        return;
    CString text;
    m_pIfaces->GetLBText(sel, text);
    const std::string name = static_cast<const char *>(text);
    const _virtdb *d = definitionOf(name.c_str());
    if (d == nullptr)
        return;
    if (m_pIface != nullptr) {
        if (const long n = CountOtherInterfaceChannels(name.c_str())) {
            HrdMessage(this, FormatString(HrdString(kTxtOtherChannels), n, name.c_str()), kHrdCaption,
                       MB_OK | MB_ICONERROR);
            selectInterface(m_pIface->Name);
            return;
        }
    }
    configure(d);
    FillDataBaseList(0);
    enableSpecifics();
}

// Unchecking re-enables the rate list at its last row, not at the rate shown before.
void CDlgVirtIfSetup::OnDisableQuery() {
    if (IsDlgButtonChecked(IDC_VIF_NOQUERY) == BST_CHECKED) {
        m_pRates->SetCurSel(-1);
        m_pRates->EnableWindow(FALSE);
    } else {
        m_pRates->EnableWindow(TRUE);
        m_pRates->SetCurSel(m_pRates->GetCount() - 1);
    }
}

// The settings begin with the baud float; the dialog edits a copy, written back only on OK.
void CDlgVirtIfSetup::OnSpecifics() {
    if (m_pIface == nullptr || m_pIface->Settings == nullptr || !HasBaud(m_pIface->Name))
        return;
    float baud = *static_cast<float *>(m_pIface->Settings);
    int result;
    if (strcmp(m_pIface->Name, "CAN") == 0) {
        CDlgCANSetup dlg(this, &baud);
        result = static_cast<int>(dlg.DoModal());
    } else {
        CDlgPWMSetup dlg(this, &baud);
        result = static_cast<int>(dlg.DoModal());
    }
    if (result == IDOK)
        *static_cast<float *>(m_pIface->Settings) = baud;
}

// Imports the setup file, reloads the kind's definitions and refills the list without reporting
// missing data bases.
void CDlgVirtIfSetup::OnImport() {
    if (m_pIface == nullptr)
        return;
    ImportCatSetupFile(this, kind(), m_pShared, m_pIface->Name);
    FreeVirtConfigFileParms(kind(), m_pShared);
    LoadVirtConfigFileParms(kind(), m_pShared);
    FillDataBaseList(0);
}

void CDlgVirtIfSetup::OnHelp() { HrdHelp(this, m_pKind->help); }

void CDlgVirtIfSetup::OnOK() {
    if (CheckAndSave())
        EndDialog(IDOK);
}

// Checks run in order: an interface chosen, kind 6's VBM match, at least one data base, no more
// than one for one-base kinds, no channels on another interface. Only then is the record
// rewritten.
int CDlgVirtIfSetup::CheckAndSave() {
    char text[32] = "";
    const int sel = m_pIfaces->GetCurSel();
    // A name of 32 characters or more leaves the text empty and counts as no interface.
    if (sel >= 0 && m_pIfaces->GetLBTextLen(sel) < static_cast<int>(sizeof text))
        m_pIfaces->GetLBText(sel, text);
    if (text[0] == '\0' || m_pIface == nullptr) {
        HrdMessage(this, HrdString(kTxtNoInterface));
        return 0;
    }
    ValidString(text, 1);
    if (kind() == 6) {
        if (m_pVirt->VBMHardInterface[0] == '\0') {
            HrdMessage(this, HrdString(kTxtNoVbmType), kHrdCaption, MB_OK | MB_ICONERROR);
            return 0;
        }
        if (strcmp(m_pVirt->VBMHardInterface, text) != 0) {
            HrdMessage(this, FormatString(HrdString(kTxtVbmMismatch), text, m_pVirt->VBMHardInterface), kHrdCaption,
                       MB_OK | MB_ICONERROR);
            return 0;
        }
    }
    // No data base selected asks whether to leave the kind unconfigured; Yes drops the interface
    // and accepts.
    const int selected = m_pDBs->GetSelCount();
    if (selected <= 0) {
        const std::string ask =
            FormatString(HrdString(kTxtNoDataBases), m_KindName.c_str()) + HrdString(kTxtLeaveUnconfigured);
        if (HrdMessage(this, ask, kHrdCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            dropInterfaces();
            return 1;
        }
        return 0;
    }
    if (!m_Several && selected >= 2) {
        HrdMessage(this, FormatString(HrdString(kTxtOnlyOne), m_KindName.c_str()));
        return 0;
    }
    if (const long n = CountOtherInterfaceChannels(m_pIface->Name)) {
        HrdMessage(this, FormatString(HrdString(kTxtOtherChannels), n, m_pIface->Name), kHrdCaption,
                   MB_OK | MB_ICONERROR);
        return 0;
    }

    // Rows are trimmed to what GetSelItems returned; the names and checksums stored are rebuilt
    // from them.
    std::vector<int> rows(static_cast<size_t>(selected));
    const int got = m_pDBs->GetSelItems(selected, rows.data());
    rows.resize(got > 0 ? static_cast<size_t>(got) : 0);
    TStrListDest(&m_pIface->DBs);
    free(m_pIface->Checksums);
    // At least one element, so the array is allocated even for zero rows.
    m_pIface->Checksums = static_cast<uint32_t *>(calloc(rows.size() > 0 ? rows.size() : 1, sizeof(uint32_t)));
    m_pIface->NumDBs = 0;
    for (int row : rows) {
        CString name;
        m_pDBs->GetText(row, name);
        TStrListAdd(&m_pIface->DBs, name);
        // A name the path function refuses never reaches a file: its checksum is that of
        // an unreadable file.
        char path[1024];
        m_pIface->Checksums[m_pIface->NumDBs++] =
            VirtDataBaseFile(kind(), m_pShared, m_pIface->Name, name, path, sizeof path, nullptr, 0)
                ? static_cast<uint32_t>(GetPCFileChecksum(path))
                : 0u;
    }

    // Bus kinds store passive querying with a zero rate, or the selected rate; an empty rate
    // refuses OK with text 34. The source address is always reset.
    if (BusKind(kind())) {
        if (IsDlgButtonChecked(IDC_VIF_NOQUERY) == BST_CHECKED) {
            m_pIface->Passive = 1;
            m_pIface->QueryRate = 0.0f;
        } else {
            m_pIface->Passive = 0;
            char rate[16] = "";
            const int r = m_pRates->GetCurSel();
            if (r >= 0 && m_pRates->GetLBTextLen(r) < static_cast<int>(sizeof rate))
                m_pRates->GetLBText(r, rate);
            if (rate[0] == '\0') {
                HrdMessage(this, HrdString(kTxtNoRate));
                return 0;
            }
            m_pIface->QueryRate = static_cast<float>(_ttof(rate));
        }
        m_pIface->SrcAddrOverride = 0;
        m_pIface->SrcAddr = 0;
    }
    // CatPCM stores the two radio groups, and the result of remapping its channels decides whether
    // OK closes.
    if (kind() == 2) {
        if (auto *s = static_cast<_catpcmsettings *>(m_pIface->Settings)) {
            s->WordLenType = IsDlgButtonChecked(IDC_VIF_VARIABLE) == BST_CHECKED ? 0 : 1;
            s->InputType = IsDlgButtonChecked(IDC_VIF_TTL) == BST_CHECKED ? 0 : 1;
        }
        return RemapCatPCMChannels();
    }
    return 1;
}

namespace {

// Null out pointers are replaced by locals, and all three outputs start at zero or null, so every
// return leaves them defined.
int32_t VirtConfigEx(_genhard *item, int32_t *remapped, int32_t *deleted, long **positions) {
    int32_t noRemapped = 0, noDeleted = 0;
    long *noPositions = nullptr;
    int32_t *r = remapped != nullptr ? remapped : &noRemapped;
    int32_t *d = deleted != nullptr ? deleted : &noDeleted;
    long **p = positions != nullptr ? positions : &noPositions;
    *r = 0;
    *d = 0;
    *p = nullptr;
    if (item == nullptr || item->ModRec == nullptr || item->Shared == nullptr)
        return 0;
    const int kind = static_cast<_virtmod *>(item->ModRec)->KindCode;
    const VirtKindEntry *k = KindEntry(kind);
    // A kind outside 1 to 6 shows text 144 with the board id and opens no dialog.
    if (k == nullptr) {
        HrdMessage(nullptr, FormatString(HrdString(kTxtNotVirtual), item->BoardID), kHrdCaption, MB_OK | MB_ICONERROR);
        return 0;
    }
    TSharedGlobal *g = item->Shared;
    // Reloads the kind's definition files so the dialog sees the current installation.
    FreeVirtConfigFileParms(kind, g);
    LoadVirtConfigFileParms(kind, g);
    const _virtdbdir *defs = g->*(k->definitions);
    // With no definitions nothing can be chosen; the message adds a query hint for device kinds
    // and a reinstall hint for kinds 2 and 3.
    if (defs == nullptr || defs->DBCount <= 0 || defs->DBs == nullptr) {
        const bool device = kind != 2 && kind != 3;
        HrdMessage(nullptr,
                   FormatString(HrdString(kTxtNoDefinitions), KindName(kind).c_str()) +
                       HrdString(device ? kTxtQueryHint : kTxtReinstallHint),
                   kHrdCaption, MB_OK | MB_ICONERROR);
        return 0;
    }
    CDlgVirtIfSetup dlg(AfxGetMainWnd(), item, r, d, p);
    const bool accepted = dlg.DoModal() == IDOK;
    // Runs for kind 6 whether the dialog was accepted or not, since the record may have changed
    // either way.
    if (kind == 6)
        CallDLL(nullptr, "ChkDioVbbParent", item);
    if (!accepted) {
        // Only an accepted setup hands channels to the caller.
        free(*p);
        *p = nullptr;
        *r = *d = 0;
        return 0;
    }
    // When the caller passed no positions pointer, any array handed back lands in the local and is
    // freed here.
    free(noPositions);
    // Only an accepted setup rebuilds the item's spec string.
    CallDLL(nullptr, "MS_GenVirtBldSpecStr", item);
    return 1;
}

} // namespace

// Each virtual kind's entry by its own name, all one setup.
#define VIRT_CONFIG_EX(P)                                                                                              \
    QEM_CAPI int32_t P##ConfigEx(_genhard *item, int32_t *remapped, int32_t *deleted, long **positions) {              \
        return VirtConfigEx(item, remapped, deleted, positions);                                                       \
    }
// Each of the six entries calls the same setup; the kind comes from the item's record, not from
// the entry's name.
VIRT_CONFIG_EX(MS_VBUS)
VIRT_CONFIG_EX(MS_CATPCM)
VIRT_CONFIG_EX(MS_CATECM)
VIRT_CONFIG_EX(MS_MPBSER)
VIRT_CONFIG_EX(MS_DIOGPS)
VIRT_CONFIG_EX(MS_DIOVBB)
#undef VIRT_CONFIG_EX
