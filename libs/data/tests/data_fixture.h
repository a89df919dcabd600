// A setup in memory for the data mode tests: the host with the utility and the data
// mode libraries, a shared global state with hand-built transducer channels of every
// data type on two nodes and computed channel outputs (one elapsed-time channel), and
// drivers of the data mode module's sequences through calls by name.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "msgtable.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemdata.h"
#include "qemhost.h"
#include "qemprofile.h"
#include "vesk/testing/fields.h"
#include "vesk/testing/qem_item_fixture.h"

namespace datatest {

using qemhost::Host;

// A prefix's position here is its TypeIndex, and mods_ is built in the same order, so
// mods_[TypeIndex] is that type's entry.
inline const char *const kPrefixes[] = {"MS_TIMHIS", "BRSHIS", "MS_PEKVAL", "MS_PVSLICE", "PVMATR",
                                       "RANFLW",    "TIMLEV", "TAL_1D",    "MS_DIGBWO",  "MSGLOG",
                                       "EVSLICE",   "MS_DIOBWO", "MS_UDBBWO"};
constexpr int kNumPrefixes = sizeof kPrefixes / sizeof kPrefixes[0];

// One hand-built transducer channel: its ID, data type code, sample rate, logical and message
// flags, node and full-scale range.
struct ChanSpec {
    const char *id;
    int32_t dataType;
    float rate;
    int32_t logical, message;
    const char *node;
    float fsMin, fsMax;
};

// F2's rate sits just off 100, and FZ has a zero full-scale span. MSG is the only message channel,
// FB, U16B and LB sit on NodeB, and L25 and L12 feed the output-rate cases.
inline const ChanSpec kChans[] = {
    {"F1", 32, 100, 0, 0, "NodeA", -10, 10},     {"F2", 32, 100.00005f, 0, 0, "NodeA", 0, 5},
    {"F200", 32, 200, 0, 0, "NodeA", 0, 1},      {"FZ", 32, 100, 0, 0, "NodeA", 0, 0},
    {"L1", 264, 100, 1, 0, "NodeA", 0, 1},       {"L200", 264, 200, 1, 0, "NodeA", 0, 1},
    {"I8", 776, 100, 0, 0, "NodeA", -128, 127},  {"I16", 784, 100, 0, 0, "NodeA", -10, 10},
    {"I32", 800, 100, 0, 0, "NodeA", -1, 1},     {"U8", 264, 100, 0, 0, "NodeA", 0, 255},
    {"U32", 288, 100, 0, 0, "NodeA", 0, 1e6f},   {"MSG", 32, 100, 0, 1, "NodeA", 0, 0},
    {"FB", 32, 100, 0, 0, "NodeB", 0, 1},        {"U16B", 272, 100, 0, 0, "NodeB", 0, 1},
    {"L25", 264, 25.6f, 1, 0, "NodeA", 0, 1},    {"L12", 264, 12.8f, 1, 0, "NodeA", 0, 1},
    {"LB", 264, 100, 1, 0, "NodeB", 0, 1},
};

// Computed channel outputs: prefix, output ID, data type.
struct SoftSpec {
    const char *prefix;
    const char *id;
    int32_t dataType;
};
// TIME, under prefix TIMECHAN, is the one elapsed-time output; all computed outputs run at 100 on
// NodeA with range 0 to 1.
inline const SoftSpec kSofts[] = {{"TIMECHAN", "TIME", 32}, {"ENGSCALE", "SC1", 32}};

using qemtest::Call2Proc;
using qemtest::CallProc;
using qemtest::M;
using qemtest::MemFile;
using qemtest::readFile;

// Returns a zeroed 13-byte buffer holding the ID; the caller frees it.
inline char *newId(const char *id) {
    char *p = static_cast<char *>(calloc(1, 13));
    vesk::testing::CopyField(p, 13, id);
    return p;
}

class DataFixture : public ::testing::Test {
protected:
    // Libraries, both message tables and the recording hooks are loaded before any function is
    // looked up by name. Every vector is filled completely before its data() is handed to the
    // shared state, because a later push could move the buffer.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.load(libs_, &error)) << error;
        ASSERT_TRUE(host_.loadMessages());
        ASSERT_TRUE(host_.loadMessages(QEMMSDAT_MESSAGE_FILE));
        ASSERT_TRUE(host_.installRecordingHooks());
        call_ = Host::function<CallProc>("CallDLL");
        call2_ = Host::function<Call2Proc>("CallDLL2");
        g_ = std::make_unique<TSharedGlobal>();
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g_.get());
        for (int i = 0; i < kNumPrefixes; ++i) {
            TBaseModuleEntry e{};
            // Entry names read "<prefix> type", so an entry is told apart from its prefix.
            snprintf(e.name, sizeof e.name, "%s type", kPrefixes[i]);
            snprintf(e.prefix, sizeof e.prefix, "%s", kPrefixes[i]);
            mods_.push_back(e);
        }
        g_->DataMods = mods_.data();
        g_->NumDataMods = kNumPrefixes;
        g_->LogFile = log_->file();
        for (const ChanSpec &spec : kChans) {
            _genchan *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            c->NumIDs = c->MaxIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = newId(spec.id);
            c->ChanDataType = spec.dataType;
            c->SampleRate = spec.rate;
            c->IsLogical = spec.logical;
            c->IsMessage = spec.message;
            snprintf(c->NodeName, sizeof c->NodeName, "%s", spec.node);
            c->FSMin = spec.fsMin;
            c->FSMax = spec.fsMax;
            c->Shared = g_.get();
            chans_.push_back(c);
            chanIds_.push_back(c->IDs[0]);
            chanNodes_.push_back(c->NodeName);
            // conn_ points into each channel's own ConnID buffer, so a test that rewrites
            // c->ConnID is seen through ChanConnIDs.
            conn_.push_back(c->ConnID);
        }
        g_->NumChan = static_cast<int32_t>(chans_.size());
        g_->ChanItems = chans_.data();
        g_->ChanIDs = chanIds_.data();
        g_->ChanNodeAddrs = chanNodes_.data();
        g_->ChanConnIDs = conn_.data();
        for (const SoftSpec &spec : kSofts) {
            _gensoft *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
            s->NumIDs = s->MaxIDs = 1;
            s->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            s->IDs[0] = newId(spec.id);
            s->ChanDataType = spec.dataType;
            s->SampleRate = 100;
            s->FSMin = 0;
            s->FSMax = 1;
            s->Prefix = const_cast<char *>(spec.prefix);
            snprintf(s->NodeName, sizeof s->NodeName, "%s", "NodeA");
            softs_.push_back(s);
        }
        g_->NumSoft = static_cast<uint32_t>(softs_.size());
        g_->SoftItems = softs_.data();
    }

    // Records from create() go through their type's Destroy; bare_ records are freed by their
    // deleter when the fixture is destroyed. The counts are zeroed so the stale ID pointers are
    // never walked.
    void TearDown() override {
        for (_gendata *d : made_)
            destroy(d);
        for (_genchan *c : chans_) {
            free(c->IDs[0]);
            free(c->IDs);
            free(c);
        }
        for (_gensoft *s : softs_) {
            free(s->IDs[0]);
            free(s->IDs);
            free(s);
        }
        g_->NumChan = 0;
        g_->NumSoft = 0;
    }

    // Linear search on each channel's first ID; null when none matches.
    _genchan *chan(const char *id) {
        for (_genchan *c : chans_)
            if (strcmp(c->IDs[0], id) == 0)
                return c;
        return nullptr;
    }

    // Index into kPrefixes, or -1 for an unknown prefix.
    int typeIndex(const char *prefix) {
        for (int i = 0; i < kNumPrefixes; ++i)
            if (strcmp(kPrefixes[i], prefix) == 0)
                return i;
        return -1;
    }

    // The exported name is the prefix joined to the operation: "MS_DIGBWO" with "SetRate" calls
    // MS_DIGBWOSetRate.
    int32_t op(_gendata *d, const char *name) { return call_(nullptr, (std::string(d->Prefix) + name).c_str(), d); }
    // The second argument travels as an integer, so pointers are cast to intptr_t.
    int32_t op2(_gendata *d, const char *name, intptr_t second) {
        return call2_(nullptr, (std::string(d->Prefix) + name).c_str(), reinterpret_cast<intptr_t>(d), second);
    }
    template <class F> F fn(const std::string &name) { return Host::function<F>(name.c_str()); }

    // A bare record as the loader makes it, without Init (for the common functions).
    _gendata *bare(const char *prefix, int32_t kind) {
        _gendata *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
        d->TypeIndex = typeIndex(prefix);
        d->Prefix = mods_[static_cast<size_t>(d->TypeIndex)].prefix;
        d->Shared = g_.get();
        d->Section = section_;
        fn<void (*)(_gendata *)>("GenDataInit")(d);
        d->Kind = kind;
        snprintf(d->ID, sizeof d->ID, "%s", "DM1");
        snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeA");
        bare_.emplace_back(d);
        return d;
    }

    // Frees the current inputs and installs fresh copies. An empty list leaves Inputs null and the
    // count at 0.
    static void setInputs(_gendata *d, const std::vector<std::string> &ids) {
        for (int i = 0; i < d->NumInputs; ++i)
            free(d->Inputs[i]);
        free(d->Inputs);
        d->Inputs = nullptr;
        d->NumInputs = static_cast<int32_t>(ids.size());
        if (ids.empty())
            return;
        d->Inputs = static_cast<char **>(calloc(ids.size(), sizeof(char *)));
        for (size_t i = 0; i < ids.size(); ++i)
            d->Inputs[i] = newId(ids[i].c_str());
    }

    // A new record of the type, as the loader makes it (Init called).
    _gendata *create(const char *prefix, const std::vector<std::string> &inputs = {}) {
        // Init runs before ID, node and inputs are set, and its result is expected to be 1. The
        // record joins made_ so TearDown destroys it.
        _gendata *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
        d->TypeIndex = typeIndex(prefix);
        d->Prefix = mods_[static_cast<size_t>(d->TypeIndex)].prefix;
        d->Shared = g_.get();
        d->Section = section_;
        EXPECT_EQ(op(d, "Init"), 1);
        snprintf(d->ID, sizeof d->ID, "%s", "DM1");
        snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeA");
        setInputs(d, inputs);
        made_.push_back(d);
        return d;
    }

    // Runs the type's Load over the section lines ("Key=Value\n...") on a record made
    // by create(). Returns Load's result.
    int load(_gendata *d, const std::string &lines) {
        // The temp file is removed before Load runs. Section is reset so key lookups land in
        // [DataItem_1].
        const std::string path = writeTemp("[DataItem_1]\n" + lines);
        TQEMReadProfileState *state = nullptr;
        EXPECT_TRUE(fn<int (*)(int, const char *, uint32_t, TQEMReadProfileState **)>("CreateQEMReadProfiler")(
            1, path.c_str(), 64, &state));
        unlink(path.c_str());
        d->Section = section_;
        const int r = op2(d, "Load", reinterpret_cast<intptr_t>(state));
        fn<void (*)(TQEMReadProfileState *)>("DestroyQEMReadProfiler")(state);
        return r;
    }

    // The section as the type's Save writes it (the type's keys only).
    std::string save(_gendata *d) {
        // The write profiler is flushed to a temp file and read back, so the text includes the
        // section header that saveLines drops.
        TQEMWriteProfileState *state = nullptr;
        fn<int (*)(uint32_t, TQEMWriteProfileState **)>("CreateQEMWriteProfiler")(8, &state);
        d->Section = section_;
        op2(d, "Save", reinterpret_cast<intptr_t>(state));
        const std::string path = writeTemp("");
        fn<int (*)(const char *, TQEMWriteProfileState *)>("FlushQEMWriteProfiler")(path.c_str(), state);
        fn<void (*)(TQEMWriteProfileState *)>("DestroyQEMWriteProfiler")(state);
        std::string text = readFile(path);
        unlink(path.c_str());
        return text;
    }

    // The saved section's lines without the header, ready for load().
    std::string saveLines(_gendata *d) {
        // Returns an empty string when the save has no line break.
        std::string text = save(d);
        const size_t nl = text.find('\n');
        return nl == std::string::npos ? std::string() : text.substr(nl + 1);
    }

    std::string filList(_gendata *d) {
        MemFile f;
        op2(d, "FilList", reinterpret_cast<intptr_t>(f.file()));
        return f.text();
    }

    // BatchFile points at a memory file only for this one call. Load's result is returned only
    // when asked for.
    std::string batch(_gendata *d, int *result = nullptr) {
        MemFile f;
        g_->BatchFile = f.file();
        const int r = op(d, "BatchKIV");
        g_->BatchFile = nullptr;
        if (result != nullptr)
            *result = r;
        return f.text();
    }

    uint32_t memory(_gendata *d) {
        // Seeded with a value no type reports, so an output that Memory never wrote shows up.
        uint32_t bytes = 0xDEADBEEF;
        EXPECT_EQ(op2(d, "Memory", reinterpret_cast<intptr_t>(&bytes)), 1);
        return bytes;
    }

    // Called directly rather than through CallDLL because Verify takes three arguments.
    int verify(_gendata *d, HWND window, int32_t *pcm) {
        return fn<int32_t (*)(_gendata *, HWND, int32_t *)>(std::string(d->Prefix) + "Verify")(d, window, pcm);
    }

    void destroy(_gendata *d) {
        op(d, "Destroy");
        free(d);
    }

    std::string logText() { return log_->text(); }
    // Replaces the memory log and re-points the shared log file at it.
    void clearLog() {
        log_ = std::make_unique<MemFile>();
        g_->LogFile = log_->file();
    }

    std::string writeTemp(const std::string &text) { return qemtest::writeTemp("data", text); }

    inline static const HWND kWindow = reinterpret_cast<HWND>(1);
    // Deleter for bare() records: frees the inputs and the record without running any type's
    // Destroy.
    struct BareFree {
        void operator()(_gendata *d) const {
            if (d->NumInputs > 0) {
                for (int i = 0; i < d->NumInputs; ++i)
                    free(d->Inputs[i]);
                free(d->Inputs);
            }
            free(d);
        }
    };
    // The libraries the host loads, in order; dialog tests add the companions.
    std::vector<std::string> libs_{QEMMSUTL_PATH, QEMMSDAT_PATH};
    Host host_;
    std::unique_ptr<MemFile> log_ = std::make_unique<MemFile>();
    std::unique_ptr<TSharedGlobal> g_;
    std::vector<TBaseModuleEntry> mods_;
    std::vector<_genchan *> chans_;
    std::vector<_gensoft *> softs_;
    std::vector<char *> chanIds_, chanNodes_, conn_;
    std::vector<_gendata *> made_;
    std::vector<std::unique_ptr<_gendata, BareFree>> bare_;
    CallProc call_ = nullptr;
    Call2Proc call2_ = nullptr;
    // The section name without brackets; load() writes the "[DataItem_1]" header itself.
    char section_[16] = "DataItem_1";
};

} // namespace datatest
