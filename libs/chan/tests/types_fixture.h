// The transducer types reached by name through the host, as the test library reaches
// them: channels made by a type's Init, their keys loaded and saved through the profile
// functions, listings, batch lines, and the boards of the setup.
#pragma once

#include "chan_fixture.h"

#include <algorithm>
#include <functional>
#include <regex>

namespace typestest {

using namespace chantest;

typedef int32_t (*Op1)(_genchan *);
typedef int32_t (*OpLoad)(_genchan *, TQEMReadProfileState *, int32_t);
typedef int32_t (*OpSave)(_genchan *, TQEMWriteProfileState *);
typedef int32_t (*OpFil)(_genchan *, FILE *);
typedef int32_t (*OpCopy)(_genchan *, _genchan *, int32_t);
typedef int32_t (*OpAnalogImage)(_genchan *, int32_t, int32_t, void *);
typedef int32_t (*OpDigitalImage)(_genchan *, int32_t, void *);
typedef int32_t (*OpBits)(_genchan *, uint16_t *);

// Reads the four bytes starting at at as a little-endian word; at + 3 must lie inside b, as
// nothing is checked.
inline uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Reinterprets the word's bits as a float, whatever the host byte order.
inline float F32(const std::vector<uint8_t> &b, size_t at) {
    const uint32_t v = U32(b, at);
    float f = 0;
    memcpy(&f, &v, sizeof f);
    return f;
}

class Types : public ChanTest {
protected:
    template <typename F> static F op(const std::string &prefix, const char *name) {
        // A missing symbol comes back null without a failure.
        return Host::function<F>((prefix + name).c_str());
    }
    // A new channel of the type as the list upkeep makes one; with a null ID it has none
    // yet (as a dialog's default configuration finds it).
    _genchan *make(const char *prefix, const char *id, const char *conn) {
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        // A deque keeps earlier prefix strings in place as more are added, so older channels'
        // Prefix pointers stay valid.
        prefixes.emplace_back(prefix);
        c->Prefix = prefixes.back().data();
        c->Shared = g.get();
        c->Section = section;
        EXPECT_EQ(op<Op1>(prefix, "Init")(c), 1);
        if (id != nullptr) {
            c->NumIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        }
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        // Sample rate 100, full scale 100 and units N are set after Init, so they replace whatever
        // Init gave those fields.
        c->SampleRate = 100;
        c->FSMax = 100;
        snprintf(c->Units, sizeof c->Units, "N");
        owned.push_back(c);
        return c;
    }
    // The filter families of the test installation.
    void filters() {
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", CHAN_FILTER_INSTALL);
        snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", CHAN_FILTER_INSTALL);
        int code = -1;
        ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code;
        // Set only after a successful load, since a failing ASSERT_EQ returns early; TearDown then
        // frees the sets only when they were loaded.
        filtersLoaded = true;
    }
    void TearDown() override {
        if (filtersLoaded)
            FreeQEMFilterSets(g.get());
        for (_genchan *c : owned) {
            op<Op1>(c->Prefix, "Destroy")(c);
            free(c);
        }
        ChanTest::TearDown();
    }
    std::string save(_genchan *c) {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        op<OpSave>(c->Prefix, "Save")(c, state);
        const std::string path = tmp + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }
    int load(_genchan *c, const std::string &keys, int check = 1) {
        const std::string path = tmp + "/in.qem";
        std::ofstream(path) << "[ChanItem_1]\n" << keys;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        const int r = op<OpLoad>(c->Prefix, "Load")(c, state, check);
        DestroyQEMReadProfiler(state);
        return r;
    }
    // Load what a save wrote (the section without its header line).
    int reload(_genchan *c, const std::string &saved) {
        const size_t at = saved.find('\n');
        return load(c, at == std::string::npos ? std::string() : saved.substr(at + 1), 1);
    }
    std::string listing(_genchan *c) {
        MemFile f;
        op<OpFil>(c->Prefix, "FilList")(c, f.file());
        return f.text();
    }
    std::string batch(_genchan *c, int *result = nullptr) {
        MemFile f;
        g->BatchFile = f.file();
        const int r = op<Op1>(c->Prefix, "BatchKIV")(c);
        if (result != nullptr)
            *result = r;
        g->BatchFile = nullptr;
        return f.text();
    }
    void ids(_genchan *c, const std::vector<std::string> &names) {
        // Replaces the channel's whole ID list: the old strings and array are freed first, then
        // each name is copied into its own QEM_ITEM_ID_SIZE buffer, truncated if longer.
        for (int i = 0; i < c->NumIDs; ++i)
            free(c->IDs[i]);
        free(c->IDs);
        c->NumIDs = static_cast<int32_t>(names.size());
        c->IDs = static_cast<char **>(calloc(names.size(), sizeof(char *)));
        for (size_t i = 0; i < names.size(); ++i) {
            c->IDs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(c->IDs[i], QEM_ITEM_ID_SIZE, "%s", names[i].c_str());
        }
    }
    size_t logMark() { return log.text().size(); }
    std::string logSince(size_t mark) { return log.text().substr(mark); }
    // The setup log's entries since the mark as "<kind> [section] [key] <TEXT_KEY>", the
    // message texts left out.
    std::string entries(size_t mark) {
        // A line such as "*** Warning 12 [ChanItem_1] [CalSlope] <[[BAD_SLOPE]]>" becomes "Warning
        // [ChanItem_1] [CalSlope] BAD_SLOPE"; the kind is matched lazily so the number stays out
        // of it, and text between matches is skipped.
        static const std::regex line(R"(\*\*\* ([A-Za-z ]+?) \d+ (\[[^\]]*\] \[[^\]]*\]) <\[\[(\w+)\]\]>)");
        std::string out;
        const std::string text = logSince(mark);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            out += (*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + "\n";
        return out;
    }

    char section[16] = "ChanItem_1";
    std::deque<std::string> prefixes;
    std::vector<_genchan *> owned;
    bool filtersLoaded = false;
};

// The types against the boards of the setup, with the hardware module library loaded.
class BoardTypes : public Types {
protected:
    bool withHard() const override { return true; }
    void SetUp() override {
        Types::SetUp();
        // Seven module entries, each with the same name and prefix; their order here gives each
        // board's TypeIdx.
        for (const char *p : {"MS_MPB", "MS_DIO", "MS_LOLEV", "MS_HLSS", "MS_BRIDGE", "MS_UDB", "MS_HILEV"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
            mods.push_back(e);
        }
        // g points into mods, so mods must not be resized after SetUp, which could move its
        // storage.
        g->HardMods = mods.data();
        g->NumHardMods = static_cast<int32_t>(mods.size());
    }
    void TearDown() override {
        // The pointer into mods is cleared before the base teardown, as mods belongs to this
        // fixture.
        g->HardMods = nullptr;
        g->NumHardMods = 0;
        Types::TearDown();
    }
    _genhard *typed(const char *prefix, const char *id, size_t size) {
        _genhard *h = board(prefix, id, "QX.01-1", size);
        // TypeIdx becomes the index of the entry whose prefix matches; with no match it keeps
        // whatever board set.
        for (size_t i = 0; i < mods.size(); ++i)
            if (strcmp(mods[i].prefix, prefix) == 0)
                h->TypeIdx = static_cast<int32_t>(i);
        return h;
    }
    std::vector<TBaseModuleEntry> mods;
};

} // namespace typestest
