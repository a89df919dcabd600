// Item ID lookups and channel properties over the arrays of the list upkeep.
#include "qemlookup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glbindex.h"
#include "msgtable.h"
#include "qemids.h"

namespace {

// Null never matches, not even another null, so a null ID or name finds nothing in any of the
// scans below.
bool same(const char *a, const char *b) {
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Position of the ID in an item's ID list, or -1.
int idPosition(int32_t numIds, char **ids, const char *id) {
    // Entries 0 to numIds - 1 are checked in order and the first equal one wins; a null entry
    // never matches.
    if (ids == nullptr)
        return -1;
    for (int32_t k = 0; k < numIds; ++k)
        if (same(ids[k], id))
            return k;
    return -1;
}

// A channel as the lookups see it: a transducer channel, or output `out` of a computed
// channel.
struct ChanRef {
    // After a successful findChan exactly one of chan and soft is set; when both are null no
    // channel was found, and operator bool reports false.
    _genchan *chan = nullptr;
    _gensoft *soft = nullptr;
    // Position of the looked-up ID in the item's ID list: 0 when it is the item's first ID, and
    // still 0 when nothing was found.
    int out = 0;

    explicit operator bool() const { return chan != nullptr || soft != nullptr; }

    // The second and later outputs of a channel with per-output properties read them
    // from their own record at the head of the parameter block.
    const OutputProps *props() const {
        // Output 0, a channel without MultiOutProps, or a null parameter block all give null, and
        // the computed channel's own fields are used instead. Output 2 reads record 1, because the
        // records start with output 1 at index 0.
        if (soft == nullptr || !soft->MultiOutProps || out < 1 || soft->Parms == nullptr)
            return nullptr;
        return static_cast<const OutputProps *>(soft->Parms) + (out - 1);
    }
};

// A transducer channel always answers from its own Units; a computed channel answers from its
// output record when props() finds one.
char *unitsOf(const ChanRef &r) {
    if (r.chan)
        return r.chan->Units;
    const OutputProps *p = r.props();
    return p ? const_cast<char *>(p->Units) : r.soft->Units;
}

// The first item of the arrays that has the ID. Kept out of the indexed lookups, which
// answer almost every call during a load without it.
template <class T>
[[gnu::noinline]] int scanIds(const char *id, int32_t count, T **items, char **firstId, int *outputIdx) {
    // Linear and first-hit, so when two items carry the same ID the lower index wins. Every
    // items[i] below count is dereferenced, so none of them may be null.
    for (int32_t i = 0; i < count; ++i) {
        const int k = idPosition(items[i]->NumIDs, items[i]->IDs, id);
        if (k < 0)
            continue;
        if (firstId)
            *firstId = items[i]->IDs[0];
        if (outputIdx)
            *outputIdx = k;
        return i;
    }
    return -1;
}

template <glbindex::Kind K, class T>
int indexOf(const TSharedGlobal *g, glbindex::Key &key, int32_t count, T **items, char **firstId, int *outputIdx) {
    // A null ID or a null array gives -1 before the index is consulted.
    const char *const id = key.id();
    if (id == nullptr || items == nullptr)
        return -1;
    // at and pos are read only after find reports a hit.
    int32_t at = -1, pos = 0;
    // find answers 0 for an ID it knows is absent and 1 with at and pos filled in; any other
    // answer sends the call on to the linear scan.
    switch (glbindex::find<K>(g, key, &at, &pos)) {
    case 0:
        return -1;
    case 1:
        // firstId gets the item's first ID, whichever of its IDs matched.
        if (firstId)
            *firstId = items[at]->IDs[0];
        if (outputIdx)
            *outputIdx = pos;
        return at;
    default:
        return scanIds(id, count, items, firstId, outputIdx);
    }
}

int chanIndex(const TSharedGlobal *g, glbindex::Key &key, char **firstId, int *outputIdx) {
    return indexOf<glbindex::kChans>(g, key, g->NumChan, g->ChanItems, firstId, outputIdx);
}

int softIndex(const TSharedGlobal *g, glbindex::Key &key, char **firstId, int *outputIdx) {
    return indexOf<glbindex::kSofts>(g, key, g->NumSoft, g->SoftItems, firstId, outputIdx);
}

ChanRef findChan(const char *id, const TSharedGlobal *g) {
    ChanRef r;
    // A null global returns the empty reference, which tests false.
    if (g == nullptr)
        return r;
    // One key for both lists: an ID that is no transducer channel's is hashed once.
    glbindex::Key key(id);
    // r.out is written only on a hit, so a miss in ChanItems leaves it 0 for the second lookup.
    int i = chanIndex(g, key, nullptr, &r.out);
    if (i >= 0) {
        r.chan = g->ChanItems[i];
        return r;
    }
    // Computed channels are searched only when no transducer channel has the ID, so an ID that
    // both carry resolves to the transducer channel.
    i = softIndex(g, key, nullptr, &r.out);
    if (i >= 0)
        r.soft = g->SoftItems[i];
    return r;
}

// Hands out one property of the channel with that ID: 1, or 0 when there is no such
// channel or nowhere to put the value.
template <class T, class Read>
int chanProperty(const char *id, TSharedGlobal *global, T *out, Read read) {
    // The value is read only after both the channel and out have been checked, so a failed call
    // leaves *out untouched.
    const ChanRef r = findChan(id, global);
    if (!r || out == nullptr)
        return 0;
    *out = read(r);
    return 1;
}

// Returns the first position whose text equals text; a null text or a null array gives -1.
int textIndex(const char *text, int32_t count, char **texts) {
    if (text == nullptr || texts == nullptr)
        return -1;
    for (int32_t i = 0; i < count; ++i)
        if (same(texts[i], text))
            return i;
    return -1;
}

} // namespace

// A null global gives -1; otherwise the first of the NumNodes names that equals nodeName wins.
QEM_CAPI int GetNetNodeIDIdx(const char *nodeName, TSharedGlobal *global) {
    return global ? textIndex(nodeName, global->NumNodes, global->NodeNames) : -1;
}

// The first board whose node name and board ID both match; a null string on either side matches
// nothing.
QEM_CAPI int GetNetHardIDIdx(const char *nodeName, const char *boardId, TSharedGlobal *global) {
    if (global == nullptr || global->HardItems == nullptr)
        return -1;
    for (int32_t i = 0; i < static_cast<int32_t>(global->NumHard); ++i) {
        const _genhard *b = global->HardItems[i];
        if (same(b->NodeName, nodeName) && same(b->BoardID, boardId))
            return i;
    }
    return -1;
}

// Works like GetNetHardIDIdx, but the serial number and the prefix must match along with the node
// name.
QEM_CAPI int GetNetHardSNIdx(const char *nodeName, const char *serialNum, const char *prefix, TSharedGlobal *global) {
    if (global == nullptr || global->HardItems == nullptr)
        return -1;
    for (int32_t i = 0; i < static_cast<int32_t>(global->NumHard); ++i) {
        const _genhard *b = global->HardItems[i];
        if (same(b->NodeName, nodeName) && same(b->SerialNum, serialNum) && same(b->Prefix, prefix))
            return i;
    }
    return -1;
}

// Searches transducer channels only. For an ID found at item i, firstId gets that item's first ID
// and outputIdx the ID's position in the item's list; on a miss both are left as they were.
QEM_CAPI int GetChanIDInfo(const char *id, TSharedGlobal *global, char **firstId, int *outputIdx) {
    if (global == nullptr)
        return -1;
    glbindex::Key key(id);
    return chanIndex(global, key, firstId, outputIdx);
}

QEM_CAPI int GetChanIDIdx(const char *id, TSharedGlobal *global) {
    return GetChanIDInfo(id, global, nullptr, nullptr);
}

// The same lookup, run over computed channels.
QEM_CAPI int GetSoftIDInfo(const char *id, TSharedGlobal *global, char **firstId, int *outputIdx) {
    if (global == nullptr)
        return -1;
    glbindex::Key key(id);
    return softIndex(global, key, firstId, outputIdx);
}

QEM_CAPI int GetSoftIDIdx(const char *id, TSharedGlobal *global) {
    return GetSoftIDInfo(id, global, nullptr, nullptr);
}

QEM_CAPI int GetDataIDIdx(const char *id, TSharedGlobal *global) {
    if (global == nullptr)
        return -1;
    int32_t at = -1, pos = 0;
    // Without a DataIDs array the call goes straight to textIndex, which returns -1 for a null
    // array.
    if (global->DataIDs != nullptr) {
        glbindex::Key key(id);
        const int known = glbindex::find<glbindex::kDatas>(global, key, &at, &pos);
        // A negative answer means the index cannot decide, and the linear scan below runs; zero
        // means the ID is absent, and a positive answer returns the position at.
        if (known >= 0)
            return known ? at : -1;
    }
    return textIndex(id, global->NumData, global->DataIDs);
}

// Searches transducer channels first, then computed ones, with the same key. The result alone does
// not say which array the index belongs to: index 3 may be ChanItems[3] or SoftItems[3].
QEM_CAPI int GetProfOnode(const char *id, TSharedGlobal *global, char **firstId, int *outputIdx) {
    if (global == nullptr)
        return -1;
    glbindex::Key key(id);
    const int i = chanIndex(global, key, firstId, outputIdx);
    return i != -1 ? i : softIndex(global, key, firstId, outputIdx);
}

QEM_CAPI int ChanIDExists(const char *id, TSharedGlobal *global) {
    return GetChanIDIdx(id, global) != -1 ? 1 : 0;
}

QEM_CAPI int SoftIDExists(const char *id, TSharedGlobal *global) {
    return GetSoftIDIdx(id, global) != -1 ? 1 : 0;
}

QEM_CAPI int DataIDExists(const char *id, TSharedGlobal *global) {
    return GetDataIDIdx(id, global) != -1 ? 1 : 0;
}

// A null global makes GetNetHardIDIdx return -1, so HardItems is read only after a match.
QEM_CAPI char *GetNetHardBoardSN(const char *nodeName, const char *boardId, TSharedGlobal *global) {
    const int i = GetNetHardIDIdx(nodeName, boardId, global);
    return i < 0 ? nullptr : global->HardItems[i]->SerialNum;
}

// Per-output records are not consulted here, so every output of a computed channel reports the
// channel's own SampleRate.
QEM_CAPI int GetChanSampRate(const char *id, TSharedGlobal *global, float *rate) {
    return chanProperty(id, global, rate,
                        [](const ChanRef &r) { return r.chan ? r.chan->SampleRate : r.soft->SampleRate; });
}

QEM_CAPI int GetChanUnits(const char *id, TSharedGlobal *global, char **units) {
    return chanProperty(id, global, units, [](const ChanRef &r) { return unitsOf(r); });
}

QEM_CAPI int GetChanDesc(const char *id, TSharedGlobal *global, char **description) {
    return chanProperty(id, global, description, [](const ChanRef &r) {
        const OutputProps *p = r.props();
        return r.chan ? r.chan->Description : p ? const_cast<char *>(p->Description) : r.soft->Description;
    });
}

QEM_CAPI int GetChanMeasType(const char *id, TSharedGlobal *global, char **measType) {
    return chanProperty(id, global, measType, [](const ChanRef &r) {
        const OutputProps *p = r.props();
        return r.chan ? r.chan->Type : p ? const_cast<char *>(p->Type) : r.soft->Type;
    });
}

// Both limits come from the same source: the transducer channel, the output record, or the
// computed channel's own fields. If either pointer is null, the call returns 0 and writes nothing.
QEM_CAPI int GetChanFS(const char *id, TSharedGlobal *global, float *fsMin, float *fsMax) {
    const ChanRef r = findChan(id, global);
    if (!r || fsMin == nullptr || fsMax == nullptr)
        return 0;
    const OutputProps *p = r.props();
    *fsMin = r.chan ? r.chan->FSMin : p ? p->FSMin : r.soft->FSMin;
    *fsMax = r.chan ? r.chan->FSMax : p ? p->FSMax : r.soft->FSMax;
    return 1;
}

QEM_CAPI int GetChanDataType(const char *id, TSharedGlobal *global, int32_t *dataType) {
    return chanProperty(id, global, dataType, [](const ChanRef &r) {
        const OutputProps *p = r.props();
        return r.chan ? r.chan->ChanDataType : p ? p->ChanDataType : r.soft->ChanDataType;
    });
}

QEM_CAPI int GetChanIsLogical(const char *id, TSharedGlobal *global, int32_t *isLogical) {
    return chanProperty(id, global, isLogical,
                        [](const ChanRef &r) { return r.chan ? r.chan->IsLogical : r.soft->IsLogical; });
}

QEM_CAPI int GetChanIsBitmap(const char *id, TSharedGlobal *global, int32_t *isBitmap) {
    return chanProperty(id, global, isBitmap,
                        [](const ChanRef &r) { return r.chan ? r.chan->IsBitmap : r.soft->IsBitmap; });
}

QEM_CAPI int GetChanIsMessage(const char *id, TSharedGlobal *global, int32_t *isMessage) {
    return chanProperty(id, global, isMessage,
                        [](const ChanRef &r) { return r.chan ? r.chan->IsMessage : r.soft->IsMessage; });
}

QEM_CAPI int GetChanHasValidFlags(const char *id, TSharedGlobal *global, int32_t *hasValidFlags) {
    return chanProperty(id, global, hasValidFlags,
                        [](const ChanRef &r) { return r.chan ? r.chan->HasValidFlags : r.soft->HasValidFlags; });
}

QEM_CAPI int GetChanNetNode(const char *id, TSharedGlobal *global, char **nodeName) {
    return chanProperty(id, global, nodeName,
                        [](const ChanRef &r) { return r.chan ? r.chan->NodeName : r.soft->NodeName; });
}

// Of the four values, only dataType reads a per-output record; the logical, message and node
// values come from the channel itself. All four pointers are required, or nothing is written.
QEM_CAPI int GetChanInputProps(const char *id, TSharedGlobal *global, int32_t *isLogical, int32_t *isMessage,
                               char **nodeName, int32_t *dataType) {
    const ChanRef r = findChan(id, global);
    if (!r || isLogical == nullptr || isMessage == nullptr || nodeName == nullptr || dataType == nullptr)
        return 0;
    const OutputProps *p = r.props();
    *isLogical = r.chan ? r.chan->IsLogical : r.soft->IsLogical;
    *isMessage = r.chan ? r.chan->IsMessage : r.soft->IsMessage;
    *nodeName = r.chan ? r.chan->NodeName : r.soft->NodeName;
    *dataType = r.chan ? r.chan->ChanDataType : p ? p->ChanDataType : r.soft->ChanDataType;
    return 1;
}

// An empty or null list gives 0, as does any ID findChan cannot place, which with a null global is
// every ID.
QEM_CAPI int AllIDsExist(int count, char **ids, TSharedGlobal *global) {
    if (count <= 0 || ids == nullptr)
        return 0;
    for (int i = 0; i < count; ++i)
        if (!findChan(ids[i], global))
            return 0;
    return 1;
}

// IDs with no channel are skipped. The first rate found is the reference, and every later rate
// must pass FloatsEqual against it with 1e-6f. If no channel is found at all, the call still
// returns 1 and hands out 0.0.
QEM_CAPI int SameSampleRates(int count, char **ids, TSharedGlobal *global, float *rate) {
    bool known = false;
    float reference = 0.0f;
    for (int i = 0; i < count && ids != nullptr; ++i) {
        const ChanRef r = findChan(ids[i], global);
        if (!r)
            continue;
        float later = r.chan ? r.chan->SampleRate : r.soft->SampleRate;
        if (!known) {
            reference = later;
            known = true;
        } else if (!FloatsEqual(&later, &reference, 1e-6f)) {
            return 0;
        }
    }
    if (rate)
        *rate = reference;
    return 1;
}

QEM_CAPI int SampleRatesMatch(float first, float second) {
    return FloatsEqual(&first, &second, 1e-6f);
}

// dest is written only when every ID is found and all units are equal; an unknown ID or a second,
// different units string ends the call with dest unchanged. The copy is cut to QEM_UNITS_SIZE
// bytes including the terminator, so dest must hold that many.
QEM_CAPI void UniformUnitsStr(int count, char **ids, TSharedGlobal *global, char *dest) {
    if (count <= 0 || ids == nullptr || dest == nullptr)
        return;
    const char *units = nullptr;
    for (int i = 0; i < count; ++i) {
        const ChanRef r = findChan(ids[i], global);
        if (!r)
            return;
        const char *u = unitsOf(r);
        if (units == nullptr)
            units = u;
        else if (strcmp(units, u) != 0)
            return;
    }
    snprintf(dest, QEM_UNITS_SIZE, "%s", units);
}

// An empty list returns 1 and writes an empty string, while a null entry returns 0. Units are
// compared exactly, case included.
QEM_CAPI int SameGrpChanUnits(_ptrList *channels, char *dest) {
    const char *units = "";
    bool first = true;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        const auto *c = static_cast<const _genchan *>(p->data);
        if (c == nullptr)
            return 0;
        if (first) {
            units = c->Units;
            first = false;
        } else if (strcmp(units, c->Units) != 0) {
            return 0;
        }
    }
    if (dest)
        snprintf(dest, QEM_UNITS_SIZE, "%s", units);
    return 1;
}

