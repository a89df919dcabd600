// The allowed sample rates of each transducer type at the device's master rate.
#include "chan.h"

namespace {

// Member pointers to one transducer type's rate label lists in the shared global, one for a
// decimal master rate and one for a binary one, with each list's length.
struct Pair {
    TQemLabels TSharedGlobal::*dec;
    TQemLabels TSharedGlobal::*bin;
    int16_t decCount;
    int16_t binCount;
};

// Types not listed in PairOf use entry 0. PairOf returns only 0..11, so the RateList12 entry is
// never selected.
const Pair kPairs[12] = {
    {&TSharedGlobal::RateList1Dec, &TSharedGlobal::RateList1Bin, 7, 9},
    {&TSharedGlobal::RateList2Dec, &TSharedGlobal::RateList2Bin, 15, 18},
    {&TSharedGlobal::RateList3Dec, &TSharedGlobal::RateList3Bin, 21, 23},
    {&TSharedGlobal::RateList4Dec, &TSharedGlobal::RateList4Bin, 10, 13},
    {&TSharedGlobal::RateList5Dec, &TSharedGlobal::RateList5Bin, 15, 18},
    {&TSharedGlobal::RateList6Dec, &TSharedGlobal::RateList6Bin, 12, 15},
    {&TSharedGlobal::RateList7Dec, &TSharedGlobal::RateList7Bin, 17, 20},
    {&TSharedGlobal::RateList8Dec, &TSharedGlobal::RateList8Bin, 17, 20},
    {&TSharedGlobal::RateList9Dec, &TSharedGlobal::RateList9Bin, 10, 11},
    {&TSharedGlobal::RateList10Dec, &TSharedGlobal::RateList10Bin, 13, 15},
    {&TSharedGlobal::RateList11Dec, &TSharedGlobal::RateList11Bin, 17, 16},
    {&TSharedGlobal::RateList12Dec, &TSharedGlobal::RateList12Bin, 6, 7},
};

// The result is an index into kPairs, so type 101 selects the RateList2 lists.
int PairOf(int xdcrType) {
    switch (xdcrType) {
    case 101: return 1;
    case 112: case 118: return 2;
    case 105: return 3;
    case 103: return 4;
    case 115: return 5;
    case 114: case 120: return 6;
    case 102: return 7;
    case 109: case 111: case 117: return 8;
    case 107: case 119: return 9;
    case 108: return 10;
    case 110: case 113: return 11;
    default: return 0;
    }
}

} // namespace

// The decimal list is chosen only when the master rate equals exactly 100000, otherwise the binary
// list. A null shared global or a null list gives null with count 0. Both output pointers are
// optional.
QEM_CAPI const char *const *GetChanSampleRateList(TSharedGlobal *shared, int xdcrType, int16_t *count,
                                                  const char *const **list) {
    const char *const *l = nullptr;
    int16_t n = 0;
    if (shared != nullptr) {
        const Pair &p = kPairs[PairOf(xdcrType)];
        const bool dec = shared->MasterSampleRate == 100000.0f;
        l = shared->*(dec ? p.dec : p.bin);
        n = l != nullptr ? (dec ? p.decCount : p.binCount) : 0;
    }
    if (count != nullptr)
        *count = n;
    if (list != nullptr)
        *list = l;
    return l;
}
