// What the single device commands, rezero and the analog output file share beyond the
// command pattern: the status block's words by their offsets in the 588 bytes the
// device sends, the processor board kind and the clock comparison text.
#pragma once

#include <time.h>

#include <string>

#include "testcmd.h"

namespace qemmain {

// A 32-bit word of the status block at its byte offset in the device's block.
inline uint32_t statusWord(const TSpeKIVTestStatus &s, uint32_t offset) {
    if (offset >= 28 && offset + 4 <= 28 + KIV_RUNPARMS_SIZE)
        return getLE32(s.RunParms + (offset - 28));
    if (offset >= 484 && offset + 4 <= 484 + KIV_PCMCONFIG_SIZE)
        return getLE32(s.PCMConfig + (offset - 484));
    switch (offset) {
    case 0: return s.RunState.ResetLock;
    case 4: return s.RunState.TestInitialized;
    case 8: return s.RunState.RunPreview;
    case 12: return s.RunState.RunStarted;
    case 16: return s.RunState.PostRunTasks;
    case 20: return s.RunState.RunStateChange;
    case 24: return s.RunState.PowerFail;
    case 560: return s.RamDiskSize;
    case 564: return s.RamDiskFree;
    case 568: return s.ErrorFlags;
    case 572: return s.PCMCheckFailed;
    case 576: return s.PCMFileCount;
    case 580: return s.PCMDataSize;
    case 584: return s.PCMDataSetMounted;
    default: return 0;
    }
}

// The PC card words of the status block that the commands read.
namespace pcmword {
constexpr uint32_t Storage = 484;     // the test stores on the PC card
constexpr uint32_t DataSetOpen = 512; // the card's data set is open
constexpr uint32_t Accessible = 520;  // the card can be reached
constexpr uint32_t WrapUp = 532;      // the run's card files are wrapped up
constexpr uint32_t RootUpdated = 536; // the root component file has been updated
constexpr uint32_t CorruptLinks = 540;
constexpr uint32_t LastAbnormalRun = 544;
constexpr uint32_t AbnormalRuns = 548;
constexpr uint32_t Checked = 584;     // the inserted card is the test's card
} // namespace pcmword

// The transducer channels of the setup resident on the device for the open node, with a
// pointer list of them in list order; both freed with the object. The channel library's
// entries are called by name (a missing one ends the program).
class ResidentChannels {
public:
    ResidentChannels() = default;
    ResidentChannels(const ResidentChannels &) = delete;
    ResidentChannels &operator=(const ResidentChannels &) = delete;
    ~ResidentChannels();
    // Only the open node's channels, or those of every node.
    bool load(bool openNodeOnly = true);
    _ptrList *list() const { return list_; }

private:
    _genchan *head_ = nullptr;
    _ptrList *list_ = nullptr;
};

// The kind of the open node's processor board: 1 classic, 2 a model above 9, 3 the lite
// edition. Returns 0 when the boards could not be read (the kind is then 1).
int32_t QueryProcessorBoardKind(int32_t *kind);

// The comparison of the computer's and the device's clocks that the clock command asks
// about: "(Not set!)" for an invalid device clock.
std::string clockComparison(time_t host, const struct tm *device, int invalid);

} // namespace qemmain
