// The desktop's reader on data sets the device itself wrote (testing/wudgen, run in a
// process of its own): names, types, dimensions and samples against the device's
// manifest, the RAM data set directly, the card set after consolidation and after the
// translation, the sizes of the device's own consolidation, and card files copied before
// the fix-up.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "qemfixture.h"
#include "qemwud.h"
#include "qemwudopts.h"
#include "vesk/testing/wud_set.h"

// The process's environment array, which generated() walks to build the child's environment.
extern char **environ;

using qemfixture::Instance;

namespace fs = std::filesystem;

namespace {

#ifdef WUDGEN_PATH

using ChannelFacts = vesk::testing::WudSetChannel;

// Holds what the generator's manifest.txt lists: each channel's facts and samples, in file order,
// and the component file sizes that the device's own consolidation used.
struct Manifest {
    std::vector<ChannelFacts> channels;
    std::vector<uint32_t> sizes;
};

// Turns each pair of hex digits into one byte, so "4142" gives "AB". An odd trailing digit is
// dropped, and an empty string gives empty bytes. A pair that is not hex makes std::stoi throw
// std::invalid_argument.
std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Reads a stream of whitespace-separated words. "channel" starts a new channel, "samples" attaches
// the hex on the rest of its line to the latest channel, and "sizes" appends every number on the
// rest of its line. Any other word is skipped on its own, and samples that come before any channel
// are dropped.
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
            // getline takes the rest of the line together with its leading spaces. Those are
            // skipped before decoding, and a line of nothing but spaces yields substr(size), that
            // is empty samples.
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
            // Stops at the first word that is not a number. A second "sizes" line appends to the
            // first rather than replacing it.
            while (l >> v)
                m.sizes.push_back(v);
        }
    }
    return m;
}

// The generated sets, made once for the whole suite.
const fs::path &generated() {
    // A function-local static, so the generator runs once per process and its result is cached. On
    // a failed mkdtemp, spawn or wait, or a child that does not exit normally with status 0, the
    // empty path is cached too. Every later test then stops in SetUp with "wudgen failed" instead
    // of running the generator again.
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/wudgen.XXXXXX";
        // mkdtemp rewrites the XXXXXX of tmpl in place, which is why the path is built from tmpl
        // only after the call has succeeded.
        const fs::path d = mkdtemp(tmpl) != nullptr ? fs::path(tmpl) : fs::path();
        if (d.empty())
            return d;
        const std::string env = "WUDGEN_OUT=" + d.string();
        std::vector<char *> envp;
        std::vector<std::string> keep;
        // Every entry except an existing WUDGEN_OUT and any GTEST_ variable is passed on. The
        // pointers refer to environ's own strings, which stay alive for the whole spawn.
        for (char **e = environ; *e != nullptr; ++e)
            if (strncmp(*e, "WUDGEN_OUT=", 11) != 0 && strncmp(*e, "GTEST_", 6) != 0)
                envp.push_back(*e);
        // env outlives both posix_spawn and waitpid, so its buffer stays valid while the child
        // starts. The cast is needed because posix_spawn takes non-const char pointers.
        envp.push_back(const_cast<char *>(env.c_str()));
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(WUDGEN_PATH), nullptr};
        pid_t pid = 0;
        int status = 0;
        // The || chain fixes the order: waitpid runs only after a successful spawn, and status is
        // examined only after waitpid has filled it. posix_spawn reports failure as a non-zero
        // error number, not -1.
        if (posix_spawn(&pid, WUDGEN_PATH, nullptr, nullptr, argv, envp.data()) != 0 || waitpid(pid, &status, 0) < 0 ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return fs::path();
        return d;
    }();
    // A second static registers, once, an atexit handler that removes the directory tree. ec takes
    // in any error, so nothing throws during exit. Because it is registered after dir has finished
    // constructing, the handler runs before dir is destroyed.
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

// What the data set file says of each channel, read independently of the library.
std::vector<ChannelFacts> readSet(const std::string &b) { return vesk::testing::read_wud_set(b).channels; }

