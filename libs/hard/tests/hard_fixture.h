// The hardware module library in the host beside the utility and device link libraries,
// the fake device on loopback with the stepped clock, and hardware items made, loaded,
// saved and queried through their operations by name, as the test library does.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qem_items.h"
#include "qemhost.h"
#include "qemprofile.h"

namespace hardtest {

using qemhost::Host;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

inline std::string u8(uint8_t v) { return FakeDevice::u8(v); }
inline std::string u16(uint16_t v) { return FakeDevice::u16(v); }
inline std::string u32(uint32_t v) { return FakeDevice::u32(v); }
inline std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }
// A text field of the reply: the text, its NUL and the rest of the field.
inline std::string field(const std::string &t, size_t width) {
    std::string f = t;
    f.resize(width, '\0');
    return f;
}

// An ECN block as the device sends it.
inline std::string ecnBlock(const std::vector<std::pair<uint32_t, uint32_t>> &entries, uint32_t count = UINT32_MAX) {
    std::string b = field("Kelto_ECNRecord", 16) + "V1.0" + u32(0) +
                    u32(count == UINT32_MAX ? static_cast<uint32_t>(entries.size()) : count);
    for (auto [n, d] : entries) b += u32(n) + u32(d);
    return b;
}

// A message as the Linux build's table gives it: its key in front.
inline std::string M(const char *key, const std::string &text) { return std::string("<[[") + key + "]]>" + text; }

class MemFile {
public:
    MemFile() : f_(open_memstream(&buf_, &size_)) {}
    ~MemFile() {
        if (f_ != nullptr) fclose(f_);
        free(buf_);
    }
    FILE *file() { return f_; }
    std::string text() {
        fflush(f_);
        return std::string(buf_ != nullptr ? buf_ : "", size_);
    }

private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *f_;
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

typedef int32_t (*Op1)(_genhard *);
typedef int32_t (*Op2)(_genhard *, void *);
typedef int32_t (*OpSave)(_genhard *, int32_t *, TQEMWriteProfileState *);
typedef int32_t (*OpKIV)(_genhard *, MiStCommObject *, int, FILE *, int *);
typedef int32_t (*OpCopyConfig)(_genhard *, _genhard *, int);

class HardTest : public ::testing::Test {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        std::string error;
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, KIVMSTACK_PATH, QEMMSHRD_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_TRUE(host.loadMessages(QEMMSHRD_MESSAGE_FILE));
        ASSERT_TRUE(host.installRecordingHooks());
        shared = std::make_unique<TSharedGlobal>();
        shared->MasterSampleRate = 100000.0f;
        shared->DefPipeFrameSize_5x = 1;
        shared->LogFile = log.file();
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(shared.get());
        char dir[] = "/tmp/hardtestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tmp = dir;
    }
    void TearDown() override {
        for (_genhard *h : items) {
            if (h->ModuleLoaded) call1(h, "Destroy");
            free(h->Section);
            free(h);
        }
        closeAll();
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        std::string cmd = "rm -rf " + tmp;
        (void)!system(cmd.c_str());
    }

    void closeAll() {
        if (shared->CommLink == nullptr) return;
        CloseSubLink(shared.get());
        NetNodeClose(shared.get());
        FreeMiStCommObject(shared.get());
        DestroyNetworkObject();
        shared->CommLink = nullptr;
    }

    static void *fn(const std::string &prefix, const char *op) { return Host::find((prefix + op).c_str()); }
    int32_t call1(_genhard *h, const char *op) {
        auto f = reinterpret_cast<Op1>(fn(h->Prefix, op));
        EXPECT_NE(f, nullptr) << h->Prefix << op;
        return f != nullptr ? f(h) : -1;
    }
    int32_t call2(_genhard *h, const char *op, void *arg) {
        auto f = reinterpret_cast<Op2>(fn(h->Prefix, op));
        EXPECT_NE(f, nullptr) << h->Prefix << op;
        return f != nullptr ? f(h, arg) : -1;
    }

