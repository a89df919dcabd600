// The computed channel list's listing, batch script lines, ordering and verifications.
#include <vector>

#include "main_internal.h"
#include "qemids.h"
#include "qemlookup.h"

using namespace qemmain;

namespace {

// Built again on each call from the shared computed channel type table, the item's type index and
// prefix, and the operation's name; findOp and callOp resolve it where it is used.
OpRef softOp(const _gensoft *s, const char *op) {
    return {SharedGlobal.SoftMods, SharedGlobal.NumSoftMods, s->TypeIdx, s->Prefix, op};
}

// Gives "" when the item has no IDs or no ID array, so callers can hand the result to strcmp or
// std::string without checking for null.
const char *firstId(const _gensoft *s) { return (s->NumIDs > 0 && s->IDs != nullptr) ? s->IDs[0] : ""; }

// For IDs {"T1","T2"} the label is "T1,.."; a single ID gives "T1" and no IDs give "".
std::string softLabel(const _gensoft *s) {
    std::string l = firstId(s);
    if (s->NumIDs > 1)
        l += ",..";
    return l;
}

bool prefixIs(const _gensoft *s, const char *p) { return s->Prefix != nullptr && strcmp(s->Prefix, p) == 0; }

// A null node matches no item, so the node-by-node passes below skip every item when handed one.
bool onNode(const _gensoft *s, const char *node) { return node != nullptr && strcmp(s->NodeName, node) == 0; }

// An input ID is accepted if it names either a hardware channel or another computed channel.
bool inputExists(const char *id) { return ChanIDExists(id, &SharedGlobal) || SoftIDExists(id, &SharedGlobal); }

// The computed channel types' operations, called through the types they are defined with.
using RefB4Def = int32_t (*)(_gensoft *, _ptrList *);
using VerifyFn = int32_t (*)(_gensoft *, HWND);
using SetRateFn = int32_t (*)(_gensoft *, HWND, int32_t);
using FileRefFn = int32_t (*)(_gensoft *, _tstrList **, int32_t *);

} // namespace

// Channels are numbered from 1 over the whole list, not per node. An out-of-range type index
// prints an empty type name. A null file writes nothing.
void _TAPI_CSoftModule::WrtListFile(FILE *f) {
    if (f == nullptr)
        return;
    const TSharedGlobal &g = SharedGlobal;
    fprintf(f, "*** Qem Computed Channel Section\n\n");
    fprintf(f, "  Number of Computed Channels = %d\n\n", static_cast<int>(g.NumSoft));
    int n = 1;
    for (_gensoft *s = g.SoftList; s != nullptr; s = s->Next, ++n) {
        const char *typeName = (s->TypeIdx >= 0 && s->TypeIdx < g.NumSoftMods) ? g.SoftMods[s->TypeIdx].name : "";
        fprintf(f, "  Channel #%d\n", n);
        fprintf(f, "    Channel Type    = %s\n", typeName);
        fprintf(f, "    Node Name       = %s\n", s->NodeName);
        fprintf(f, "    # of Outputs    = %d\n", s->NumIDs);
        fprintf(f, "    Channel ID(s)   =");
        writeWrappedIds(f, s->IDs, s->NumIDs, false);
        fprintf(f, "\n");
        char dt[64] = {};
        GetDataTypeString(dt, s->ChanDataType, 0);
        fprintf(f, "    Data Type       = %s\n", dt);
        fprintf(f, "    Description     = %s\n", s->Description);
        fprintf(f, "    Type            = %s\n", s->Type);
        fprintf(f, "    Units           = %s\n", s->Units);
        fprintf(f, "    # Input Chs     = %d\n", s->NumInputChs);
        fprintf(f, "    Input Chs       =");
        writeWrappedIds(f, s->InputChIDs, s->NumInputChs, true);
        fprintf(f, "\n");
        fprintf(f, "    Full Scale Min  = %g %s\n", static_cast<double>(s->FSMin), s->Units);
        fprintf(f, "    Full Scale Max  = %g %s\n", static_cast<double>(s->FSMax), s->Units);
        // A rate of exactly 0 is written as "?" rather than "0".
        if (s->SampleRate == 0.0f)
            fprintf(f, "    Sample Rate     = %s Hz\n", "?");
        else
            fprintf(f, "    Sample Rate     = %s Hz\n", FormatString("%g", static_cast<double>(s->SampleRate)).c_str());
        // The type's own FilList operation appends its fields after the common ones and before the
        // blank line that separates channels.
        findOp<int32_t (*)(_gensoft *, FILE *)>(softOp(s, "FilList"))(s, f);
        fprintf(f, "\n");
    }
}

