// The data mode list's listing, batch script lines, connector checks and verifications.
#include <vector>

#include "main_internal.h"
#include "qem_hardmods.h"
#include "qemids.h"
#include "qemlookup.h"

using namespace qemmain;

namespace {

// The device's trigger module counts its gate as one of at most 256 inputs.
constexpr int32_t kMaxGatedInputs = 255;

// Addresses the named op of the data mode's own type, in the same way chanOp does for channels.
OpRef dataOp(const _gendata *d, const char *op) {
    return {SharedGlobal.DataMods, SharedGlobal.NumDataMods, d->TypeIndex, d->Prefix, op};
}

// The generic data mode entries live in the library of the first data mode type.
OpRef genericOp(const char *name) {
    // A count of 1 with index 0 limits the lookup to the first type. When no data mode types
    // exist, the count is 0.
    return {SharedGlobal.DataMods, SharedGlobal.NumDataMods > 0 ? 1 : 0, 0, "", name};
}

bool prefixIs(const _gendata *d, const char *p) { return d->Prefix != nullptr && strcmp(d->Prefix, p) == 0; }

// Standard gating means TrigSet 1 with a non-zero TrigCond. gating also counts TrigSet 2, but only
// standard gating adds a TRIGGER module.
bool gatedStandard(const _gendata *d) { return d->TrigSet == 1 && d->TrigCond != 0; }
bool gating(const _gendata *d) { return gatedStandard(d) || d->TrigSet == 2; }

// The condition name as the setup file stores it.
const char *condName(const _gendata *d) {
    // TrigSet 2 uses the 2 condition names; every other setting uses the 4 mode names. An index
    // out of range, or a missing table, gives "". For example, TrigSet 1 with TrigCond 3 gives
    // TrigModeNames[3].
    const TSharedGlobal &g = SharedGlobal;
    if (d->TrigSet == 2)
        return (g.TrigCondNames != nullptr && d->TrigCond >= 0 && d->TrigCond < 2) ? g.TrigCondNames[d->TrigCond] : "";
    return (g.TrigModeNames != nullptr && d->TrigCond >= 0 && d->TrigCond < 4) ? g.TrigModeNames[d->TrigCond] : "";
}

void logOrShowBadConn(const _gendata *d, bool show) {
    // The message shows the abbreviated connector and the ID. With show it appears as a dialog;
    // otherwise it is logged at warning level 2 with an empty section.
    const std::string text =
        FormatString(msg("TEXT_BADCONNID"), abbrConnId(d->NodeName, d->Connector).c_str(), d->ID);
    if (show)
        notify(text, QEM_ICON_WARNING, QEM_BUTTONS_OK);
    else
        logEntry(QEM_LOG_WARNING2, text, "", "Connector");
}

} // namespace

// Writes a readable listing of every data mode. A null file writes nothing. A type index out of
// range gives an empty type name. Modes with the MS_DIGBWO, MS_DIOBWO or MS_UDBBWO prefixes have
// no input or trigger lines. The rate shows "n/a" for message inputs, "? Hz" when it is zero, and
// otherwise, for example, "1000 Hz". The type's FilList op adds its own lines before the blank
// separator.
void _TAPI_CDataModule::WrtListFile(FILE *f) {
    if (f == nullptr)
        return;
    const TSharedGlobal &g = SharedGlobal;
    fprintf(f, "*** Qem Data Mode Channel Section\n\n");
    fprintf(f, "  Number of Data Mode Channels = %d\n\n", static_cast<int>(g.NumData));
    int n = 1;
    for (_gendata *d = g.DataList; d != nullptr; d = d->Next, ++n) {
        const char *typeName =
            (d->TypeIndex >= 0 && d->TypeIndex < g.NumDataMods) ? g.DataMods[d->TypeIndex].name : "";
        fprintf(f, "  Channel #%d\n", n);
        fprintf(f, "    Channel Type    = %s\n", typeName);
        fprintf(f, "    Node Name       = %s\n", d->NodeName);
        fprintf(f, "    Channel ID      = %s\n", d->ID);
        fprintf(f, "    Connector ID    = %s\n", d->Connector);
        if (!prefixIs(d, "MS_DIGBWO") && !prefixIs(d, "MS_DIOBWO") && !prefixIs(d, "MS_UDBBWO")) {
            fprintf(f, "    # Input Chs     = %d\n", d->NumInputs);
            fprintf(f, "    Input Chs       =");
            writeWrappedIds(f, d->Inputs, d->NumInputs, true);
            fprintf(f, "\n");
            fprintf(f, "    Trigger Cond    = %s\n", condName(d));
            fprintf(f, "    Trigger Chan    = %s\n", d->TrigChan[0] != '\0' ? d->TrigChan : "n/a");
        }
        if (d->MessageInput)
            fprintf(f, "    Sample Rate     = %s\n", "n/a");
        else if (d->SampleRate == 0.0f)
            fprintf(f, "    Sample Rate     = %s\n", "? Hz");
        else
            fprintf(f, "    Sample Rate     = %s\n", FormatString("%g Hz", static_cast<double>(d->SampleRate)).c_str());
        findOp<int32_t (*)(_gendata *, FILE *)>(dataOp(d, "FilList"))(d, f);
        fprintf(f, "\n");
    }
}

