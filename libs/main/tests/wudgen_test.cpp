// The desktop's reader on data sets the device itself wrote (testing/wudgen, run in a
// process of its own): names, types, dimensions and samples against the device's
// manifest, the RAM data set directly, the card set after consolidation and after the
// translation, the sizes of the device's own consolidation, and card files copied before
// the fix-up.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "qemfixture.h"
#include "qemwud.h"

extern char **environ;

using qemfixture::Instance;

namespace fs = std::filesystem;

namespace {

#ifdef WUDGEN_PATH

struct ChannelFacts {
    std::string name;
    int type = 0, sampleType = 0;
    uint32_t points = 0;
    std::string samples;  // the stored bytes
};

struct Manifest {
    std::vector<ChannelFacts> channels;
    std::vector<uint32_t> sizes;
};

std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

Manifest readManifest(const std::string &text) {
    Manifest m;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "channel") {
            ChannelFacts c;
            std::string k;
            in >> c.name >> k >> c.type >> k >> c.sampleType >> k >> c.points;
            m.channels.push_back(c);
        } else if (word == "samples") {
            std::string h;
            std::getline(in, h);
            if (!m.channels.empty())
                m.channels.back().samples = unhex(h.substr(h.find_first_not_of(' ') == std::string::npos
                                                               ? h.size()
                                                               : h.find_first_not_of(' ')));
        } else if (word == "sizes") {
            std::string line;
            std::getline(in, line);
            std::istringstream l(line);
            uint32_t v;
            while (l >> v)
                m.sizes.push_back(v);
        }
    }
    return m;
}

// The generated sets, made once for the whole suite.
const fs::path &generated() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/wudgen.XXXXXX";
        const fs::path d = mkdtemp(tmpl) != nullptr ? fs::path(tmpl) : fs::path();
        if (d.empty())
            return d;
        const std::string env = "WUDGEN_OUT=" + d.string();
        std::vector<char *> envp;
        std::vector<std::string> keep;
        for (char **e = environ; *e != nullptr; ++e)
            if (strncmp(*e, "WUDGEN_OUT=", 11) != 0 && strncmp(*e, "GTEST_", 6) != 0)
                envp.push_back(*e);
        envp.push_back(const_cast<char *>(env.c_str()));
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(WUDGEN_PATH), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, WUDGEN_PATH, nullptr, nullptr, argv, envp.data()) != 0 || waitpid(pid, &status, 0) < 0 ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return fs::path();
        return d;
    }();
    static const bool cleaned = [] {
        atexit([] {
            std::error_code ec;
            if (!dir.empty())
                fs::remove_all(dir, ec);
        });
        return true;
    }();
    (void)cleaned;
    return dir;
}

uint32_t at32(const std::string &b, uint64_t at) {
    if (at + 4 > b.size())
        return 0;
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
           (static_cast<uint8_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t at16(const std::string &b, uint64_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8))
                              : 0;
}

// What the data set file says of each channel, read field by field (copy 0 of every
// pointer); samples of inline records, of remote single channels, or of a multiplexed
// channel de-interleaved here, independently of the library.
std::vector<ChannelFacts> readSet(const std::string &b) {
    std::vector<ChannelFacts> out;
    for (uint32_t ca = at32(b, 88); ca != 0 && ca < b.size(); ca = at32(b, ca + 8)) {
        ChannelFacts c;
        c.name = std::string(b.c_str() + ca + 56, strnlen(b.c_str() + ca + 56, 32));
        c.type = static_cast<int16_t>(at16(b, ca + 54));
        const uint32_t desc = at32(b, ca + 104);
        c.sampleType = at16(b, desc + 58);
        c.points = at32(b, desc + 104);
        const uint32_t s = c.sampleType == 784 ? 2 : 4;
        for (uint32_t r = at32(b, ca + 108); r != 0 && r < b.size(); r = at32(b, r + 8)) {
            const uint32_t n = at32(b, r + 60);
            if (c.type < 100) {
                c.samples += b.substr(r + 76, static_cast<size_t>(n) * s);
            } else if (c.type == 201 || c.type == 203) {
                const uint32_t start = at32(b, r + 76), frame = at32(b, r + 100), slot = at32(b, r + 112),
                               whole = at32(b, r + 124);
                std::string mine;
                for (uint64_t at = start + slot; frame > 0 && at < b.size() && mine.size() < 1ull * n * s; at += whole)
                    mine += b.substr(at, frame);
                mine.resize(static_cast<size_t>(n) * s);
                c.samples += mine;
            } else if (at32(b, r + 76) < b.size()) {
                c.samples += b.substr(at32(b, r + 76), static_cast<size_t>(n) * s);
            }
        }
        out.push_back(c);
    }
    return out;
}