// Only the open node's items with at least one ID are written. *counter is the next module slot
// and goes up once per written item. A refused item or a failed BatchKIV operation makes the
// result 0 but does not stop the remaining items.
int32_t _TAPI_CSoftModule::BatchKIVList(int32_t *counter) {
    TSharedGlobal &g = SharedGlobal;
    FILE *f = g.BatchFile;
    const char *node = openNodeName();
    if (f == nullptr || node == nullptr || counter == nullptr)
        return 0;
    int32_t result = 1;
    for (_gensoft *s = g.SoftList; s != nullptr; s = s->Next) {
        if (!onNode(s, node) || s->NumIDs < 1 || s->IDs == nullptr)
            continue;
        const char *id = s->IDs[0];
        // Every binding and text is checked before the first line: a refused item writes none.
        std::vector<std::pair<std::string, int>> owners;
        bool refused = false;
        // Stops at the first input with no owner; the pair pushed for it is never written, because
        // the item is refused.
        for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr && !refused; ++i) {
            std::string owner;
            int pos = 0;
            if (!profOnode(s->InputChIDs[i], &owner, &pos)) {
                batchRefused(id, FormatString(msg("TEXT_BATCH_NO_OWNER"), id, s->InputChIDs[i]));
                refused = true;
            }
            owners.emplace_back(owner, pos);
        }
        // Description is checked first, then Type, then Units, and only the first bad field is
        // named. The text is checked only when every binding resolved, so an item gets at most one
        // refusal.
        const char *bad = !quotable(s->Description) ? "Description"
                          : !quotable(s->Type)      ? "Type"
                          : !quotable(s->Units)     ? "Units"
                                                    : nullptr;
        if (!refused && bad != nullptr) {
            batchRefused(id, FormatString(msg("TEXT_BATCH_BAD_TEXT"), id, bad));
            refused = true;
        }
        if (refused) {
            result = 0;
            continue;
        }
        // The profile is named from the first ID: ID "T1" gives lines such as "PROF_set %ch_T1
        // NumIDs 1", since "%%" prints a single "%".
        const std::string p = std::string("ch_") + id;
        const char *P = p.c_str();
        fprintf(f, "\nSHL_rem *** Softmode ***\n");
        fprintf(f, "SHL_set %s (PROF_create)\n", P);
        fprintf(f, "PROF_set %%%s NumIDs %d\n", P, s->NumIDs);
        for (int32_t i = 0; i < s->NumIDs; ++i)
            fprintf(f, "PROF_set %%%s ID.%d %s\n", P, i, s->IDs[i]);
        fprintf(f, "PROF_set %%%s Description \"%s\"\n", P, s->Description);
        fprintf(f, "PROF_set %%%s Type \"%s\"\n", P, s->Type);
        fprintf(f, "PROF_set %%%s Units \"%s\"\n", P, s->Units);
        fprintf(f, "PROF_set %%%s SampleRate %g\n", P, static_cast<double>(s->SampleRate));
        fprintf(f, "PROF_set %%%s FSMin %g\n", P, static_cast<double>(s->FSMin));
        fprintf(f, "PROF_set %%%s FSMax %g\n", P, static_cast<double>(s->FSMax));
        fprintf(f, "PROF_set %%%s NumInputChs %d\n", P, s->NumInputChs);
        // Input i is bound to the owner's output slot from profOnode. Owner "A" at slot 2 gives
        // "inode.0 (PROF_get %ch_A onode.2)".
        for (size_t i = 0; i < owners.size(); ++i)
            fprintf(f, "PROF_set %%%s inode.%d (PROF_get %%ch_%s onode.%d)\n", P, static_cast<int>(i),
                    owners[i].first.c_str(), owners[i].second);
        fprintf(f, "PROF_set %%%s DataStorage %d\n", P, 0);
        // Type-specific lines go after the common ones and before the outputs. A failure marks the
        // result 0, but the item's remaining lines and its module registration are still written.
        if (!callOp(softOp(s, "BatchKIV"), s))
            result = 0;
        // Each output gets a new link, and only output 0 is given a data type line.
        for (int32_t i = 0; i < s->NumIDs; ++i) {
            fprintf(f, "PROF_set %%%s onode.%d (LINX_create)\n", P, i);
            if (i == 0)
                fprintf(f, "PROF_set %%%s odtype.%d %d\n", P, i, s->ChanDataType);
        }
        // With *counter at 3 this writes Mod3Init and Mod3Profile, and the next item uses slot 4.
        fprintf(f, "PROF_set %%engine.0 Mod%dInit (MODULE_address %s)\n", *counter, s->Prefix);
        fprintf(f, "PROF_set %%engine.0 Mod%dProfile %%%s\n", *counter, P);
        ++*counter;
    }
    return result;
}

