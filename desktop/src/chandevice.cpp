// The channel window's commands that reach the device before they open a display: the
// live displays, the group meter, the amplifier view and the smart module utilities;
// and the calibration options, which open their own link.
#include <string.h>

#include "format.h"
#include "itemwnd.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemapp.h"
#include "qemchan.h"
#include "qemlookup.h"
#include "qemupkeep.h"

namespace {

// Runs the channel commands that act on a device: the scope and spectrum displays, the voltmeter
// display for one or many channels, the calibration options, the amplifier view and the smart
// module options. Each handler filters the selection to channels the command fits, and requires
// one node for several channels. For every command but calibration, deviceAccess opens the node,
// prepares it and reads the master rate before node, index and rate go to the module. Calibration
// only resolves the node and, when the module reports success, marks the setup modified and
// refreshes the selected lines.
enum : int {
    kTxtNoneSelected = 120,
    kTxtModified = 134,
    kTxtScopeOne = 195,
    kTxtSpectrumOne = 196,
    kTxtDvmLimit = 197,
    kTxtStatic = 198,
    kTxtScroll = 199,
    kTxtNoDvm = 200,
    kTxtNoCal = 201,
    kTxtAmplOne = 202,
    kTxtNoAmpl = 203,
    kTxtNoSmart = 204,
};

// The device behind the channel, prepared for a setup task: its node, index and master
// rate; false when the link or the preparation failed (the link library told why).
struct Device {
    _netnode *node = nullptr;
    int index = 0;
    float rate = 0;
};
// Shows the wait state, finds the node by the channel's node name, opens it and runs the setup
// preparation with hint. The network is closed again whether or not preparation succeeded, and
// rate is only filled by the preparation. Returns false when the node is unknown, the main window
// is missing, opening fails or preparation returns zero.
bool deviceAccess(const _genchan *c, int hint, Device *d) {
    InitKIVWait();
    SetupNetNodeByName(&SharedGlobal, c->NodeName, &d->node, &d->index);
    bool ready = false;
    if (d->node != nullptr && PQemMain != nullptr && PQemMain->OpenNetNode(d->node, d->index)) {
        int initialised = 0;
        ready = PrepKIVSetupTask(&SharedGlobal, &d->rate, hint, &initialised, 1) != 0;
        PQemMain->CloseNetwork();
    }
    ExitKIVWait();
    return ready;
}

// Pointer list of channels for the module calls. The destructor frees the list cells, not the
// channels, on every return path.
struct ChanList {
    _ptrList *head = nullptr;
    int count = 0;
    ~ChanList() { PtrListDest(&head); }
    void add(_genchan *c) {
        PtrListAdd(&head, c);
        ++count;
    }
    // The channel in the head cell, used below to reach the node for the whole list.
    _genchan *first() const { return head != nullptr ? static_cast<_genchan *>(head->data) : nullptr; }
};

bool prefixIs(const _genchan *c, const char *prefix) { return c->Prefix != nullptr && strcmp(c->Prefix, prefix) == 0; }

} // namespace

void CChanFrame::OnScope() { RunChannelDisplay(2); }
void CChanFrame::OnFreq() { RunChannelDisplay(3); }

// Mode 2 is the scope and mode 3 the spectrum; both need exactly one selected channel.
void CChanFrame::RunChannelDisplay(int mode) {
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    if (sel.size() > 1) {
        Message(QemText(mode == 2 ? kTxtScopeOne : kTxtSpectrumOne));
        return;
    }
    _genchan *c = module->GetItem(static_cast<int32_t>(sel.front()));
    Device d;
    if (c != nullptr && deviceAccess(c, 1, &d))
        module->RunDisplay(mode, d.node, d.index, c, d.rate, 0);
}

void CChanFrame::OnDvm() {
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    const int mode = SharedGlobal.GrpDvmDisplayMode;
    const int max = GetMaxGrpDvmChs(mode);
    ChanList list;
    for (long i : sel) {
        _genchan *c = module->GetItem(static_cast<int32_t>(i));
        if (c == nullptr || !_TAPI_ChkValidDVMChanPrefix(c, 0))
            continue;
        // At the limit for the current display mode, the message is shown once and the channels
        // already gathered are still displayed.
        if (list.count >= max) {
            Message(FormatString(QemText(kTxtDvmLimit), QemText(mode == 1 ? kTxtStatic : kTxtScroll),
                                 static_cast<unsigned long>(max)));
            break;
        }
        list.add(c);
    }
    if (list.count == 0) {
        Message(QemText(kTxtNoDvm));
        return;
    }
    if (!AllChansOnSameNode(m_hWnd, list.head, 1))
        return;
    Device d;
    if (!deviceAccess(list.first(), 1, &d))
        return;
    // One channel uses the single display; more use the group display with the list.
    if (list.count == 1)
        module->RunDisplay(1, d.node, d.index, list.first(), d.rate, 0);
    else
        module->RunGrpDisplay(1, d.node, d.index, list.count, list.head, d.rate, 0);
}

void CChanFrame::OnCal() {
    std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    ChanList list;
    // Only channels whose calibration date is not n/a take part.
    for (long i : sel)
        if (_genchan *c = module->GetItem(static_cast<int32_t>(i)); c != nullptr && strcmp(c->CalDate, "n/a") != 0)
            list.add(c);
    if (list.count == 0) {
        Message(QemText(kTxtNoCal));
        return;
    }
    if (!AllChansOnSameNode(m_hWnd, list.head, 1))
        return;
    _netnode *node = nullptr;
    int index = 0;
    SetupNetNodeByName(&SharedGlobal, list.first()->NodeName, &node, &index);
    // The node is only resolved here, not opened. A false return leaves the setup unmarked.
    if (!module->RunCalOptions(1, node, index, list.count, list.head, 0, 0))
        return;
    IsDirty = 1;
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(1, QemText(kTxtModified));
    // Refresh flag 0 rebuilds the global list but does not notify dependent windows.
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    UpdateWndList(static_cast<long>(sel.size()), sel.data());
}

void CChanFrame::OnAmpl() {
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    if (sel.size() > 1) {
        Message(QemText(kTxtAmplOne));
        return;
    }
    _genchan *c = module->GetItem(static_cast<int32_t>(sel.front()));
    if (c == nullptr)
        return;
    // Only channels with prefix XDMS_LOLEV, XDMS_HLSS or XDMS_BRIDGE are accepted. The refusal
    // goes through the main frame's message box, and nothing is shown when that frame is absent.
    if (!prefixIs(c, "XDMS_LOLEV") && !prefixIs(c, "XDMS_HLSS") && !prefixIs(c, "XDMS_BRIDGE")) {
        if (PMainFrame != nullptr)
            PMainFrame->MessageBox(QemText(kTxtNoAmpl), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return;
    }
    Device d;
    if (deviceAccess(c, 0, &d))
        module->DispAmplifier(d.node, d.index, c, d.rate);
}

void CChanFrame::OnSmartUtils() {
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    ChanList list;
    // Only XDMS_HLSS channels with a nonzero smart type qualify.
    for (long i : sel)
        if (_genchan *c = module->GetItem(static_cast<int32_t>(i));
            c != nullptr && prefixIs(c, "XDMS_HLSS") && GetSmartTypeFromChanMode(c) != 0)
            list.add(c);
    if (list.count == 0) {
        Message(QemText(kTxtNoSmart));
        return;
    }
    if (!AllChansOnSameNode(m_hWnd, list.head, 1))
        return;
    Device d;
    if (deviceAccess(list.first(), 0, &d))
        module->SmartModuleOptions(d.node, d.index, list.count, list.head);
}
