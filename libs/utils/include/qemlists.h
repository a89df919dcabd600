// Singly linked lists passed between the desktop libraries: owned string lists,
// borrowed pointer lists, device lists with a 256-channel mask and key/value lists.
// A list is the pointer to its first element (null when empty). Every list keeps
// insertion order, indexes count from 0, and texts compare exactly.
// Elements and texts are allocated with malloc so that any library may free them.
#pragma once

#include <stdint.h>

#include "qem_export.h"

struct _strList {
    char *text;
    _strList *next;
};

// Same layout as _strList; this is the type the libraries hand each other.
struct _tstrList {
    char *text;
    _tstrList *next;
};

struct _ptrList {
    void *data;
    _ptrList *next;
};

struct _devList {
    char *id;
    uint32_t mask[8];
    _devList *next;
};

struct _keyvalue {
    char *key;
    char *value;
};

// String lists (exported form, on _tstrList). Results of -1 / null mean "absent" or
// "out of memory"; nothing is changed then.
QEM_CAPI int StrListAdd(_strList **head, const char *text);
QEM_CAPI int TStrListAdd(_tstrList **head, const char *text);
QEM_CAPI _tstrList *StrListFind(_tstrList *head, const char *text);
QEM_CAPI int StrListPosition(_tstrList *head, const char *text);
QEM_CAPI char *StrListIndexed(_tstrList *head, int index);
QEM_CAPI int StrListReplace(_tstrList *head, int index, const char *text);
QEM_CAPI _tstrList *StrListDelete(_tstrList **head, const char *text);
QEM_CAPI _tstrList *StrListIdxDelete(_tstrList **head, int index);
QEM_CAPI void StrListDest(_strList **head);
QEM_CAPI void TStrListDest(_tstrList **head);

// Pointer lists: the list owns its elements, never the data (except on request).
QEM_CAPI int PtrListAdd(_ptrList **head, void *data);
QEM_CAPI void *PtrListIndexed(_ptrList *head, int index);
QEM_CAPI _ptrList *PtrListInsert(_ptrList **head, void *data, int index);
QEM_CAPI _ptrList *PtrListIdxDelete(_ptrList **head, int index, int freeData);
QEM_CAPI void PtrListDest(_ptrList **head);

// Device lists.
QEM_CAPI void DevListAdd(_devList **head, const char *devId, int maskWord, uint32_t maskValue);
QEM_CAPI _devList *DevListFind(_devList *head, const char *devId);
QEM_CAPI int DevListPosition(_devList *head, const char *devId);
QEM_CAPI char *DevListIndexed(_devList *head, int index, uint32_t mask[8]);
QEM_CAPI void DevListDest(_devList **head);

// Key/value lists: a _ptrList whose data are _keyvalue pairs owned by the list.
QEM_CAPI int KeyValueListAdd(_ptrList **head, const char *key, const char *value);
QEM_CAPI void KeyValueListCopy(_ptrList **newHead, _ptrList *source);
QEM_CAPI int KeyValueListCompare(_ptrList *first, _ptrList *second);
QEM_CAPI void KeyValueListDest(_ptrList **head);

#ifdef __cplusplus
// The _strList forms of the string list operations; both types share one layout.
inline int TStrListAdd(_strList **head, const char *text) {
    return StrListAdd(head, text);
}
inline int StrListAdd(_tstrList **head, const char *text) {
    return TStrListAdd(head, text);
}
inline _strList *StrListFind(_strList *head, const char *text) {
    return reinterpret_cast<_strList *>(StrListFind(reinterpret_cast<_tstrList *>(head), text));
}
inline int StrListPosition(_strList *head, const char *text) {
    return StrListPosition(reinterpret_cast<_tstrList *>(head), text);
}
inline char *StrListIndexed(_strList *head, int index) {
    return StrListIndexed(reinterpret_cast<_tstrList *>(head), index);
}
inline int StrListReplace(_strList *head, int index, const char *text) {
    return StrListReplace(reinterpret_cast<_tstrList *>(head), index, text);
}
inline _strList *StrListDelete(_strList **head, const char *text) {
    return reinterpret_cast<_strList *>(StrListDelete(reinterpret_cast<_tstrList **>(head), text));
}
inline _strList *StrListIdxDelete(_strList **head, int index) {
    return reinterpret_cast<_strList *>(StrListIdxDelete(reinterpret_cast<_tstrList **>(head), index));
}
inline void StrListDest(_tstrList **head) {
    TStrListDest(head);
}
#endif