// An item waits while its type's RefB4Def operation, given the items placed so far, returns
// nonzero. Repeated passes place waiting items until none are left or a pass places none. Example:
// for A, B, C where A waits on C, the first pass places B and C and the second places A. The list
// becomes B, C, A with *reordered set to 1. A null head returns 1 with *reordered at 0.
int32_t _TAPI_CSoftModule::OrderSoftList(_gensoft **head, int32_t *reordered, int32_t mode) {
    int32_t dummy = 0;
    if (reordered == nullptr)
        reordered = &dummy;
    *reordered = 0;
    if (head == nullptr)
        return 1;
    _ptrList *placed = nullptr;
    // The placed list grows at its end, which is kept: a long list is not walked again
    // for every channel placed. Each channel is placed at most once, so its entries are
    // taken from one block with room for all (the check runs on every load, node by node).
    size_t count = 0;
    for (_gensoft *s = *head; s != nullptr; s = s->Next)
        ++count;
    auto *const block = static_cast<_ptrList *>(calloc(count, sizeof(_ptrList)));
    size_t used = 0;
    _ptrList **placedEnd = &placed;
    // Appends in constant time through placedEnd, which always points at the last entry's next
    // field. Checking used against count keeps writes inside the block.
    auto place = [&placedEnd, block, &used, count](_gensoft *s) {
        if (block == nullptr || used >= count)
            return;
        _ptrList *const e = &block[used++];
        e->data = s;
        *placedEnd = e;
        placedEnd = &e->next;
    };
    std::vector<_gensoft *> placedOrder;
    placedOrder.reserve(count);
    std::vector<_gensoft *> waiting;
    auto refB4Def = [](_gensoft *s, _ptrList *list) { return findOp<RefB4Def>(softOp(s, "RefB4Def"))(s, list); };
    for (_gensoft *s = *head; s != nullptr; s = s->Next) {
        if (refB4Def(s, placed)) {
            waiting.push_back(s);
        } else {
            place(s);
            placedOrder.push_back(s);
        }
    }
    int32_t result = 1;
    // Within a pass, an item placed earlier is already visible to RefB4Def for the items after it.
    while (!waiting.empty()) {
        const size_t before = waiting.size();
        std::vector<_gensoft *> still;
        for (_gensoft *s : waiting) {
            if (refB4Def(s, placed)) {
                still.push_back(s);
            } else {
                place(s);
                placedOrder.push_back(s);
            }
        }
        waiting.swap(still);
        // A pass that placed nothing cannot be followed by one that does, so the remaining items
        // are reported and the loop ends with result 0.
        if (waiting.size() == before) {
            std::string names;
            for (_gensoft *s : waiting) {
                // The name list is cut once it reaches 48 characters. With 10-character IDs, four
                // names make 46 characters, so a fifth is added (58) and ", ..." then ends the
                // list.
                if (names.size() >= 48) {
                    names += ", ...";
                    break;
                }
                if (!names.empty())
                    names += ", ";
                names += firstId(s);
            }
            const std::string text =
                FormatString(msg("TEXT_COMPUTEDCHAN_INPUT_REF"), static_cast<int>(waiting.size()), names.c_str());
            // Shown in command-line batch mode too: the setup cannot run as it stands.
            notify(text, QEM_ICON_ERROR, QEM_BUTTONS_OK);
            // Only mode 0 also writes the text to the log; other modes just notify.
            if (mode == 0)
                logEntry(QEM_LOG_WARNING2, text, nullptr, nullptr);
            result = 0;
            break;
        }
        *reordered = 1;
    }
    // Placed items come first in placement order, followed by any stalled ones in waiting order,
    // so no item is dropped. The last item's Next is null. If the very first loop pass stalls,
    // *reordered stays 0 and the list is not relinked.
    if (*reordered) {
        std::vector<_gensoft *> order = placedOrder;
        order.insert(order.end(), waiting.begin(), waiting.end());
        for (size_t i = 0; i < order.size(); ++i)
            order[i]->Next = i + 1 < order.size() ? order[i + 1] : nullptr;
        *head = order.empty() ? nullptr : order[0];
    }
    // The placed list's entries live in this block, so that list is invalid from here on.
    free(block);
    return result;
}