// Every channel needs a transducer record whose step stepIdx has Mode 0 and the same EngValue as
// the first channel's. Values are compared exactly, with no tolerance, so 1.0 and 1.001 count as
// different here.
QEM_CAPI int SameGrpChanEngCal(_ptrList *channels, int stepIdx, float *value) {
    // With no channel there is no common value to hand out.
    if (channels == nullptr || stepIdx < 0 || stepIdx > 1)
        return 0;
    float common = 0.0f;
    bool first = true;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        const auto *c = static_cast<const _genchan *>(p->data);
        if (c == nullptr || c->XdcrRec == nullptr)
            return 0;
        const _calstep &step = static_cast<const _genxdcr *>(c->XdcrRec)->Step[stepIdx];
        if (step.Mode != 0)
            return 0;
        if (first) {
            common = step.EngValue;
            first = false;
        } else if (!(step.EngValue == common)) {
            return 0;
        }
    }
    if (value)
        *value = common;
    return 1;
}

// Null entries are skipped, and the first channel's node is the reference. The user is notified
// only at the first mismatch and only when show is nonzero, then 0 comes back; an empty list
// returns 1.
QEM_CAPI int AllChansOnSameNode(HWND owner, _ptrList *channels, int show) {
    const char *node = nullptr;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        const auto *c = static_cast<const _genchan *>(p->data);
        if (c == nullptr)
            continue;
        if (node == nullptr) {
            node = c->NodeName;
        } else if (strcmp(node, c->NodeName) != 0) {
            if (show)
                UserNotify(owner, _get_string_entry("TEXT_CHANMODE_MIX_NODES"), _get_string_entry("TEXT_CAP_QEM"),
                           QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK));
            return 0;
        }
    }
    return 1;
}

