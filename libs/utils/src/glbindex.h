// ID indexes of the flat arrays of the channel, computed channel and data mode lists,
// kept while a setup loads. A load looks every ID up many times over lists that grow to
// thousands of items; outside a load the lookups scan the arrays, which stay the only
// truth (callers may hand in arrays of their own or rename an item in place).
#pragma once

#include <stdint.h>

#include "qem_global.h"

namespace glbindex {

enum Kind { kChans, kSofts, kDatas };

// The arrays of one list changed as a whole: its index is made again from them.
void rebuilt(TSharedGlobal *global, Kind kind);
// One item was added at the end of the list's arrays.
void appended(TSharedGlobal *global, Kind kind);

// An ID to look up. Its hash is worked out by the first index that needs it and kept:
// a channel lookup asks the transducer channels' index and then the computed ones'.
class Key {
public:
    explicit Key(const char *id) : id_(id) {}
    const char *id() const { return id_; }
    uint32_t hash();

private:
    const char *id_;
    uint32_t hash_ = 0;
    bool hashed_ = false;
};

// 1 with the array position and the position among the item's IDs of the first item
// that has the ID, 0 when no item has it, -1 when no index answers for these arrays
// (the caller scans them).
template <Kind K>
int find(const TSharedGlobal *global, Key &key, int32_t *item, int32_t *position);

extern template int find<kChans>(const TSharedGlobal *, Key &, int32_t *, int32_t *);
extern template int find<kSofts>(const TSharedGlobal *, Key &, int32_t *, int32_t *);
extern template int find<kDatas>(const TSharedGlobal *, Key &, int32_t *, int32_t *);

} // namespace glbindex