// Writes script lines for the data modes of the open node. counter is the next engine module slot;
// it is shared with the caller and rises once for each module written. A refused item or a failed
// BatchKIV op makes the result 0, but later items are still written. The second parameter is
// unused.
int32_t _TAPI_CDataModule::BatchKIVList(int32_t *counter, uint32_t) {
    TSharedGlobal &g = SharedGlobal;
    FILE *f = g.BatchFile;
    const char *node = openNodeName();
    if (f == nullptr || node == nullptr || counter == nullptr)
        return 0;
    int32_t result = 1;
    for (_gendata *d = g.DataList; d != nullptr; d = d->Next) {
        if (strcmp(d->NodeName, node) != 0)
            continue;
        // Every binding and text is checked before the first line: a refused item writes none.
        std::vector<std::pair<std::string, int>> owners;
        const char *missing = nullptr;
        // profOnode gives the owning channel and its output position for each input. The loop
        // stops at the first input it cannot resolve.
        for (int32_t k = 0; k < d->NumInputs && d->Inputs != nullptr && missing == nullptr; ++k) {
            std::string owner;
            int pos = 0;
            if (!profOnode(d->Inputs[k], &owner, &pos))
                missing = d->Inputs[k];
            owners.emplace_back(owner, pos);
        }
        std::string trigOwner;
        int trigPos = 0;
        // The trigger channel must resolve for both kinds of gating, though its owner is written
        // only for standard gating.
        if (missing == nullptr && gating(d) && !profOnode(d->TrigChan, &trigOwner, &trigPos))
            missing = d->TrigChan;
        if (missing != nullptr) {
            batchRefused(d->ID, FormatString(msg("TEXT_BATCH_NO_OWNER"), d->ID, missing));
            result = 0;
            continue;
        }
        // The condition is written inside double quotes, so its text must be quotable.
        if (gatedStandard(d) && !quotable(condName(d))) {
            batchRefused(d->ID, FormatString(msg("TEXT_BATCH_BAD_TEXT"), d->ID, "TrigCond"));
            result = 0;
            continue;
        }
        // With an ID of "X1", the profiles are "dm_X1" and "trig.dm_X1". Each "%%" prints a
        // literal %.
        const std::string p = std::string("dm_") + d->ID;
        const std::string t = "trig." + p;
        const char *P = p.c_str();
        const char *T = t.c_str();
        const double rate = static_cast<double>(d->SampleRate);
        fprintf(f, "\n");
        fprintf(f, "SHL_rem *** Datamode ***\n");
        fprintf(f, "SHL_set %s (PROF_create)\n", P);
        fprintf(f, "PROF_set %%%s ID %s\n", P, d->ID);
        fprintf(f, "PROF_set %%%s SampleRate %g\n", P, rate);
        fprintf(f, "PROF_set %%%s NumInputChs %d\n", P, d->NumInputs);
        // The trigger profile takes the original inputs and creates one LINX output per input, and
        // the data mode reads trigger output k as its input k. The trigger is registered first, so
        // counter 5 gives Mod5 TRIGGER and Mod6 for the data mode, and counter ends at 7.
        if (gatedStandard(d)) {
            fprintf(f, "SHL_rem -*- Trigger Start -*-\n");
            fprintf(f, "SHL_set %s (PROF_create)\n", T);
            fprintf(f, "PROF_set %%%s TrigCond \"%s\"\n", T, condName(d));
            fprintf(f, "PROF_set %%%s SampleRate %g\n", T, rate);
            fprintf(f, "PROF_set %%%s bnode (PROF_get %%ch_%s onode.%d)\n", T, trigOwner.c_str(), trigPos);
            fprintf(f, "PROF_set %%%s NumInputChs %d\n", T, d->NumInputs);
            for (size_t k = 0; k < owners.size(); ++k) {
                fprintf(f, "PROF_set %%%s inode.%d (PROF_get %%ch_%s onode.%d)\n", T, static_cast<int>(k),
                        owners[k].first.c_str(), owners[k].second);
                fprintf(f, "PROF_set %%%s onode.%d (LINX_create)\n", T, static_cast<int>(k));
            }
            fprintf(f, "PROF_set %%%s DataStorage %d\n", T, 0);
            fprintf(f, "PROF_set %%engine.0 Mod%dInit (MODULE_address %s)\n", *counter, "TRIGGER");
            fprintf(f, "PROF_set %%engine.0 Mod%dProfile %%%s\n", *counter, T);
            ++*counter;
            fprintf(f, "SHL_rem -*- Trigger End -*-\n");
            for (size_t k = 0; k < owners.size(); ++k)
                fprintf(f, "PROF_set %%%s inode.%d (PROF_get %%%s onode.%d)\n", P, static_cast<int>(k), T,
                        static_cast<int>(k));
        } else {
            for (size_t k = 0; k < owners.size(); ++k)
                fprintf(f, "PROF_set %%%s inode.%d (PROF_get %%ch_%s onode.%d)\n", P, static_cast<int>(k),
                        owners[k].first.c_str(), owners[k].second);
        }
        fprintf(f, "PROF_set %%%s DataStorage %d\n", P, d->DataStorage);
        // The type's lines go between DataStorage and the registration. A failure only clears the
        // result; the module is still registered.
        if (!findOp<int32_t (*)(_gendata *)>(dataOp(d, "BatchKIV"))(d))
            result = 0;
        fprintf(f, "PROF_set %%engine.0 Mod%dInit (MODULE_address %s)\n", *counter, d->Prefix);
        fprintf(f, "PROF_set %%engine.0 Mod%dProfile %%%s\n", *counter, P);
        ++*counter;
    }
    return result;
}