class WudGenSets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_FALSE(generated().empty()) << "wudgen failed";
        manifest = readManifest(qemfixture::readAll(generated() / "manifest.txt"));
        ASSERT_EQ(manifest.channels.size(), 8u);
    }
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }
    Instance in;
    Manifest manifest;
};

TEST_F(WudGenSets, RamSetReadsAsTheDeviceStoredIt) {
    const std::string ram = qemfixture::readAll(generated() / "ram.wud");
    FILE *f = WUD_OpenFile((generated() / "ram.wud").c_str(), 1, WUD_KIND_PCM, nullptr, nullptr, 1);
    ASSERT_NE(f, nullptr) << notices();
    WUD_CloseFile(f);
    const std::vector<ChannelFacts> got = readSet(ram);
    ASSERT_EQ(got.size(), manifest.channels.size());
    int ramChannels = 0, groups = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const ChannelFacts &m = manifest.channels[i];
        EXPECT_EQ(got[i].name, m.name);
        EXPECT_EQ(got[i].type, m.type) << m.name;
        EXPECT_EQ(got[i].sampleType, m.sampleType) << m.name;
        EXPECT_EQ(got[i].points, m.points) << m.name;
        if (m.type == 1) {
            ++ramChannels;
            EXPECT_EQ(got[i].samples, m.samples) << m.name;
            EXPECT_GT(m.samples.size(), 0u);
        }
        groups += m.type == 201;
    }
    EXPECT_EQ(ramChannels, 4);  // TH1 (Float32) and TH3 (Int16) in each run
    EXPECT_EQ(groups, 4);       // TH2's two inputs in each run
    EXPECT_EQ(manifest.channels[0].name, "TH1@a.RN_1");
}

TEST_F(WudGenSets, CardSetConsolidatesTranslatesAndSizesAsTheDevice) {
    char out[1024] = "";
    EXPECT_EQ(PQemMain->DoWUCConsolidate(nullptr, (generated() / "card").c_str(), out), 1) << notices();
    const std::string joined = qemfixture::readAll(out);
    const std::vector<ChannelFacts> got = readSet(joined);
    ASSERT_EQ(got.size(), manifest.channels.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, manifest.channels[i].name);
        EXPECT_EQ(got[i].samples, manifest.channels[i].samples) << manifest.channels[i].name;
    }
    // The reader's sizes are the device's own.
    FILE *f = WUD_OpenFile(out, 1, WUD_KIND_PCM, nullptr, nullptr, 1);
    ASSERT_NE(f, nullptr);
    uint32_t n = 0;
    int32_t corrupt = 1, mismatch = 1;
    WUD_NumRDAFiles(f, &n, &corrupt, 0);
    ASSERT_EQ(n, manifest.sizes.size());
    std::vector<uint32_t> sizes(n), ends(n);
    const std::string root = qemfixture::readAll(generated() / "card" / "wud00000.wuc");
    uint32_t base = static_cast<uint32_t>(root.size());
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, n, sizes.data(), ends.data(), &corrupt, &mismatch, 0), 0);
    EXPECT_EQ(sizes, manifest.sizes);
    EXPECT_EQ(corrupt, 0);
    WUD_CloseFile(f);

    // The translation: every channel's samples contiguous at its new offset.
    PQemMain->WUDXlatMuxFrames(out, 1);
    const std::string flat = qemfixture::readAll(out);
    EXPECT_EQ(flat.substr(56, 25), "Kelto6130PCMDataFile-v1.1");
    const std::vector<ChannelFacts> after = readSet(flat);
    ASSERT_EQ(after.size(), manifest.channels.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const ChannelFacts &m = manifest.channels[i];
        EXPECT_EQ(after[i].type, m.type == 201 ? 101 : m.type) << m.name;
        EXPECT_EQ(after[i].samples, m.samples) << m.name;
    }
}

TEST_F(WudGenSets, CardFilesCopiedBeforeTheFixUpAreRefused) {
    char out[1024] = "";
    EXPECT_EQ(PQemMain->DoWUCConsolidate(nullptr, (generated() / "raw").c_str(), out), 0);
    EXPECT_NE(notices().find("WUD_RDAFileSizes() error = 102"), std::string::npos) << notices();
}

#endif

}  // namespace