// Each output is written whenever its pointer is given, so a miss sets *node to null and *index to
// -1 rather than leaving old values.
QEM_CAPI void SetupNetNodeByName(TSharedGlobal *global, const char *nodeName, _netnode **node, int *index) {
    _netnode *found = nullptr;
    int at = -1;
    if (global != nullptr && nodeName != nullptr) {
        int i = 0;
        for (_netnode *n = global->NodeList; n != nullptr; n = n->Next, ++i) {
            if (strcmp(n->NodeName, nodeName) == 0) {
                found = n;
                at = i;
                break;
            }
        }
    }
    if (node)
        *node = found;
    if (index)
        *index = at;
}

// Reads up to two characters after the first dot as a base-10 number: "123.45" gives 45 and
// "123.4x" gives 4, since strtol stops at the x. No dot, or no digit right after it as in "123.x",
// gives 0.
QEM_CAPI int GetBoardModelFromSN(const char *serialNum) {
    if (serialNum == nullptr)
        return 0;
    // The copy keeps at most QEM_SERIAL_SIZE - 1 characters, so a dot beyond that point is not
    // found.
    char sn[QEM_SERIAL_SIZE];
    snprintf(sn, sizeof sn, "%s", serialNum); // a serial number holds at most 15 characters
    const char *dot = strchr(sn, '.');
    if (dot == nullptr)
        return 0;
    // Three zeroed bytes hold the two characters strnlen allows and leave a terminator after them.
    char digits[3] = {};
    memcpy(digits, dot + 1, strnlen(dot + 1, 2));
    char *end = nullptr;
    const long model = strtol(digits, &end, 10);
    // end equal to digits means strtol read no digit at all.
    return end == digits ? 0 : static_cast<int>(model);
}