class WudGenSets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_FALSE(generated().empty()) << "wudgen failed";
        manifest = readManifest(qemfixture::readAll(generated() / "manifest.txt"));
        // These eight are split exactly between the four type-1 and the four type-201 channels
        // that RamSetReadsAsTheDeviceStoredIt counts.
        ASSERT_EQ(manifest.channels.size(), 8u);
    }
    // Joins the text of every notice the host has recorded, one per line. It serves both as a
    // failure message and as the text that tests search for particular messages.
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
    // The library is only asked to accept the file here. The facts compared below come from
    // readSet.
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
        // Samples are compared only for type-1 channels. For type-201 channels only the four facts
        // above are checked here.
        if (m.type == 1) {
            ++ramChannels;
            EXPECT_EQ(got[i].samples, m.samples) << m.name;
            EXPECT_GT(m.samples.size(), 0u);
        }
        // The comparison adds 0 or 1.
        groups += m.type == 201;
    }
    EXPECT_EQ(ramChannels, 4);  // TH1 (Float32) and TH3 (Int16) in each run
    EXPECT_EQ(groups, 4);       // TH2's two inputs in each run
    // Pins the order of the channels, not just their counts.
    EXPECT_EQ(manifest.channels[0].name, "TH1@a.RN_1");
}

TEST_F(WudGenSets, CardSetConsolidatesTranslatesAndSizesAsTheDevice) {
    char out[1024] = "";
    // The output path comes back in out, which is 1024 bytes, and 1 means a clean join.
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
    // Both flags start at 1, so a call that never writes them still fails the checks on 0.
    int32_t corrupt = 1, mismatch = 1;
    WUD_NumRDAFiles(f, &n, &corrupt, 0);
    ASSERT_EQ(n, manifest.sizes.size());
    std::vector<uint32_t> sizes(n), ends(n);
    const std::string root = qemfixture::readAll(generated() / "card" / "wud00000.wuc");
    // base starts at the root file's length, because the component files are appended after the
    // root.
    uint32_t base = static_cast<uint32_t>(root.size());
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, n, sizes.data(), ends.data(), &corrupt, &mismatch, 0), 0);
    EXPECT_EQ(sizes, manifest.sizes);
    EXPECT_EQ(corrupt, 0);
    WUD_CloseFile(f);

    // The translation: every channel's samples contiguous at its new offset.
    PQemMain->WUDXlatMuxFrames(out, 1);
    const std::string flat = qemfixture::readAll(out);
    // After translation, the 25 bytes at offset 56 must hold this fixed string. wudjoin_test
    // checks the same offset against wudsets::kXlat.
    EXPECT_EQ(flat.substr(56, 25), "Kelto6130PCMDataFile-v1.1");
    const std::vector<ChannelFacts> after = readSet(flat);
    ASSERT_EQ(after.size(), manifest.channels.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const ChannelFacts &m = manifest.channels[i];
        // Type-201 channels read as type 101 after translation and every other type is kept. The
        // samples must read the same either way.
        EXPECT_EQ(after[i].type, m.type == 201 ? 101 : m.type) << m.name;
        EXPECT_EQ(after[i].samples, m.samples) << m.name;
    }
}

TEST_F(WudGenSets, CardFilesCopiedBeforeTheFixUpAreRefused) {
    char out[1024] = "";
    // Consolidating the raw folder returns 0, and the output must be the raw root byte for byte,
    // so nothing was appended to it.
    EXPECT_EQ(PQemMain->DoWUCConsolidate(nullptr, (generated() / "raw").c_str(), out), 0);
    EXPECT_NE(notices().find("WUD_RDAFileSizes() error = 102\n"), std::string::npos) << notices();
    EXPECT_EQ(qemfixture::readAll(out), qemfixture::readAll(generated() / "raw" / "wud00000.wuc"));
}

// ---- a torn data set ----