// Stops at the first input of the node's items that names neither kind of channel. It warns with
// the item's label and that ID, then returns 0.
int32_t _TAPI_CSoftModule::VerifyList_1(const char *nodeName) {
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next) {
        if (!onNode(s, nodeName))
            continue;
        for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i) {
            if (!inputExists(s->InputChIDs[i])) {
                notify(FormatString(msg("TEXT_BADSOFTINPID"), softLabel(s).c_str(), s->InputChIDs[i]), QEM_ICON_WARNING,
                       QEM_BUTTONS_OK);
                return 0;
            }
        }
    }
    return 1;
}

// For each item on the node, in order: its prefix is recorded once, then Verify runs, then the
// prefix-specific collection, then SetRate with 1. The first failure returns 0 and leaves later
// items unchecked. The three counters start at 0 on each call and add up across the items of that
// call.
int32_t _TAPI_CSoftModule::VerifyList_2(const char *nodeName, _tstrList **prefixes, _tstrList **fluids,
                                        _tstrList **flows, _tstrList **stateMaps, int32_t *triggers) {
    int32_t fluidCount = 0, flowCount = 0, mapCount = 0;
    const HWND owner = QEM_OWNER_DEFAULT;
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next) {
        if (!onNode(s, nodeName))
            continue;
        addUnique(prefixes, s->Prefix);
        if (!findOp<VerifyFn>(softOp(s, "Verify"))(s, owner))
            return 0;
        if (prefixIs(s, "STATEMAP")) {
            if (!findOp<FileRefFn>(softOp(s, "FileRef"))(s, stateMaps, &mapCount))
                return 0;
        } else if (prefixIs(s, "CATVFLOW")) {
            // FileRef fills the flows list and FileRef2 the fluids list, each with its own
            // counter.
            if (!findOp<FileRefFn>(softOp(s, "FileRef"))(s, flows, &flowCount))
                return 0;
            if (!findOp<FileRefFn>(softOp(s, "FileRef2"))(s, fluids, &fluidCount))
                return 0;
        } else if (prefixIs(s, "TRIG_INT")) {
            if (!findOp<int32_t (*)(_gensoft *, int32_t *)>(softOp(s, "UserTrig"))(s, triggers))
                return 0;
        }
        if (!findOp<SetRateFn>(softOp(s, "SetRate"))(s, owner, 1))
            return 0;
    }
    return 1;
}

// Warnings are logged rather than stopping the check. n counts every item, including other nodes',
// so the third item's section is built from "SoftItem_" and 3.
void _TAPI_CSoftModule::VerifyLoad_1(const char *nodeName) {
    int n = 1;
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next, ++n) {
        // Called once per node: only the node's own items need their section named.
        if (!onNode(s, nodeName)) {
            s->Section = nullptr;
            continue;
        }
        const SectionName section = sectionName("SoftItem_", n);
        // Section points into the local SectionName, whose storage ends with this iteration. It is
        // cleared again before then so it is never left pointing at that storage.
        s->Section = const_cast<char *>(section.c_str());
        for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i)
            if (!inputExists(s->InputChIDs[i]))
                logEntry(QEM_LOG_WARNING2,
                         FormatString(msg("TEXT_BADSOFTINPID"), softLabel(s).c_str(), s->InputChIDs[i]), nullptr,
                         nullptr);
        s->Section = nullptr;
    }
}

// Verify and SetRate run with a null window and their results are ignored, so every item on the
// node is processed even when one fails.
void _TAPI_CSoftModule::VerifyLoad_2(const char *nodeName) {
    int n = 1;
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next, ++n) {
        if (!onNode(s, nodeName)) {
            s->Section = nullptr;
            continue;
        }
        const SectionName section = sectionName("SoftItem_", n);
        s->Section = const_cast<char *>(section.c_str());
        findOp<VerifyFn>(softOp(s, "Verify"))(s, nullptr);
        findOp<SetRateFn>(softOp(s, "SetRate"))(s, nullptr, 1);
        s->Section = nullptr;
    }
}
