// The hardware list's listings, the comparison of two lists, taking over the hardware
// the devices report, and the check of the setup's hardware before a test.
#include <set>

#include "kivboards.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qem_hardmods.h"
#include "qemids.h"

using namespace qemmain;

namespace {

// Builds the lookup of operation op for the board's module type from the shared module table,
// using its type index and prefix.
TypeOp hardOp(const _genhard *h, const char *op) {
    return typeOp(SharedGlobal.HardMods, SharedGlobal.NumHardMods, h->TypeIdx, h->Prefix, op);
}

// An entry of the hardware module library called by its own name.
TypeOp hardLibOp(const _genhard *h, const char *name) {
    // Starts from the board's lookup with an empty operation name, then puts the library entry's
    // name in its place, cut to the size of t.name.
    TypeOp t = hardOp(h, "");
    snprintf(t.name, sizeof t.name, "%s", name);
    return t;
}

// A board without a prefix matches no type.
bool typeIs(const _genhard *h, const char *p) { return h->Prefix != nullptr && strcmp(h->Prefix, p) == 0; }

bool typeIn(const _genhard *h, std::initializer_list<const char *> ps) {
    for (const char *p : ps)
        if (typeIs(h, p))
            return true;
    return false;
}

// An index outside the module table gives an empty type name, so the listings print nothing there
// instead of reading past the table.
const char *typeName(const _genhard *h) {
    const TSharedGlobal &g = SharedGlobal;
    return (h->TypeIdx >= 0 && h->TypeIdx < g.NumHardMods) ? g.HardMods[h->TypeIdx].name : "";
}

// A null text and an empty text compare equal.
bool sameText(const char *a, const char *b) {
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// These virtual board kinds are handled together with the MDI and DIO boards when configuration is
// copied and compared.
constexpr std::initializer_list<const char *> kVirtualTypes = {"MS_VBUS",   "MS_MPBSER", "MS_DIOGPS",
                                                               "MS_CATPCM", "MS_CATECM", "MS_DIOVBB"};

using HardPair = int32_t (*)(_genhard *, _genhard *);

// The pointer is null afterwards in either case, so a second call does nothing.
void freeQueried(_genhard *&list) {
    if (list != nullptr)
        DestKIVHardModList(&list);
    list = nullptr;
}

} // namespace

// Boards are numbered from 1 in list order. Only boards whose module is loaded add their own
// FilList lines.
void _TAPI_CHardModule::WrtListFile(FILE *f) {
    if (f == nullptr)
        return;
    const TSharedGlobal &g = SharedGlobal;
    fprintf(f, "*** Qem Hardware Channel Section\n\n");
    fprintf(f, "  Target Kelto KIV   = %s\n", KIVName);
    fprintf(f, "  Master Sample Rate = %g Hz\n\n", static_cast<double>(g.MasterSampleRate));
    fprintf(f, "  Number of Hardware Channels = %d\n\n", static_cast<int>(g.NumHard));
    int n = 1;
    for (_genhard *h = g.HardList; h != nullptr; h = h->Next, ++n) {
        fprintf(f, "  Channel #%d\n", n);
        fprintf(f, "    Channel Type      = %s\n", typeName(h));
        fprintf(f, "    Code Version      = %s\n", h->CodeVersion);
        fprintf(f, "    Serial Number     = %s\n", h->SerialNum);
        fprintf(f, "    Connector ID      = %s\n", h->BoardID);
        if (h->ModuleLoaded)
            findOp<int32_t (*)(_genhard *, FILE *)>(hardOp(h, "FilList"))(h, f);
        fprintf(f, "\n");
    }
}

void _TAPI_CHardModule::WrtTabDelFile(FILE *f) {
    if (f == nullptr)
        return;
    fprintf(f, "BoardType\tConnID\tSerialNumber\tCode\tECNLog\n");
    for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next) {
        fprintf(f, "%s", typeName(h));
        fprintf(f, "\t%s", h->BoardID);
        fprintf(f, "\t%s", h->SerialNum);
        fprintf(f, "\t%s", h->CodeVersion);
        if (h->ModuleLoaded)
            findOp<int32_t (*)(_genhard *, FILE *)>(hardOp(h, "TabDelList"))(h, f);
        fprintf(f, "\n");
    }
}