void put32(std::string &b, uint64_t at, uint32_t v) {
    // Overwrites four bytes in place, least significant first, so 0x01020304 becomes the bytes 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where a channel's areas lie in a set: the channel area, its description, its first record.
struct ChannelAt {
    // Byte offsets into the set's bytes.
    uint64_t area, desc, record;
};

std::vector<ChannelAt> channelsAt(const std::string &b) {
    std::vector<ChannelAt> out;
    // Follows the chain from the offset stored at 88 through the link at each area's +8. It stops
    // on a zero link, on an offset past the file's end, or after 64 areas, and that cap ends a
    // chain that loops. The description and first record offsets are read at +104 and +108.
    for (uint32_t ca = vesk::testing::wud_at32(b, 88); ca != 0 && ca < b.size() && out.size() < 64;
         ca = vesk::testing::wud_at32(b, ca + 8))
        out.push_back({ca, vesk::testing::wud_at32(b, ca + 104), vesk::testing::wud_at32(b, ca + 108)});
    return out;
}

// A torn upload may claim billions of points; the rig reads what the file holds and no
// more, so its checks can say so instead of the reader growing a buffer to the claim. The
// device's own card set as an upload gives it (consolidated), torn in one place per case:
// the other channels read as before.
TEST_F(WudGenSets, TornCountsAreReadOnlyAsFarAsTheFileHoldsThem) {
    char out[1024] = "";
    ASSERT_EQ(PQemMain->DoWUCConsolidate(nullptr, (generated() / "card").c_str(), out), 1) << notices();
    const std::string whole = qemfixture::readAll(out);
    const std::vector<ChannelFacts> sound = readSet(whole);
    const std::vector<ChannelAt> at = channelsAt(whole);
    // One area must be found per channel the reader returned; otherwise at[i] and sound[i] would
    // not name the same channel.
    ASSERT_EQ(at.size(), sound.size());
    // Returns sound.size() when no channel has the type, and the ASSERT_LT checks below catch that
    // case.
    auto firstOfType = [&](int type) {
        for (size_t i = 0; i < sound.size(); ++i)
            if (sound[i].type == type)
                return i;
        return sound.size();
    };
    const size_t inline1 = firstOfType(1), group = firstOfType(201);
    ASSERT_LT(inline1, sound.size());
    ASSERT_LT(group, sound.size());
    // Far beyond any file here, so a reader that honoured it would run past the end.
    constexpr uint32_t kTorn = 3871323000u;  // the count of the torn upload's time history

    // Same: the torn channel's samples are unchanged. Other: they differ from the sound ones.
    // Gone: the channel is still counted but reads with an empty name and empty samples.
    enum Torn { Same, Other, Gone };  // what the torn channel's samples then are
    struct Case {
        const char *what;
        size_t channel;
        std::function<void(std::string &, const ChannelAt &)> tear;
        Torn samples;
    };
    const Case cases[] = {
        {"a channel header claims more points", inline1,
         [&](std::string &b, const ChannelAt &c) { put32(b, c.desc + 104, kTorn); }, Same},
        {"a record of inline samples claims more than its area", inline1,
         [&](std::string &b, const ChannelAt &c) { put32(b, c.record + 60, kTorn); }, Other},
        {"a record of multiplexed frames claims more", group,
         [&](std::string &b, const ChannelAt &c) {
             // The header claim and the record's claim are torn together for the multiplexed
             // group.
             put32(b, c.desc + 104, kTorn);
             put32(b, c.record + 60, kTorn);
         },
         Other},
        {"a record names itself as the next and claims more", inline1,
         [&](std::string &b, const ChannelAt &c) {
             // The record's next link at +8 is pointed back at the record itself, so the reader
             // must not follow it forever.
             put32(b, c.record + 8, static_cast<uint32_t>(c.record));
             put32(b, c.record + 60, kTorn);
         },
         Other},
        {"the last channel area is cut by the file's end", at.size() - 1,
         [&](std::string &b, const ChannelAt &) {
             // The second-to-last area's next link is moved to 10 bytes before the end. The last
             // channel's area then starts where less than a whole area remains.
             put32(b, at[at.size() - 2].area + 8, static_cast<uint32_t>(b.size() - 10));
         },
         Gone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so the tears do not pile up.
        std::string torn = whole;
        c.tear(torn, at[c.channel]);
        const std::vector<ChannelFacts> got = readSet(torn);
        ASSERT_EQ(got.size(), sound.size());
        size_t held = 0;
        for (const ChannelFacts &g : got)
            held += g.samples.size();
        // The sample bytes of all channels together may not exceed the file's size. This shows
        // that no claim was honoured past the end.
        EXPECT_LE(held, torn.size()) << "sample bytes beyond what the file holds";
        for (size_t i = 0; i < got.size(); ++i) {
            // The untouched channels must read exactly as before, so a tear in one place must not
            // spread to the rest.
            if (i != c.channel) {
                EXPECT_EQ(got[i].name, sound[i].name);
                EXPECT_EQ(got[i].points, sound[i].points) << sound[i].name;
                EXPECT_EQ(got[i].samples, sound[i].samples) << sound[i].name;
            } else if (c.samples == Gone) {
                EXPECT_EQ(got[i].name, "");
                EXPECT_EQ(got[i].samples, "");
            } else {
                EXPECT_EQ(got[i].name, sound[i].name);
                // Same requires equal samples and Other requires them to differ.
                EXPECT_EQ(got[i].samples == sound[i].samples, c.samples == Same) << sound[i].name;
                EXPECT_LE(got[i].samples.size(), torn.size()) << sound[i].name;
            }
        }
    }
    // The claim itself is kept for the checks to see.
    std::string torn = whole;
    // Only the header claim is torn here. points must report kTorn exactly, not a value cut down
    // to what the file holds.
    put32(torn, at[group].desc + 104, kTorn);
    EXPECT_EQ(readSet(torn)[group].points, kTorn);
}

// ---- the other data modes, one data set each ----

struct ModeChannel {
    ChannelFacts facts;
    // Each pair is an offset into ram.wud and the bytes expected there.
    std::vector<std::pair<uint64_t, std::string>> areas;  // where each data area lies, its bytes
};

struct ModeManifest {
    std::vector<ModeChannel> channels;
    // Keyed from 1. A number that appears twice keeps its last bytes.
    std::map<uint32_t, std::string> files;  // component file number: its bytes
    std::vector<uint32_t> sizes;
};

// Reads the same keywords as readManifest, plus "area <offset> <hex>" for the latest channel and
// "file <number> <hex>" with the hex on the rest of its line. An area that comes before any
// channel is dropped.
ModeManifest readModeManifest(const std::string &text) {
    ModeManifest m;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "channel") {
            ModeChannel c;
            std::string k;
            in >> c.facts.name >> k >> c.facts.type >> k >> c.facts.sampleType >> k >> c.facts.points;
            m.channels.push_back(c);
        } else if (word == "area") {
            uint64_t at = 0;
            std::string h;
            in >> at >> h;
            if (!m.channels.empty())
                m.channels.back().areas.emplace_back(at, unhex(h));
        } else if (word == "file") {
            uint32_t n = 0;
            std::string h;
            in >> n;
            std::getline(in, h);
            const size_t first = h.find_first_not_of(' ');
            // A line with nothing after the number gives the file empty bytes.
            m.files[n] = unhex(first == std::string::npos ? "" : h.substr(first));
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

struct ModeSet {
    // Names the folder modes/<name>.
    const char *name;
    // Picks the consolidation path over the direct read of ram.wud.
    bool card;
    std::vector<int> types;  // the storage types its channels must carry
};

// googletest prints the parameter by its name in messages, instead of dumping its raw bytes.
void PrintTo(const ModeSet &m, std::ostream *os) { *os << m.name; }

class WudGenModes : public ::testing::TestWithParam<ModeSet> {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_FALSE(generated().empty()) << "wudgen failed";
        dir = generated() / "modes" / GetParam().name;
        manifest = readModeManifest(qemfixture::readAll(dir / "manifest.txt"));
        // At least one channel is required, so the per-channel checks cannot pass without checking
        // anything.
        ASSERT_FALSE(manifest.channels.empty()) << dir;
    }
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }
    // Names, storage types, sample types and points as the device wrote them.
    void expectChannels(const std::string &set) {
        const std::vector<ChannelFacts> got = readSet(set);
        ASSERT_EQ(got.size(), manifest.channels.size());
        std::set<int> types;
        for (size_t i = 0; i < got.size(); ++i) {
            const ChannelFacts &m = manifest.channels[i].facts;
            EXPECT_EQ(got[i].name, m.name);
            EXPECT_EQ(got[i].type, m.type) << m.name;
            EXPECT_EQ(got[i].sampleType, m.sampleType) << m.name;
            EXPECT_EQ(got[i].points, m.points) << m.name;
            types.insert(got[i].type);
        }
        // Distinct types are compared as sets, so {102} passes with any number of type-102
        // channels but fails if any other type appears.
        EXPECT_EQ(types, std::set<int>(GetParam().types.begin(), GetParam().types.end()));
    }
    // The quick view of a file lists every channel and reports no damage (a 1000-byte read
    // that reaches the end of a small file is reported, and is no damage).
    void expectQuickView(const std::string &path) {
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Queues answers, in order, for the host's questions during the quick view. The log is
        // then read from the first shared path.
        in.host().scriptAnswers({0, 3});
        PQemMain->WUDQuickView(nullptr, f, "modes");
        fclose(f);
        const std::string log = qemfixture::readAll(std::string(SharedGlobal.Paths[0]) + "/wud_qchk.log");
        EXPECT_EQ(log.find("Damaged"), std::string::npos) << log;
        for (const ModeChannel &c : manifest.channels)
            EXPECT_NE(log.find(c.facts.name), std::string::npos) << c.facts.name << "\n" << log;
    }
    Instance in;
    fs::path dir;
    ModeManifest manifest;
};

TEST_P(WudGenModes, ReadsValueForValue) {
    const std::string ramPath = (dir / "ram.wud").string();
    if (!GetParam().card) {
        const std::string ram = qemfixture::readAll(ramPath);
        FILE *f = WUD_OpenFile(ramPath.c_str(), 1, WUD_KIND_RAM, nullptr, nullptr, 1);
        ASSERT_NE(f, nullptr) << notices();
        // n starts at 7 and corrupt at 1, so the checks prove the call wrote 0 to both: a RAM set
        // has no component files.
        uint32_t n = 7;
        int32_t corrupt = 1;
        WUD_NumRDAFiles(f, &n, &corrupt, 0);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(corrupt, 0);
        WUD_CloseFile(f);
        expectChannels(ram);
        for (const ModeChannel &c : manifest.channels) {
            ASSERT_FALSE(c.areas.empty()) << c.facts.name;
            for (const auto &[at, bytes] : c.areas)
                EXPECT_EQ(ram.substr(at, bytes.size()), bytes) << c.facts.name << " area at " << at;
        }
        expectQuickView(ramPath);
        return;
    }

    char out[1024] = "";
    ASSERT_EQ(PQemMain->DoWUCConsolidate(nullptr, (dir / "card").c_str(), out), 1) << notices();
    const std::string joined = qemfixture::readAll(out);
    const std::string root = qemfixture::readAll(dir / "card" / "wud00000.wuc");
    ASSERT_GE(joined.size(), root.size());
    // Consolidation keeps the root's first 56 bytes unchanged.
    EXPECT_EQ(joined.substr(0, 56), root.substr(0, 56));
    expectChannels(joined);
    // Every component file's values where the device's consolidation puts them.
    ASSERT_EQ(manifest.files.size(), manifest.sizes.size());
    // The component files follow the root in number order, each cut or zero-padded to its size.
    // For example, a 400-byte root with sizes {32, 24} puts file 1 at 400–431 and file 2 at
    // 432–455, for a total of 456 bytes.
    uint64_t at = root.size();
    for (uint32_t i = 1; i <= manifest.sizes.size(); ++i) {
        // operator[] inserts an empty entry for a missing number, and the expected bytes are then
        // all zeros.
        std::string want = manifest.files[i];
        want.resize(manifest.sizes[i - 1], '\0');
        EXPECT_EQ(joined.substr(at, want.size()), want) << "component file " << i;
        at += manifest.sizes[i - 1];
    }
    // Nothing may follow the last component file.
    EXPECT_EQ(joined.size(), at);

    FILE *f = WUD_OpenFile(out, 1, WUD_KIND_PCM, nullptr, nullptr, 1);
    ASSERT_NE(f, nullptr);
    uint32_t n = 0;
    int32_t corrupt = 1, mismatch = 1;
    WUD_NumRDAFiles(f, &n, &corrupt, 0);
    ASSERT_EQ(n, manifest.sizes.size());
    std::vector<uint32_t> sizes(n), ends(n);
    uint32_t base = static_cast<uint32_t>(root.size());
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, n, sizes.data(), ends.data(), &corrupt, &mismatch, 0), 0);
    EXPECT_EQ(sizes, manifest.sizes);
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(mismatch, 0);
    WUD_CloseFile(f);
    expectQuickView(out);

    // Multiplexed slices: the translation equals an independent de-interleave.
    const std::vector<ChannelFacts> before = readSet(joined);
    PQemMain->WUDXlatMuxFrames(out, 1);
    const std::vector<ChannelFacts> after = readSet(qemfixture::readAll(out));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].type, before[i].type == 203 ? 103 : before[i].type) << before[i].name;
        if (before[i].type == 203) {
            // Requires non-empty samples, so the comparison below cannot pass on two empty
            // strings.
            EXPECT_GT(before[i].samples.size(), 0u);
            EXPECT_EQ(after[i].samples, before[i].samples) << before[i].name;
        }
    }

    // The same files as the card held them before the fix-up are refused, with the reason:
    // the first remote offset is unset (it lies in the root's areas), and the root stays
    // whole.
    in.host().clearRecords();
    char raw[1024] = "";
    EXPECT_EQ(PQemMain->DoWUCConsolidate(nullptr, (dir / "raw").c_str(), raw), 0);
    const std::string why = notices();
    EXPECT_NE(why.find("WUD_RDAFileSizes() error = 102\n"), std::string::npos) << why;
    EXPECT_NE(why.find("corrupt data links"), std::string::npos) << why;
    EXPECT_EQ(qemfixture::readAll(raw), qemfixture::readAll(dir / "raw" / "wud00000.wuc"));
}