// Only the first MPB hardware item on the node counts. The result is 1 when its PCMCardState is 3,
// and 0 when the node has no such item.
int32_t _TAPI_CDataModule::CheckPCMStorage(const char *nodeName) {
    if (nodeName == nullptr)
        return 0;
    for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next) {
        if (h->Prefix == nullptr || strcmp(h->Prefix, "MS_MPB") != 0 || strcmp(h->NodeName, nodeName) != 0)
            continue;
        const auto *m = static_cast<const _mpbmod *>(h->ModRec);
        return (m != nullptr && m->PCMCardState == 3) ? 1 : 0;
    }
    return 0;
}

// "n/a" is always accepted. The board is the text before the first dot, or the whole connector
// when there is no dot. It must be found on the node, and its prefix must equal BoardType. With
// checkAvail, the AvailConn op's valid flag decides. Without it, only a connector with no dot
// passes, so "B2" passes and "B2.3" does not.
int32_t _TAPI_CDataModule::ValidNetConnID(_gendata *d, int32_t checkAvail) {
    if (d == nullptr)
        return 0;
    if (strcmp(d->Connector, "n/a") == 0)
        return 1;
    char board[QEM_ITEM_ID_SIZE] = {};
    const char *dot = strchr(d->Connector, '.');
    const size_t n = dot != nullptr ? static_cast<size_t>(dot - d->Connector) : strlen(d->Connector);
    // At most size-1 bytes are copied, so the zeroed buffer stays terminated.
    memcpy(board, d->Connector, n < sizeof board ? n : sizeof board - 1);
    const int idx = GetNetHardIDIdx(d->NodeName, board, &SharedGlobal);
    if (idx < 0 || SharedGlobal.HardItems == nullptr)
        return 0;
    const _genhard *h = SharedGlobal.HardItems[idx];
    if (h == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, d->BoardType) != 0)
        return 0;
    if (checkAvail) {
        int32_t valid = 0;
        findOp<int32_t (*)(_gendata *, int32_t *)>(dataOp(d, "AvailConn"))(d, &valid);
        return valid != 0 ? 1 : 0;
    }
    return dot == nullptr ? 1 : 0;
}

