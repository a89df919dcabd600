// A setup in memory for the computed channel tests: the host with the utility and the
// computed channel libraries, a shared global state with hand-built transducer channels
// of every data type and flag on two nodes, and a driver of the item module's sequences
// (common keys, Load, rates and inheritance until stable, Verify, SetRate, the batch
// block around BatchKIV), all through calls by name.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemhost.h"
#include "qemlists.h"
#include "qemprofile.h"
#include "vesk/testing/qem_item_fixture.h"
#include "qemsoft.h"
#include "soft_chans.h"

namespace softtest {

using qemhost::Host;

// Runs each computed channel type through entry points looked up by name on the loaded host. An
// operation is called by joining a record's Prefix to the operation name, so the Prefix alone
// picks the code that runs. SetUp gives the shared global one module entry per prefix in this
// table, and the table's order sets each record's TypeIdx. It then links the hand-built channels
// into ChanList and the parallel channel arrays. Records made by create or load join SoftList
// through append, which refreshes the library's lists. TearDown destroys every listed record
// before it frees the channels.
inline const char *const kPrefixes[] = {"BITMTRIG", "DESKCALC", "DSAMPLE",  "ENGSCALE", "FLAGGATE", "MAXTRACK",
                                       "MINTRACK", "RNGTRACK", "RUN_CRASH", "RUN_STOP", "SMOOTH",   "STATISTICS",
                                       "TIMETRIG", "TRIGZERO", "TRIG_GEN", "TRIG_INT", "USAMPLE",
                                       "ANOM_DETECT", "TIMEBASE", "TIMECHAN", "FATDAMAGE", "EQUIVLOAD", "CATVFLOW", "STATEMAP",
                                       "SUMER", "PULSE", "SGNSPEED"};
// Element count of the table, 28 here; it sizes mods_ and bounds the search in typeIndex.
constexpr int kNumPrefixes = sizeof kPrefixes / sizeof kPrefixes[0];

using qemtest::Call2Proc;
using qemtest::CallProc;
using qemtest::M;
using qemtest::MemFile;
using qemtest::readFile;

class SoftFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.load(libs_, &error)) << error;
        ASSERT_TRUE(host_.loadMessages());
        // A second message file, loaded after the default messages, for the computed channel
        // library's texts.
        ASSERT_TRUE(host_.loadMessages(QEMMSSFT_MESSAGE_FILE));
        ASSERT_TRUE(host_.installRecordingHooks());
        // Both dispatchers take an operation name as a string; op, op2 and load go through them.
        call_ = Host::function<CallProc>("CallDLL");
        call2_ = Host::function<Call2Proc>("CallDLL2");
        g_ = std::make_unique<TSharedGlobal>();
        // The library fills the setup key strings before any item is created or loaded.
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g_.get());
        g_->MasterSampleRate = 100000.0f;
        for (int i = 0; i < kNumPrefixes; ++i) {
            TBaseModuleEntry e{};
            // The module name is the prefix plus " type", for example "SMOOTH type"; snprintf cuts
            // it to the field's size.
            snprintf(e.name, sizeof e.name, "%s type", kPrefixes[i]);
            snprintf(e.prefix, sizeof e.prefix, "%s", kPrefixes[i]);
            mods_.push_back(e);
        }
        // SoftMods and every record's Prefix point into mods_ storage, so mods_ must not grow
        // after this.
        g_->SoftMods = mods_.data();
        g_->NumSoftMods = kNumPrefixes;
        g_->LogFile = log_->file();
        buildChans();
    }

    void TearDown() override {
        // Each record is unlinked before Destroy, so the list never holds a freed record.
        while (g_->SoftList != nullptr) {
            _gensoft *s = g_->SoftList;
            g_->SoftList = s->Next;
            destroy(s);
        }
        // Run with the list empty, so the library's lists drop the destroyed records.
        updateSofts();
        g_->SoftMods = nullptr;
        g_->NumSoftMods = 0;
        // Channels go last, after every record that could refer to them is gone.
        for (_genchan *c : chans_)
            freeChan(c);
    }

    void buildChans() {
        _genchan *prev = nullptr;
        for (const ChanSpec &spec : specs_) {
            // Channels are linked in spec order, and the first one becomes ChanList's head.
            _genchan *c = newChan(spec, g_.get());
            if (prev != nullptr)
                prev->Next = c;
            else
                g_->ChanList = c;
            prev = c;
            chans_.push_back(c);
        }
        // The arrays the list upkeep keeps, filled by hand: these channels have no
        // type library behind them.
        chanIds_.clear();
        chanNodes_.clear();
        conn_.clear();
        for (_genchan *c : chans_) {
            // The arrays are parallel by index with chans_ and borrow the channels' own strings.
            chanIds_.push_back(c->IDs[0]);
            chanNodes_.push_back(c->NodeName);
            conn_.push_back(c->ConnID);
        }
        g_->NumChan = static_cast<int32_t>(chans_.size());
        // These are raw pointers into the vectors, valid only while the vectors keep their
        // storage.
        g_->ChanItems = chans_.data();
        g_->ChanIDs = chanIds_.data();
        g_->ChanNodeAddrs = chanNodes_.data();
        g_->ChanConnIDs = conn_.data();
    }

    // Linear search on each channel's first ID; returns null when no channel has it.
    _genchan *chan(const char *id) {
        for (_genchan *c : chans_)
            if (strcmp(c->IDs[0], id) == 0)
                return c;
        return nullptr;
    }

    int typeIndex(const char *prefix) {
        for (int i = 0; i < kNumPrefixes; ++i)
            if (strcmp(kPrefixes[i], prefix) == 0)
                return i;
        // -1 means the prefix is not in kPrefixes.
        return -1;
    }

    // For a record with Prefix "SMOOTH", op(s, "Init") calls "SMOOTHInit" with the record as its
    // only argument.
    int32_t op(_gensoft *s, const char *name) { return call_(nullptr, (std::string(s->Prefix) + name).c_str(), s); }
    int32_t op2(_gensoft *s, const char *name, intptr_t second) {
        // The record and the extra argument both pass as integers.
        return call2_(nullptr, (std::string(s->Prefix) + name).c_str(), reinterpret_cast<intptr_t>(s), second);
    }
    template <class F> F fn(const std::string &name) { return Host::function<F>(name.c_str()); }

    // A new record of the type, as the loader makes it.
    _gensoft *create(const char *prefix, const char *node = "NodeA") {
        // calloc zeroes every field, so Init starts from null pointers and zero counts.
        _gensoft *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
        s->TypeIdx = typeIndex(prefix);
        s->Prefix = mods_[static_cast<size_t>(s->TypeIdx)].prefix;
        s->Shared = g_.get();
        op(s, "Init");
        // The node is written after Init, so it replaces any node Init set.
        snprintf(s->NodeName, sizeof s->NodeName, "%s", node);
        return s;
    }

    void destroy(_gensoft *s) {
        op(s, "Destroy");
        free(s);
    }

    static void setIds(int32_t *count, char ***list, const std::vector<std::string> &ids) {
        // The old strings are freed only when the count is positive. Each new ID gets
        // QEM_ITEM_ID_SIZE bytes, and longer IDs are cut. An empty vector leaves a null list and a
        // count of 0.
        if (*count > 0) {
            for (int i = 0; i < *count; ++i)
                free((*list)[i]);
            free(*list);
        }
        *list = nullptr;
        *count = static_cast<int32_t>(ids.size());
        if (ids.empty())
            return;
        *list = static_cast<char **>(calloc(ids.size(), sizeof(char *)));
        for (size_t i = 0; i < ids.size(); ++i) {
            (*list)[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf((*list)[i], QEM_ITEM_ID_SIZE, "%s", ids[i].c_str());
        }
    }

    // Loads one section as the computed channel module does: common keys, then Load.
    // The text holds the section's lines ("Key=Value"). Returns the record, or null
    // after Destroy when Load refused it. The record is appended to the setup.
    _gensoft *load(const std::string &lines, int *loadResult = nullptr) {
        // The given lines go under the fixed section header that every get below reads.
        const std::string path = writeTemp("[SoftItem_1]\n" + lines);
        TQEMReadProfileState *state = nullptr;
        EXPECT_TRUE(fn<int (*)(int, const char *, uint32_t, TQEMReadProfileState **)>("CreateQEMReadProfiler")(
            1, path.c_str(), 64, &state));
        // The file is removed as soon as the profiler has been created from it.
        unlink(path.c_str());
        // Reads one key of the section, or the default when the key is absent.
        auto get = [&](const char *key, const char *def) {
            char buf[300];
            fn<void (*)(const char *, const char *, const char *, char *, uint32_t, TQEMReadProfileState *)>(
                "GetQEMProfileString")("SoftItem_1", key, def, buf, 256, state);
            return std::string(buf);
        };
        // The section's Prefix key decides the type, and so which Init and Load run.
        _gensoft *s = create(get("Prefix", "Error!").c_str(), "NodeA");
        const std::string node = get("NodeName", "");
        if (!node.empty())
            snprintf(s->NodeName, sizeof s->NodeName, "%s", node.c_str());
        std::vector<std::string> ids, inputs;
        // NumIDs defaults to 1, so a section without it still reads ID_1.
        const int numIds = atoi(get("NumIDs", "1").c_str());
        for (int i = 1; i <= numIds; ++i)
            ids.push_back(get(("ID_" + std::to_string(i)).c_str(), "Error!"));
        setIds(&s->NumIDs, &s->IDs, ids);
        snprintf(s->Description, sizeof s->Description, "%s", get("Description_1", "Description?").c_str());
        snprintf(s->Type, sizeof s->Type, "%s", get("Type_1", "Type?").c_str());
        snprintf(s->Units, sizeof s->Units, "%s", get("Units_1", "Units?").c_str());
        const std::string dtype = get("ChanDataType", "");
        // The type is changed only when the key is present; otherwise the value Init gave is kept.
        if (!dtype.empty())
            s->ChanDataType = atoi(dtype.c_str());
        s->FSMin = strtof(get("FS_Min_1", "0").c_str(), nullptr);
        s->FSMax = strtof(get("FS_Max_1", "0").c_str(), nullptr);
        const int numInputs = atoi(get("InputChs", "0").c_str());
        for (int i = 1; i <= numInputs; ++i)
            inputs.push_back(get(("InputCh_" + std::to_string(i)).c_str(), "Error!"));
        setIds(&s->NumInputChs, &s->InputChIDs, inputs);
        // Every record's Section points at the one fixture buffer.
        s->Section = section_;
        // Load gets the record and the open profiler and reads the type's own keys.
        const int r = call2_(nullptr, (std::string(s->Prefix) + "Load").c_str(), reinterpret_cast<intptr_t>(s),
                             reinterpret_cast<intptr_t>(state));
        // ObjectID is read after Load, so this value replaces whatever Load set.
        s->ObjectID = atoi(get("ObjectID", "0").c_str());
        fn<void (*)(TQEMReadProfileState *)>("DestroyQEMReadProfiler")(state);
        if (loadResult != nullptr)
            *loadResult = r;
        // A result of 0 means Load refused the item: it is destroyed and never listed.
        if (r == 0) {
            destroy(s);
            return nullptr;
        }
        append(s);
        return s;
    }

    void append(_gensoft *s) {
        // Walks to the tail, so the list keeps the order in which records were appended.
        _gensoft **p = &g_->SoftList;
        while (*p != nullptr)
            p = &(*p)->Next;
        *p = s;
        s->Next = nullptr;
        updateSofts();
    }

    void updateSofts() { fn<void (*)(TSharedGlobal *, int, int *)>("UpdateGlbSoftList")(g_.get(), 0, nullptr); }

    // The rates after a load: SetRate of every item, then SetInherit, until stable.
    void settleRates() {
        // At most 50 passes. The inherit step runs on every pass, and the loop stops after the
        // first pass whose rate update reports no change.
        for (int pass = 0; pass < 50; ++pass) {
            int changed = 0;
            fn<void (*)(TSharedGlobal *, int *)>("UpdateGlbSoftRates")(g_.get(), &changed);
            fn<void (*)(TSharedGlobal *)>("UpdateGlbSoftInherit")(g_.get());
            if (!changed)
                return;
        }
        ADD_FAILURE() << "rates never settled";
    }

    // The item's section as Save writes it (the type's keys only).
    std::string save(_gensoft *s) {
        TQEMWriteProfileState *state = nullptr;
        // The Prefix key is written first, then the type's Save adds its own keys to the same
        // section.
        fn<int (*)(uint32_t, TQEMWriteProfileState **)>("CreateQEMWriteProfiler")(8, &state);
        s->Section = section_;
        fn<int (*)(const char *, const char *, const char *, TQEMWriteProfileState *)>("WriteQEMProfileString")(
            section_, "Prefix", s->Prefix, state);
        call2_(nullptr, (std::string(s->Prefix) + "Save").c_str(), reinterpret_cast<intptr_t>(s),
               reinterpret_cast<intptr_t>(state));
        // An empty temporary file that gives the flush a path.
        const std::string path = writeTemp("");
        fn<int (*)(const char *, TQEMWriteProfileState *)>("FlushQEMWriteProfiler")(path.c_str(), state);
        fn<void (*)(TQEMWriteProfileState *)>("DestroyQEMWriteProfiler")(state);
        std::string text = readFile(path);
        unlink(path.c_str());
        return text;
    }

    std::string filList(_gensoft *s) {
        MemFile f;
        // FilList writes into an in-memory file that is read back as text.
        op2(s, "FilList", reinterpret_cast<intptr_t>(f.file()));
        return f.text();
    }

    std::string batch(_gensoft *s, int *result = nullptr) {
        MemFile f;
        // BatchFile is set only for this one call and cleared after it, so later code never writes
        // to this MemFile once it is gone.
        g_->BatchFile = f.file();
        const int r = op(s, "BatchKIV");
        g_->BatchFile = nullptr;
        if (result != nullptr)
            *result = r;
        return f.text();
    }

    // The Softmode block the computed channel module writes around the type's lines,
    // with the running module number.
    std::string softmode(_gensoft *s, int module, int *result = nullptr) {
        // For a first ID of "S1", the profile name is "ch_S1".
        const std::string p = std::string("ch_") + s->IDs[0];
        std::string out = "\nSHL_rem *** Softmode ***\nSHL_set " + p + " (PROF_create)\n";
        out += "PROF_set %" + p + " NumIDs " + std::to_string(s->NumIDs) + "\n";
        for (int i = 0; i < s->NumIDs; ++i)
            out += "PROF_set %" + p + " ID." + std::to_string(i) + " " + s->IDs[i] + "\n";
        char buf[512];
        // Each "%%" prints a literal '%' in front of the profile name.
        snprintf(buf, sizeof buf,
                 "PROF_set %%%s Description \"%s\"\nPROF_set %%%s Type \"%s\"\nPROF_set %%%s Units \"%s\"\n"
                 "PROF_set %%%s SampleRate %g\nPROF_set %%%s FSMin %g\nPROF_set %%%s FSMax %g\n"
                 "PROF_set %%%s NumInputChs %d\n",
                 p.c_str(), s->Description, p.c_str(), s->Type, p.c_str(), s->Units, p.c_str(),
                 static_cast<double>(s->SampleRate), p.c_str(), static_cast<double>(s->FSMin), p.c_str(),
                 static_cast<double>(s->FSMax), p.c_str(), s->NumInputChs);
        out += buf;
        auto onode = fn<int (*)(const char *, TSharedGlobal *, char **, int *)>("GetProfOnode");
        for (int i = 0; i < s->NumInputChs; ++i) {
            char *owner = nullptr;
            int pos = -1;
            // Each input's owner and output position come from the library. A null owner prints
            // "?" with whatever position was returned, starting from -1.
            onode(s->InputChIDs[i], g_.get(), &owner, &pos);
            snprintf(buf, sizeof buf, "PROF_set %%%s inode.%d (PROF_get %%ch_%s onode.%d)\n", p.c_str(), i,
                     owner != nullptr ? owner : "?", pos);
            out += buf;
        }
        out += "PROF_set %" + p + " DataStorage 0\n";
        // The type's own batch lines go between DataStorage and the output nodes, and the result
        // goes back through batch.
        out += batch(s, result);
        for (int i = 0; i < s->NumIDs; ++i) {
            out += "PROF_set %" + p + " onode." + std::to_string(i) + " (LINX_create)\n";
            if (i == 0)
                out += "PROF_set %" + p + " odtype.0 " + std::to_string(s->ChanDataType) + "\n";
        }
        // The caller supplies the running module number, so successive items need distinct
        // numbers.
        out += "PROF_set %engine.0 Mod" + std::to_string(module) + "Init (MODULE_address " + s->Prefix + ")\n";
        out += "PROF_set %engine.0 Mod" + std::to_string(module) + "Profile %" + p + "\n";
        return out;
    }

    int verify(_gensoft *s, HWND window) {
        // Verify runs with Section set, as load and save leave it.
        s->Section = section_;
        return op2(s, "Verify", reinterpret_cast<intptr_t>(window));
    }

    int setRate(_gensoft *s, HWND window, int report) {
        // SetRate is called directly with its typed signature, not through the name dispatchers.
        return fn<int32_t (*)(_gensoft *, HWND, int32_t)>(std::string(s->Prefix) + "SetRate")(s, window, report);
    }

    std::string logText() { return log_->text(); }
    void clearLog() {
        // The old MemFile is released, and the log pointer moves to the fresh one.
        log_ = std::make_unique<MemFile>();
        g_->LogFile = log_->file();
    }

    std::string writeTemp(const std::string &text) { return qemtest::writeTemp("soft", text); }

    // A non-null dummy window handle passed to Verify and SetRate.
    inline static const HWND kWindow = reinterpret_cast<HWND>(1);
    // The libraries the host loads; a fixture may add companions before SetUp.
    std::vector<std::string> libs_{QEMMSUTL_PATH, QEMMSSFT_PATH};
    Host host_;
    // The transducer channels of the setup; a fixture may name others before SetUp.
    std::vector<ChanSpec> specs_{std::begin(kChans), std::end(kChans)};
    std::unique_ptr<TSharedGlobal> g_;
    std::vector<TBaseModuleEntry> mods_;
    std::vector<_genchan *> chans_;
    std::vector<char *> chanIds_, chanNodes_, conn_;
    std::unique_ptr<MemFile> log_ = std::make_unique<MemFile>();
    CallProc call_ = nullptr;
    Call2Proc call2_ = nullptr;
    // Matches the header that load writes and reads, and the section that save writes.
    char section_[16] = "SoftItem_1";
};

} // namespace softtest
