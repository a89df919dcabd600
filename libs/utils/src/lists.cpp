// Linked lists shared by the desktop libraries.
#include "qemlists.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Both string list types share one layout; the work is done once, on _tstrList.
_tstrList **as_t(_strList **head) {
    return reinterpret_cast<_tstrList **>(head);
}

// Walks a pointer to the link rather than to the element, so an empty list, where the head itself
// is the null link, needs no separate case. Returns the new element's zero-based position: on a
// two-element list it stops at the second element's next link and returns 2.
template <typename T>
int append(T **head, T *elem) {
    int index = 0;
    T **link = head;
    while (*link) {
        link = &(*link)->next;
        ++index;
    }
    *link = elem;
    return index;
}

template <typename T>
T *at(T *head, int index) {
    if (index < 0)
        return nullptr;
    while (head && index-- > 0)
        head = head->next;
    return head;
}

// The link that points at element `index`, or null when there is no such element.
template <typename T>
T **link_at(T **head, int index) {
    if (index < 0)
        return nullptr;
    T **link = head;
    while (*link && index-- > 0)
        link = &(*link)->next;
    // Also null when index equals the length, so callers that delete through the returned link
    // never receive the trailing null link.
    return *link ? link : nullptr;
}

// The first element whose name (as `name` reads it) is text, with its position in *pos;
// null and -1 when there is none.
template <typename T, typename Name>
T *find_named(T *head, const char *text, Name name, int *pos) {
    // Names are compared exactly with strcmp; elements whose name is null are passed over, and a
    // null text matches nothing, leaving *pos at -1.
    int i = 0;
    if (text) {
        for (; head; head = head->next, ++i) {
            const char *n = name(head);
            if (n && strcmp(n, text) == 0) {
                *pos = i;
                return head;
            }
        }
    }
    *pos = -1;
    return nullptr;
}

// Frees every element after `fields` has freed what the element owns, and empties the list.
template <typename T, typename Fields>
void destroy(T **head, Fields fields) {
    if (!head)
        return;
    T *e = *head;
    while (e) {
        // The next pointer is read before e is freed, because e->next cannot be read after the
        // free.
        T *next = e->next;
        fields(e);
        free(e);
        e = next;
    }
    *head = nullptr;
}

const char *text_of(const _tstrList *e) {
    return e->text;
}

const char *id_of(const _devList *e) {
    return e->id;
}

// Frees both strings and then the pair; either string may be null, since free does nothing with a
// null pointer.
void free_pair(_keyvalue *kv) {
    if (!kv)
        return;
    free(kv->key);
    free(kv->value);
    free(kv);
}

}  // namespace

QEM_CAPI int TStrListAdd(_tstrList **head, const char *text) {
    if (!head || !text)
        return -1;
    // The element and the copy are both allocated before either is checked; if one fails, both are
    // freed (free ignores null) and -1 comes back with the list unchanged.
    auto *e = static_cast<_tstrList *>(calloc(1, sizeof(_tstrList)));
    char *copy = strdup(text);
    if (!e || !copy) {
        free(e);
        free(copy);
        return -1;
    }
    e->text = copy;
    // From here the list owns the copy; the caller's text is not kept.
    return append(head, e);
}

QEM_CAPI int StrListAdd(_strList **head, const char *text) {
    return TStrListAdd(as_t(head), text);
}

QEM_CAPI _tstrList *StrListFind(_tstrList *head, const char *text) {
    int pos;
    return find_named(head, text, text_of, &pos);
}

QEM_CAPI int StrListPosition(_tstrList *head, const char *text) {
    int pos;
    find_named(head, text, text_of, &pos);
    return pos;
}

QEM_CAPI char *StrListIndexed(_tstrList *head, int index) {
    _tstrList *e = at(head, index);
    return e ? e->text : nullptr;
}

QEM_CAPI int StrListReplace(_tstrList *head, int index, const char *text) {
    _tstrList *e = at(head, index);
    if (!e || !text)
        return 0;
    // The copy is made before the old text is freed, so a failed strdup returns 0 and leaves the
    // element as it was.
    char *copy = strdup(text);
    if (!copy)
        return 0;
    free(e->text);
    e->text = copy;
    return 1;
}

QEM_CAPI _tstrList *StrListDelete(_tstrList **head, const char *text) {
    if (!head || !text)
        return nullptr;
    // Only the first element with equal text is removed. The return value is the element that
    // followed it, which is null both when the last element was removed and when nothing matched.
    for (_tstrList **link = head; *link; link = &(*link)->next) {
        _tstrList *e = *link;
        if (e->text && strcmp(e->text, text) == 0) {
            *link = e->next;
            free(e->text);
            free(e);
            return *link;
        }
    }
    return nullptr;
}

QEM_CAPI _tstrList *StrListIdxDelete(_tstrList **head, int index) {
    if (!head)
        return nullptr;
    // Null for a negative index or one at or past the length, and the list is left untouched.
    _tstrList **link = link_at(head, index);
    if (!link)
        return nullptr;
    _tstrList *e = *link;
    *link = e->next;
    free(e->text);
    free(e);
    return *link;
}

QEM_CAPI void TStrListDest(_tstrList **head) {
    // Frees each element's text and then the element itself; afterwards the head is null.
    destroy(head, [](_tstrList *e) { free(e->text); });
}

QEM_CAPI void StrListDest(_strList **head) {
    TStrListDest(as_t(head));
}

// ---- pointer lists ----