// For each data mode on the node, its module prefix is added to modules, along with TRIGGER for
// standard gating. Then come the input limit, the connector, the generic verify, the rate (unless
// OwnRate is set) and the type's Verify op, which may report PCM use. The first failure returns 0
// at once. usesPCM is reset even when nodeName is null.
int32_t _TAPI_CDataModule::VerifyNetList(const char *nodeName, _tstrList **modules, int32_t *usesPCM) {
    TSharedGlobal &g = SharedGlobal;
    if (usesPCM != nullptr)
        *usesPCM = 0;
    if (nodeName == nullptr)
        return 0;
    const HWND owner = QEM_OWNER_DEFAULT;
    for (_gendata *d = g.DataList; d != nullptr; d = d->Next) {
        if (strcmp(d->NodeName, nodeName) != 0)
            continue;
        addUnique(modules, d->Prefix);
        if (gatedStandard(d)) {
            addUnique(modules, "TRIGGER");
            if (d->NumInputs > kMaxGatedInputs) {
                notify(FormatString(msg("TEXT_NUM_INPUT_CHANS_INVALID"), d->NumInputs), QEM_ICON_WARNING,
                       QEM_BUTTONS_OK);
                return 0;
            }
        }
        if (!ValidNetConnID(d, 1)) {
            logOrShowBadConn(d, true);
            return 0;
        }
        if (!findOp<int32_t (*)(_gendata *, HWND)>(genericOp("GENDATAVerify"))(d, owner))
            return 0;
        if (!d->OwnRate && !findOp<int32_t (*)(_gendata *, HWND, int32_t)>(genericOp("GENDATASetRate"))(d, owner, 1))
            return 0;
        int32_t pcm = 0;
        if (!findOp<QEM_VERIFYPROC>(dataOp(d, "Verify"))(d, owner, &pcm))
            return 0;
        if (pcm && usesPCM != nullptr)
            *usesPCM = 1;
    }
    // The description check only covers stored data modes, and each input ID only once. An empty
    // description, or one whose first 31 characters match an earlier one, asks the user, and a
    // non-zero answer stops verification. Batch mode asks nothing.
    if (g.UseDescLabel == 0)
        return 1;
    std::vector<std::pair<std::string, std::string>> seen; // ID and description
    for (_gendata *d = g.DataList; d != nullptr; d = d->Next) {
        if (strcmp(d->NodeName, nodeName) != 0 || !d->DataStorage)
            continue;
        for (int32_t k = 0; k < d->NumInputs && d->Inputs != nullptr; ++k) {
            const std::string id = d->Inputs[k];
            bool known = false;
            for (const auto &s : seen)
                known = known || s.first == id;
            if (known)
                continue;
            char *desc = nullptr;
            GetChanDesc(id.c_str(), &g, &desc);
            const std::string description = desc != nullptr ? desc : "";
            if (description.empty()) {
                if (!batchMode() &&
                    notify(FormatString(msg("TEXT_NO_DESCRIPTION"), id.c_str()), QEM_ICON_QUESTION,
                           QEM_BUTTONS_YESNO) != 0)
                    return 0;
            } else if (!batchMode()) {
                for (const auto &s : seen)
                    if (!s.second.empty() && strncmp(s.second.c_str(), description.c_str(), 31) == 0 &&
                        notify(FormatString(msg("TEXT_DESC_DUPLICATE"), id.c_str(), s.first.c_str()),
                               QEM_ICON_WARNING, QEM_BUTTONS_YESNO) != 0)
                        return 0;
            }
            seen.emplace_back(id, description);
        }
    }
    return 1;
}

void _TAPI_CDataModule::VerifyLoad() {
    int n = 1;
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next, ++n) {
        // The section name lives in this iteration's SectionName, so d->Section points at it only
        // while the checks run. Names follow list position, for example the third item gets
        // DataItem_3.
        const SectionName section = sectionName("DataItem_", n);
        d->Section = const_cast<char *>(section.c_str());
        // A bad connector is only logged here, and the ops' results are ignored, so every item is
        // checked.
        if (!ValidNetConnID(d, 1))
            logOrShowBadConn(d, false);
        findOp<int32_t (*)(_gendata *, HWND)>(genericOp("GENDATAVerify"))(d, nullptr);
        if (!d->OwnRate)
            findOp<int32_t (*)(_gendata *, HWND, int32_t)>(genericOp("GENDATASetRate"))(d, nullptr, 1);
        findOp<int32_t (*)(_gendata *, int32_t)>(dataOp(d, "ChkLoadX"))(d, CheckPCMStorage(d->NodeName));
        d->Section = nullptr;
    }
}