// Test names come from param.name, which must therefore be letters, digits and underscores. Card
// and RAM variants of one mode expect different types, for example 203 for pvslice_card against 3
// for pvslice_ram.
INSTANTIATE_TEST_SUITE_P(Modes, WudGenModes,
                         ::testing::Values(ModeSet{"brshis_card", true, {102}}, ModeSet{"brshis_ram", false, {2}},
                                           ModeSet{"pekval_card", true, {103}}, ModeSet{"pekval_ram", false, {3}},
                                           ModeSet{"ranflw_card", true, {104}}, ModeSet{"ranflw_ram", false, {4}},
                                           ModeSet{"pvmatr_card", true, {105}}, ModeSet{"pvmatr_ram", false, {5}},
                                           ModeSet{"tal_card", true, {106}},
                                           ModeSet{"tal_ram", false, {6}}, ModeSet{"msglog_card", true, {150}},
                                           ModeSet{"pvslice_card", true, {203}}, ModeSet{"pvslice_ram", false, {3}}),
                         [](const ::testing::TestParamInfo<ModeSet> &i) { return std::string(i.param.name); });

// The message log's data set as the device wrote it, saved by the data-set file options
// as text: the golden text holds both channels' messages with their times.
TEST(WudGenMessages, MessageLogSavesAsItsGoldenText) {
    Instance in;
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_FALSE(generated().empty()) << "wudgen failed";
    char out[1024] = "";
    ASSERT_EQ(PQemMain->DoWUCConsolidate(nullptr, (generated() / "modes" / "msglog_card" / "card").c_str(), out), 1);
    // The size of the consolidated set, passed to both message calls.
    const uint64_t size = fs::file_size(out);
    FILE *set = fopen(out, "rb");
    ASSERT_NE(set, nullptr);
    int32_t links = 0;
    const std::vector<TWudMsgChannel> chans = WUD_MessageChannels(set, size, "ASCII", &links);
    ASSERT_EQ(chans.size(), 2u);
    EXPECT_EQ(links, 0);
    for (const TWudMsgChannel &c : chans)
        EXPECT_EQ(c.valid, 1) << c.name;
    // Writes to an empty temporary file, so ftell after the save gives the number of bytes
    // written, and rewind lets them be read back for the comparison with the golden text.
    FILE *text = tmpfile();
    EXPECT_EQ(WUD_SaveMessageChannels(set, size, chans.data(), chans.size(), text), WUD_SAVE_OK);
    fclose(set);
    std::string got(static_cast<size_t>(ftell(text)), '\0');
    rewind(text);
    EXPECT_EQ(fread(got.data(), 1, got.size(), text), got.size());
    fclose(text);
    EXPECT_EQ(got, qemfixture::readAll(std::string(QEMMAIN_TESTS_DIR) + "/golden/wudgen_msglog.txt"));
}

#endif

}  // namespace