QEM_CAPI int PtrListAdd(_ptrList **head, void *data) {
    if (!head)
        return -1;
    auto *e = static_cast<_ptrList *>(calloc(1, sizeof(_ptrList)));
    if (!e)
        return -1;
    // Only the pointer is stored: PtrListDest never frees the data, and PtrListIdxDelete frees it
    // only when asked to.
    e->data = data;
    return append(head, e);
}

QEM_CAPI void *PtrListIndexed(_ptrList *head, int index) {
    _ptrList *e = at(head, index);
    return e ? e->data : nullptr;
}

// An index of 0 or below puts the element first, and an index past the end appends it: index 5 on
// a three-element list leaves it at position 3. Returns the new element, not its position.
QEM_CAPI _ptrList *PtrListInsert(_ptrList **head, void *data, int index) {
    if (!head)
        return nullptr;
    auto *e = static_cast<_ptrList *>(calloc(1, sizeof(_ptrList)));
    if (!e)
        return nullptr;
    e->data = data;
    _ptrList **link = head;
    // Stop at the requested slot or at the end, whichever comes first.
    for (int i = 0; i < index && *link; ++i)
        link = &(*link)->next;
    e->next = *link;
    *link = e;
    return e;
}

QEM_CAPI _ptrList *PtrListIdxDelete(_ptrList **head, int index, int freeData) {
    if (!head)
        return nullptr;
    _ptrList **link = link_at(head, index);
    if (!link)
        return nullptr;
    _ptrList *e = *link;
    // A nonzero freeData releases the data with free, so the data must have come from malloc,
    // calloc or strdup.
    if (freeData)
        free(e->data);
    *link = e->next;
    free(e);
    return *link;
}

QEM_CAPI void PtrListDest(_ptrList **head) {
    // The callback frees nothing, so the data each element points to outlives the list.
    destroy(head, [](_ptrList *) {});
}

// ---- device lists ----

QEM_CAPI void DevListAdd(_devList **head, const char *devId, int maskWord, uint32_t maskValue) {
    if (!head || !devId)
        return;
    // calloc zeroes the whole element, mask included, so at most one mask word ends up nonzero;
    // when an allocation fails, nothing is added and the caller is not told.
    auto *e = static_cast<_devList *>(calloc(1, sizeof(_devList)));
    char *copy = strdup(devId);
    if (!e || !copy) {
        free(e);
        free(copy);
        return;
    }
    e->id = copy;
    // A word index outside the mask would write past the element; keep the mask clear.
    if (maskWord >= 0 && maskWord < 8)
        e->mask[maskWord] = maskValue;
    append(head, e);
}

QEM_CAPI _devList *DevListFind(_devList *head, const char *devId) {
    int pos;
    return find_named(head, devId, id_of, &pos);
}

QEM_CAPI int DevListPosition(_devList *head, const char *devId) {
    int pos;
    find_named(head, devId, id_of, &pos);
    return pos;
}

QEM_CAPI char *DevListIndexed(_devList *head, int index, uint32_t mask[8]) {
    _devList *e = at(head, index);
    // With a mask buffer, all eight words are written, and they are zeros when index names no
    // element, so the caller never reads stale values.
    if (mask) {
        for (int i = 0; i < 8; ++i)
            mask[i] = e ? e->mask[i] : 0;
    }
    return e ? e->id : nullptr;
}

QEM_CAPI void DevListDest(_devList **head) {
    destroy(head, [](_devList *e) { free(e->id); });
}

// ---- key/value lists ----

QEM_CAPI int KeyValueListAdd(_ptrList **head, const char *key, const char *value) {
    if (!head || !key || !value)
        return -1;
    auto *kv = static_cast<_keyvalue *>(calloc(1, sizeof(_keyvalue)));
    if (!kv)
        return -1;
    // Both copies are tried before either is checked; free_pair then releases whichever one
    // succeeded, together with the pair.
    kv->key = strdup(key);
    kv->value = strdup(value);
    if (!kv->key || !kv->value) {
        free_pair(kv);
        return -1;
    }
    // If the list element cannot be allocated, the pair is freed here, so the list owns the pair
    // exactly when the returned index is not negative.
    int index = PtrListAdd(head, kv);
    if (index < 0)
        free_pair(kv);
    return index;
}

// The copy starts from an empty list. A null key or value is copied as an empty string, null data
// entries are left out, and a failed add is skipped, so the copy can be shorter than the source.
QEM_CAPI void KeyValueListCopy(_ptrList **newHead, _ptrList *source) {
    if (!newHead)
        return;
    *newHead = nullptr;
    for (; source; source = source->next) {
        auto *kv = static_cast<_keyvalue *>(source->data);
        if (kv)
            KeyValueListAdd(newHead, kv->key ? kv->key : "", kv->value ? kv->value : "");
    }
}

QEM_CAPI int KeyValueListCompare(_ptrList *first, _ptrList *second) {
    // Pairs are compared in order; two null data entries count as equal, and a null key or value
    // equals an empty one.
    for (; first && second; first = first->next, second = second->next) {
        auto *a = static_cast<_keyvalue *>(first->data);
        auto *b = static_cast<_keyvalue *>(second->data);
        if (!a || !b) {
            if (a != b)
                return 0;
            continue;
        }
        if (strcmp(a->key ? a->key : "", b->key ? b->key : "") != 0 ||
            strcmp(a->value ? a->value : "", b->value ? b->value : "") != 0)
            return 0;
    }
    // The lists match only if both ran out together, so a list that is a prefix of the other gives
    // 0.
    return (!first && !second) ? 1 : 0;
}

QEM_CAPI void KeyValueListDest(_ptrList **head) {
    // Frees each pair along with its strings, then the elements.
    destroy(head, [](_ptrList *e) { free_pair(static_cast<_keyvalue *>(e->data)); });
}