// Returns 1 at the first difference. Lists of different lengths differ before any operation is
// called. Boards are paired by position, so the same boards in another order also differ. Boards
// without a loaded module are compared only on prefix, board ID, code version and serial number.
int32_t _TAPI_CHardModule::HardListsDiffer(_genhard *a, _genhard *b) {
    int na = 0, nb = 0;
    for (_genhard *p = a; p != nullptr; p = p->Next)
        ++na;
    for (_genhard *p = b; p != nullptr; p = p->Next)
        ++nb;
    if (na != nb)
        return 1;
    for (; a != nullptr && b != nullptr; a = a->Next, b = b->Next) {
        if (!sameText(a->Prefix, b->Prefix) || strcmp(a->BoardID, b->BoardID) != 0 ||
            strcmp(a->CodeVersion, b->CodeVersion) != 0 || strcmp(a->SerialNum, b->SerialNum) != 0)
            return 1;
        if (!a->ModuleLoaded)
            continue;
        // The MS_HLSS comparison also reports whether the module was replaced; if so, the user is
        // told before 1 is returned.
        if (typeIs(a, "MS_HLSS")) {
            int32_t replaced = 0;
            const int32_t same = findOp<int32_t (*)(_genhard *, _genhard *, int32_t *)>(hardOp(a, "Compare"))(
                a, b, &replaced);
            if (!same) {
                if (replaced)
                    tell(msg("TEXT_SMART_MOD_REPLACE"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
                return 1;
            }
        } else if (!findOp<HardPair>(hardOp(a, "Compare"))(a, b)) {
            return 1;
        }
    }
    return 0;
}

// The queried boards take the setup's configuration. A board matches by node, type and
// ID; the first matching setup board configures it. The board records of the processor
// board, the recorder interface, the DIO board and the virtual kinds hold no "not yet
// configured" mark of their own, so the copy keeps the set of boards it has configured.
void _TAPI_CHardModule::CopyHardConfig(_genhard *setup, _genhard *queried, int32_t rateChanged) {
    // This set keeps a queried board from being configured twice. If two setup boards match the
    // same queried board, only the first one configures it.
    std::set<const _genhard *> done;
    auto matches = [](const _genhard *s, const _genhard *q) {
        return strcmp(s->NodeName, q->NodeName) == 0 && sameText(s->Prefix, q->Prefix) &&
               strcmp(s->BoardID, q->BoardID) == 0;
    };
    for (_genhard *s = setup; s != nullptr; s = s->Next) {
        for (_genhard *q = queried; q != nullptr; q = q->Next) {
            if (!matches(s, q) || done.count(q) != 0)
                continue;
            // An MPB pair with a missing module record on either side is skipped and left
            // unmarked, so the final pass gives it the default pipe frame setting.
            if (typeIs(s, "MS_MPB")) {
                const auto *ms = static_cast<const _mpbmod *>(s->ModRec);
                auto *mq = static_cast<_mpbmod *>(q->ModRec);
                if (ms == nullptr || mq == nullptr)
                    continue;
                mq->LargePipeFrames = ms->LargePipeFrames;
                done.insert(q);
            } else if (typeIn(s, {"MS_MDI", "MS_DIO"}) || typeIn(s, kVirtualTypes)) {
                // The virtual kinds rebuild their spec text here, only when a setup board matched
                // them.
                findOp<int32_t (*)(_genhard *, _genhard *, int32_t)>(hardOp(s, "CopyConfig"))(s, q, rateChanged);
                if (typeIn(s, kVirtualTypes))
                    callOp(hardLibOp(q, "MS_GenVirtBldSpecStr"), q);
                done.insert(q);
            }
        }
    }
    // Each queried MPB, MDI and DIO board rebuilds its spec text, whether or not it was
    // configured. An unconfigured MPB first takes 1 when DefPipeFrameSize_5x is nonzero and 0
    // otherwise.
    for (_genhard *q = queried; q != nullptr; q = q->Next) {
        if (typeIs(q, "MS_MPB")) {
            auto *mq = static_cast<_mpbmod *>(q->ModRec);
            if (mq != nullptr && done.count(q) == 0)
                mq->LargePipeFrames = SharedGlobal.DefPipeFrameSize_5x != 0 ? 1 : 0;
            callOp(hardLibOp(q, "MS_MPBBldSpecStr"), q);
        } else if (typeIs(q, "MS_MDI")) {
            callOp(hardLibOp(q, "MS_MDIBldSpecStr"), q);
        } else if (typeIs(q, "MS_DIO")) {
            callOp(hardLibOp(q, "MS_DIOBldSpecStr"), q);
        }
    }
}

// On every path the queried list is either adopted as the global hardware list or destroyed, so
// the caller must not use it afterwards.
int32_t _TAPI_CHardModule::ConfirmKIVHardList(_genhard *queried, float rate, int32_t *replaced) {
    TSharedGlobal &g = SharedGlobal;
    int32_t dummy = 0;
    if (replaced == nullptr)
        replaced = &dummy;
    *replaced = 0;
    long selection = 0;
    // With no list yet, the queried list and rate are taken without asking.
    if (g.HardList == nullptr) {
        g.HardList = queried;
        g.MasterSampleRate = rate;
        *replaced = 1;
    } else {
        // Each loaded setup board of the MPB, MDI, DIO or virtual kinds is compared with each
        // queried board that has the same prefix and serial number; the result of that call is not
        // used here.
        for (_genhard *s = g.HardList; s != nullptr; s = s->Next) {
            if (!s->ModuleLoaded || !(typeIn(s, {"MS_MPB", "MS_MDI", "MS_DIO"}) || typeIn(s, kVirtualTypes)))
                continue;
            for (_genhard *q = queried; q != nullptr; q = q->Next)
                if (sameText(s->Prefix, q->Prefix) && strcmp(s->SerialNum, q->SerialNum) == 0)
                    findOp<HardPair>(hardOp(s, "Compare"))(s, q);
        }
        // A changed master rate alone makes the lists differ.
        const bool differ = HardListsDiffer(g.HardList, queried) != 0 || rate != g.MasterSampleRate;
        if (!differ) {
            // An unchanged list keeps the list window's selection; a replaced list reselects index
            // 0.
            selection = WndList != nullptr ? WndList->GetSelIdx() : 0;
            tell(msg("TEXT_HARDSAME"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
            freeQueried(queried);
        } else {
            // A rate change is refused without a question while any channel, software or data list
            // exists.
            if (rate != g.MasterSampleRate && (g.ChanList != nullptr || g.SoftList != nullptr || g.DataList != nullptr)) {
                notify(msg("TEXT_MASTERRATEUSED"), QEM_ICON_WARNING, QEM_BUTTONS_OK);
                freeQueried(queried);
                return 0;
            }
            // A nonzero answer from tell keeps the current list and frees the queried one.
            if (tell(msg("TEXT_HARDDIFF"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) != 0) {
                freeQueried(queried);
                return 0;
            }
            // The configuration is copied before the old list is destroyed, because the copy reads
            // the old boards.
            CopyHardConfig(g.HardList, queried, rate != g.MasterSampleRate ? 1 : 0);
            DestKIVHardModList(&g.HardList);
            g.HardList = queried;
            g.MasterSampleRate = rate;
            *replaced = 1;
        }
    }
    // Runs on every path that returns 1, including the unchanged case.
    UpdateGlbHardList(&g);
    if (WndList != nullptr)
        WndList->UpdateWndList(selection, nullptr);
    return 1;
}

// Opens each node in turn, queries its boards into one combined list and compares it with the
// setup's list, then runs each board's Chk4Run. Returns 1 only when all of these pass.
int32_t _TAPI_CHardModule::VerifyKIVHardList() {
    TSharedGlobal &g = SharedGlobal;
    if (PQemMain == nullptr)
        return 0;
    int32_t ok = 1;
    _genhard *queried = nullptr;
    long index = 0;
    // The loop ends after the first node that fails; index counts nodes from 0.
    for (_netnode *n = g.NodeList; n != nullptr && ok; n = n->Next, ++index) {
        InitKIVWait();
        // On failure the wait ends before the break; a control panel failure also closes the node.
        if (!PQemMain->OpenNetNode(n, index)) {
            ExitKIVWait();
            ok = 0;
            break;
        }
        if (!PQemMain->OpenControlPanel()) {
            PQemMain->CloseNetNode();
            ExitKIVWait();
            ok = 0;
            break;
        }
        PQemMain->SetStatusMsg(2, msg("TEXT_SETUPVERIFY"));
        _tstrList *ids = nullptr;
        uint8_t *kinds = nullptr;
        _genhard *nodeList = nullptr;
        float rate = 0.0f;
        // A failed query marks failure but still runs this node's cleanup; the loop condition then
        // stops the remaining nodes.
        if (!QueryKIVHardList(g.CommLink, &ids, &kinds) ||
            !QueryKIVHardModList(&g, ids, kinds, &nodeList, &rate, 1, nullptr, nullptr)) {
            ok = 0;
        } else {
            // Appending at the tail keeps node order, which matters because HardListsDiffer pairs
            // boards by position.
            if (queried == nullptr)
                queried = nodeList;
            else if (nodeList != nullptr)
                listTail(queried)->Next = nodeList;
            // A node without boards reports no rate (0): it has none to differ from the
            // setup's, and the hardware comparison below still sees what it lacks.
            if (ids != nullptr && rate != g.MasterSampleRate) {
                tell(msg("TEXT_HARDNOVERIFY"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
                ok = 0;
            }
        }
        TStrListDest(&ids);
        free(kinds);
        // A nonzero close status goes to SortOutCommError but does not change the result.
        const int32_t status = PQemMain->CloseControlPanel();
        if (status != 0)
            SortOutCommError(&g, static_cast<uint32_t>(status));
        ExitKIVWait();
        PQemMain->CloseNetNode();
    }
    // The comparison runs only when every node verified.
    if (ok && HardListsDiffer(g.HardList, queried)) {
        tell(msg("TEXT_HARDNOVERIFY"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        ok = 0;
    }
    int n = 1;
    for (_genhard *h = g.HardList; ok && h != nullptr; h = h->Next, ++n) {
        // Each board gets the section name HardItem_1, HardItem_2 and so on while Chk4Run runs.
        // The pointer is cleared afterwards because section owns that text and ends with the
        // iteration.
        const SectionName section = sectionName("HardItem_", n);
        h->Section = const_cast<char *>(section.c_str());
        if (!callOp(hardOp(h, "Chk4Run"), h))
            ok = 0;
        h->Section = nullptr;
    }
    // The queried list is freed on every path; the setup's list is left unchanged.
    freeQueried(queried);
    return ok;
}