    // A new item of the kind, Init run, module loaded.
    _genhard *make(const char *prefix, const char *id = "B1", const char *serial = "QX.01-0001",
                   const char *node = "Node1") {
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        snprintf(h->BoardID, sizeof h->BoardID, "%s", id);
        snprintf(h->NodeName, sizeof h->NodeName, "%s", node);
        snprintf(h->SerialNum, sizeof h->SerialNum, "%s", serial);
        snprintf(h->CodeVersion, sizeof h->CodeVersion, "v1.5");
        prefixes.push_back(std::make_unique<std::string>(prefix));
        h->Prefix = prefixes.back()->data();
        h->Shared = shared.get();
        h->Section = strdup("HardItem_1");
        items.push_back(h);
        EXPECT_EQ(call1(h, "Init"), 1);
        h->ModuleLoaded = 1;
        return h;
    }

    // Loads the item's keys from a section text (without the section line).
    _genhard *loadFrom(const char *prefix, const std::string &keys, const char *serial = "QX.01-0001") {
        _genhard *h = make(prefix, "B1", serial);
        const std::string path = tmp + "/in.qem";
        std::ofstream(path) << "[HardItem_1]\n" << keys;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        EXPECT_EQ(call2(h, "Load", state), 1);
        DestroyQEMReadProfiler(state);
        return h;
    }

    // The item's keys as Save writes them.
    std::string save(_genhard *h, int32_t *smart = nullptr) {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        int32_t count = 0;
        auto f = reinterpret_cast<OpSave>(fn(h->Prefix, "Save"));
        EXPECT_EQ(f(h, smart != nullptr ? smart : &count, state), 1);
        const std::string path = tmp + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }

    std::string listing(_genhard *h, const char *op = "FilList") {
        MemFile f;
        EXPECT_EQ(call2(h, op, f.file()), 1);
        return f.text();
    }

    // A control sub-link to the fake device that plays the script after the opening.
    void control(FakeDevice::Script script) {
        ASSERT_NE(CreateMiStCommObject(shared.get()), nullptr);
        shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(shared->CommLink->Network, nullptr);
        device.add(script);
        ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }

    // Asks 'H' for the item's board as the board query does and reads the common part.
    bool askBoard(_genhard *h) {
        CMStackIoLink *l = shared->CommLink->Link;
        l->writeByte('H');
        l->writeString(h->BoardID);
        if (!l->Flush()) return false;
        char model[16];
        l->readString(model, 16);
        l->readString(h->CodeVersion, 16);
        l->readString(h->SerialNum, 16);
        return l->Error() == 0;
    }
    int32_t kivLoad(_genhard *h, int interactive = 1, FILE *fw = nullptr, int *step = nullptr) {
        auto f = reinterpret_cast<OpKIV>(fn(h->Prefix, "KIVLoad"));
        EXPECT_NE(f, nullptr);
        return f(h, shared->CommLink, interactive, fw, step);
    }
    uint32_t linkStatus() { return shared->CommLink->Link != nullptr ? shared->CommLink->Link->KIVLinkStatus : 99; }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto &n : host.notices()) out.push_back(n.text);
        return out;
    }

    FakeDevice device;
    SteppedClock clock{&device};
    Host host;
    std::unique_ptr<TSharedGlobal> shared;
    MemFile log;
    std::string tmp;
    std::vector<_genhard *> items;
    std::vector<std::unique_ptr<std::string>> prefixes;
};

// The common part of an 'H' reply: model, code version, serial number.
inline std::string common(const std::string &model, const std::string &code, const std::string &serial) {
    return field(model, 16) + field(code, 16) + field(serial, 16);
}
// The 'i' and 'J' exchanges of a board's ECN load.
inline std::string ecnExpect(const std::string &id) { return "i" + cstr(id); }

} // namespace hardtest
