// The identification type: the [IdenInfo] keys other than "Prefix" and "ObjectID",
// kept in file order and written back as they were read.
#include <stdio.h>

#include <new>

#include "idenpairs.h"
#include "qem_export.h"
#include "qem_iden.h"
#include "qemprofile.h"

namespace {

using Pairs = IdenPairs;

// Gives the pair list that Init stored in the record's Data, or null for a null record, so Load,
// Save and FilList answer 0 before touching any list.
Pairs *pairsOf(void *arg) {
    auto *rec = static_cast<_geniden *>(arg);
    return rec != nullptr ? static_cast<Pairs *>(rec->Data) : nullptr;
}

} // namespace

QEM_CAPI int32_t QEMIDENInit(void *arg) {
    auto *rec = static_cast<_geniden *>(arg);
    if (rec == nullptr)
        return 0;
    // With nothrow new, a failed allocation leaves Data null and the answer 0, and each later
    // entry point then fails through pairsOf.
    rec->Data = new (std::nothrow) Pairs();
    return rec->Data != nullptr ? 1 : 0;
}

QEM_CAPI int32_t QEMIDENLoad(void *arg, TQEMReadProfileState *profile) {
    Pairs *pairs = pairsOf(arg);
    if (pairs == nullptr)
        return 0;
    // Clearing first makes a second Load replace the pairs rather than append to them.
    pairs->clear();
    _strList *keys = nullptr, *values = nullptr;
    GetQEMProfileSection("IdenInfo", profile, &keys, &values);
    // Walks keys and values in step and stops at the end of the shorter list; "Prefix" and
    // "ObjectID" are skipped so they stay the setup's own.
    for (; keys != nullptr && values != nullptr; keys = keys->next, values = values->next)
        if (IdenOwnKey(keys->text))
            pairs->emplace_back(keys->text, values->text);
    return 1;
}

QEM_CAPI int32_t QEMIDENSave(void *arg, TQEMWriteProfileState *profile) {
    Pairs *pairs = pairsOf(arg);
    if (pairs == nullptr)
        return 0;
    for (const auto &[key, value] : *pairs)
        WriteQEMProfileString("IdenInfo", key.c_str(), value.c_str(), profile);
    return 1;
}

QEM_CAPI int32_t QEMIDENFilList(void *arg, FILE *stream) {
    Pairs *pairs = pairsOf(arg);
    if (pairs == nullptr || stream == nullptr)
        return 0;
    for (const auto &[key, value] : *pairs)
        fprintf(stream, "  %-18s = %s\n", key.c_str(), value.c_str());
    return 1;
}

QEM_CAPI int32_t QEMIDENDestroy(void *arg) {
    auto *rec = static_cast<_geniden *>(arg);
    if (rec == nullptr)
        return 0;
    // Data is set to null afterwards, so later calls through pairsOf answer 0, and a second
    // Destroy deletes a null pointer, which does nothing.
    delete static_cast<Pairs *>(rec->Data);
    rec->Data = nullptr;
    return 1;
}
