// Channels of a transducer type made, loaded, saved, listed and written to a batch
// script through the type's operations found by name, as the test library calls them.
#pragma once

#include "chan_fixture.h"

namespace chantest {

typedef int32_t (*TypeOp1)(_genchan *);
typedef int32_t (*TypeOpLoad)(_genchan *, TQEMReadProfileState *, int32_t);
typedef int32_t (*TypeOpSave)(_genchan *, TQEMWriteProfileState *);
typedef int32_t (*TypeOpFil)(_genchan *, FILE *);
typedef int32_t (*TypeOpCopy)(_genchan *, _genchan *, int32_t);

class TypeOpsTest : public ChanTest {
protected:
    template <typename F> static F op(const std::string &prefix, const char *name) {
        // Unlike Type::op, a missing symbol is not reported here; it comes back null.
        return Host::function<F>((prefix + name).c_str());
    }
    // A new channel as the list upkeep makes one, with one ID.
    _genchan *make(const char *prefix, const char *id, const char *conn = "n/a") {
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        // prefixes is a deque because adding at its end leaves earlier strings where they are, so
        // the Prefix of every channel made before stays valid; a vector could move them.
        prefixes.emplace_back(prefix);
        c->Prefix = prefixes.back().data();
        c->Shared = g.get();
        c->Section = section;
        EXPECT_EQ(op<TypeOp1>(prefix, "Init")(c), 1);
        // A null id leaves NumIDs 0 and IDs null, as calloc set them.
        if (id != nullptr) {
            c->NumIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        }
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        // Every channel made here is destroyed and freed in TearDown, so tests must not free it
        // themselves.
        owned.push_back(c);
        return c;
    }
    void TearDown() override {
        for (_genchan *c : owned) {
            // Each channel is destroyed through the Destroy of its own type, found from its own
            // Prefix, before the base teardown runs.
            op<TypeOp1>(c->Prefix, "Destroy")(c);
            free(c);
        }
        ChanTest::TearDown();
    }
    std::string save(_genchan *c) {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        op<TypeOpSave>(c->Prefix, "Save")(c, state);
        const std::string path = tmp + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }
    int load(_genchan *c, const std::string &keys, int check = 1) {
        const std::string path = tmp + "/in.qem";
        // The header written here names the section every channel made by make points at, so keys
        // holds only the key lines.
        std::ofstream(path) << "[ChanItem_1]\n" << keys;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        const int r = op<TypeOpLoad>(c->Prefix, "Load")(c, state, check);
        DestroyQEMReadProfiler(state);
        return r;
    }
    // Load what a save wrote (the section without its header line).
    int reload(_genchan *c, const std::string &saved) {
        const size_t at = saved.find('\n');
        // Saved text with no newline reloads as an empty section.
        return load(c, at == std::string::npos ? std::string() : saved.substr(at + 1), 1);
    }
    std::string listing(_genchan *c) {
        MemFile f;
        // The operation's result is dropped; only its output is returned.
        op<TypeOpFil>(c->Prefix, "FilList")(c, f.file());
        return f.text();
    }
    std::string batch(_genchan *c, int *result = nullptr) {
        MemFile f;
        g->BatchFile = f.file();
        const int r = op<TypeOp1>(c->Prefix, "BatchKIV")(c);
        if (result != nullptr)
            *result = r;
        g->BatchFile = nullptr;
        return f.text();
    }
    // A mark is an offset into the log text, so a test can check only what was logged after it;
    // this relies on the log only growing.
    size_t logMark() { return log.text().size(); }
    std::string logSince(size_t mark) { return log.text().substr(mark); }

    char section[16] = "ChanItem_1";
    std::deque<std::string> prefixes;
    std::vector<_genchan *> owned;
};

} // namespace chantest
