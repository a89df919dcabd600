// Small Wud data sets built by hand, byte by byte as the device lays them out: a header,
// chained channel areas with their descriptions and records, keywords, and the PC card
// component files that the records point into. For the reader, quick view, translation
// and consolidation tests and the fuzz target.
#pragma once

#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace wudsets {

constexpr const char *kPcm = "KeltoVeskPCMDataFile-v1.1";
constexpr const char *kRam = "Kelto6130DataFile-v1.1";
constexpr const char *kXlat = "Kelto6130PCMDataFile-v1.1";

class Builder {
public:
    std::vector<uint8_t> b;

    explicit Builder(const char *ident = kPcm) {
        b.resize(184);
        put16(52, 1);
        memcpy(b.data() + 56, ident, strlen(ident));
        // The directory area, as the device makes it right after the header.
        const uint32_t dir = area(140, -1, 0);
        hdrPtr(7, dir);
    }
    uint32_t size() const { return static_cast<uint32_t>(b.size()); }
    void put16(uint32_t at, uint16_t v) {
        grow(at + 2);
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(uint32_t at, uint32_t v) {
        grow(at + 4);
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t get32(uint32_t at) const {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    void put3(uint32_t at, uint32_t v) {
        for (int i = 0; i < 3; ++i)
            put32(at + 4 * i, v);
    }
    void putText(uint32_t at, const std::string &t) {
        grow(at + static_cast<uint32_t>(t.size()));
        memcpy(b.data() + at, t.data(), t.size());
    }
    void hdrPtr(int i, uint32_t v) {
        for (int c = 0; c < 3; ++c)
            put32(88 + 32 * c + 4 * i, v);
    }
    void chanPtr(uint32_t ca, int i, uint32_t v) {
        for (int c = 0; c < 3; ++c)
            put32(ca + 104 + 32 * c + 4 * i, v);
    }
    void next(uint32_t a, uint32_t v) {
        for (int c = 0; c < 3; ++c)
            put32(a + 8 + 16 * c, v);
    }
    // A new area at the end with its head (self, size, back) in all three copies.
    uint32_t area(uint32_t length, int16_t kind, int16_t type) {
        const uint32_t at = size();
        grow(at + length);
        for (int c = 0; c < 3; ++c) {
            put32(at + 16 * c, at);
            put32(at + 4 + 16 * c, length);
        }
        put16(at + 52, static_cast<uint16_t>(kind));
        put16(at + 54, static_cast<uint16_t>(type));
        return at;
    }
    uint32_t channel(const std::string &name, int16_t type, uint16_t run = 1, uint32_t seq = 1) {
        const uint32_t ca = area(296, 2, type);
        put32(ca + 48, seq);
        putText(ca + 56, name.substr(0, 31));
        put16(ca + 88, run);
        putText(ca + 92, "TEST");
        if (lastChannel_ == 0)
            hdrPtr(0, ca);
        else
            next(lastChannel_, ca);
        lastChannel_ = ca;
        return ca;
    }
    // The description: sample type code and points per dimension.
    uint32_t desc(uint32_t ca, uint16_t sampleType, const std::vector<uint32_t> &dims, uint32_t recSize = 0,
                  uint32_t maxWord = 0) {
        const uint32_t d = area(104 + 92 * static_cast<uint32_t>(dims.size()) + 92, 3, typeOf(ca));
        put16(d + 56, static_cast<uint16_t>(dims.size()));
        put16(d + 58, sampleType);
        put32(d + 80, maxWord);
        put32(d + 100, recSize);
        for (size_t i = 0; i < dims.size(); ++i) {
            put32(d + 104 + 92 * static_cast<uint32_t>(i), dims[i]);
            putText(d + 104 + 92 * static_cast<uint32_t>(i) + 12, "Time");
        }
        chanPtr(ca, 0, d);
        return d;
    }
    // A data record after prev (0: the channel's first), with the bytes that follow its
    // head (inline data of the RAM types).
    uint32_t record(uint32_t ca, uint32_t prev, uint32_t first, uint32_t points, const std::vector<uint8_t> &data = {},
                    uint32_t headLength = 160) {
        const uint32_t r = area(headLength + static_cast<uint32_t>(data.size()), 4, typeOf(ca));
        put32(r + 56, first);
        put32(r + 60, points);
        if (!data.empty())
            memcpy(b.data() + r + headLength, data.data(), data.size());
        if (prev == 0)
            chanPtr(ca, 1, r);
        else
            next(prev, r);
        return r;
    }
    void rda(uint32_t rec, int type, uint32_t offset, uint32_t chanIndex) {
        const uint32_t p = type == 102 ? 92 : 76;
        put3(rec + p, offset);
        put3(rec + p + 12, chanIndex);
    }
    void mux(uint32_t rec, uint32_t frameSize, uint32_t muxOffset, uint32_t muxBytes, uint32_t fileIndex,
             uint32_t numMux) {
        put3(rec + 100, frameSize);
        put3(rec + 112, muxOffset);
        put3(rec + 124, muxBytes);
        put3(rec + 136, fileIndex);
        put3(rec + 148, numMux);
    }
    // A keyword on the global chain (ca 0) or the channel's chain.
    uint32_t keyword(const std::string &name, const std::string &value, uint32_t ca = 0) {
        const uint32_t dist = static_cast<uint32_t>(name.size()) + 1;
        const uint32_t k = area(64 + dist + static_cast<uint32_t>(value.size()), ca ? 8 : 7, 0);
        put32(k + 56, dist);
        put32(k + 60, static_cast<uint32_t>(value.size()));
        putText(k + 64, name);
        putText(k + 64 + dist, value);
        uint32_t &last = ca ? lastChanKeyword_[ca] : lastGlobal_;
        if (last == 0) {
            if (ca)
                chanPtr(ca, 2, k);
            else
                hdrPtr(3, k);
        } else {
            next(last, k);
        }
        last = k;
        return k;
    }
    std::string bytes() const { return std::string(b.begin(), b.end()); }

private:
    void grow(uint32_t n) {
        if (b.size() < n)
            b.resize(n);
    }
    int16_t typeOf(uint32_t ca) const { return static_cast<int16_t>(b[ca + 54] | (b[ca + 55] << 8)); }

    uint32_t lastChannel_ = 0, lastGlobal_ = 0;
    std::map<uint32_t, uint32_t> lastChanKeyword_;
};

inline std::vector<uint8_t> le32s(const std::vector<uint32_t> &v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return out;
}
inline std::vector<uint8_t> le16s(const std::vector<int16_t> &v) {
    std::vector<uint8_t> out;
    for (int16_t x : v) {
        out.push_back(static_cast<uint8_t>(x));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
    }
    return out;
}

// A PC card data set as the device leaves it after the fix-up: the root and its component
// files, with the channels' true values for the checks.
struct CardSet {
    std::string root;
    std::vector<std::string> files;  // component files 1..N
    std::vector<uint32_t> required;  // their lengths
    std::vector<uint32_t> endWord;
    uint32_t rootLength = 0;
    uint32_t gap = 0;  // bytes between the end of the root and the first remote data
    // Channel values: A (101, int16, two records), D and E (201 group, int16, three samples
    // per frame... see make()).
    std::vector<int16_t> a, d, e;
    std::vector<uint32_t> bBins, cBins, cStack;
    uint32_t aArea = 0, bArea = 0, cArea = 0, dArea = 0, eArea = 0;

    void writeTo(const std::filesystem::path &dir) const {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "wud00000.wuc", std::ios::binary) << root;
        for (size_t i = 0; i < files.size(); ++i) {
            char name[32];
            snprintf(name, sizeof name, "wud%05zu.wuc", i + 1);
            std::ofstream(dir / name, std::ios::binary) << files[i];
        }
    }
    // The consolidated data set: the root followed by every component file.
    std::string joined() const {
        std::string out = root + std::string(gap, '\0');
        for (const auto &f : files)
            out += f;
        return out;
    }
};

// Channels (in chain order): A type 101 int16 with two records (10 and 6 samples); B type
// 106, 8 bins; C type 104, 4 bins and a stack of 3 values; D and E a 201 group of int16
// channels with frames of 2 samples each (5 samples: 3 frames, the last one padded); a RAM
// channel R of type 1 with inline data in between. Keywords "DF_SetupFileName" and
// "DF_NodeFileName" (given), plus abnormal runs when asked.
inline CardSet makeCardSet(const std::string &setupName = "C:\\tests\\my setup.qem",
                           const std::string &nodeName = "test", int abnormalRuns = 0, bool fixedUp = true,
                           uint32_t gap = 0) {
    Builder w;
    CardSet s;
    w.keyword("DF_SetupFileName", setupName + std::string(1, '\0'));
    w.keyword("DF_NodeFileName", nodeName + std::string(1, '\0'));
    for (int r = 1; r <= abnormalRuns; ++r)
        w.keyword("DF_EndRunError_" + std::to_string(r), std::to_string(r) + " ended with error reset");
    s.a = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, 12, 13, 14, 15, 16};
    s.bBins = {1, 2, 3, 4, 5, 6, 7, 8};
    s.cBins = {10, 20, 30, 40};
    s.cStack = {0x3f800000u, 0x40000000u, 0x40400000u};
    s.d = {100, 101, 102, 103, 104};
    s.e = {-100, -101, -102, -103, -104};

    s.aArea = w.channel("A.RN_1", 101);
    w.desc(s.aArea, 784, {16});
    const uint32_t a1 = w.record(s.aArea, 0, 0, 10);
    const uint32_t a2 = w.record(s.aArea, a1, 10, 6);
    const uint32_t ram = w.channel("R.RN_1", 1);
    w.desc(ram, 784, {3});
    w.record(ram, 0, 0, 3, le16s({7, 8, 9}), 76);
    s.bArea = w.channel("B.RN_1", 106);
    w.desc(s.bArea, 288, {8});
    const uint32_t b1 = w.record(s.bArea, 0, 0, 8);
    s.cArea = w.channel("C.RN_1", 104);
    w.desc(s.cArea, 288, {4});
    const uint32_t c1 = w.record(s.cArea, 0, 0, 4);
    const uint32_t cs = w.area(160, 9, 104);
    w.chanPtr(s.cArea, 5, cs);
    w.put32(cs + 64, 3);
    s.dArea = w.channel("D.RN_1", 201);
    w.desc(s.dArea, 784, {5});
    const uint32_t d1 = w.record(s.dArea, 0, 0, 5);
    s.eArea = w.channel("E.RN_1", 201);
    w.desc(s.eArea, 784, {5});
    const uint32_t e1 = w.record(s.eArea, 0, 0, 5);

    const uint32_t R = w.size() + gap;
    s.rootLength = w.size();
    s.gap = gap;
    // Component files: 1 A, 2 B, 3 C, 4 C's stack, 5 the D/E group.
    std::vector<uint8_t> f1 = le16s(s.a);
    std::vector<uint8_t> f2 = le32s(s.bBins);
    std::vector<uint8_t> t = le32s({1});
    f2.insert(f2.end(), t.begin(), t.end());
    std::vector<uint8_t> f3 = le32s(s.cBins);
    f3.insert(f3.end(), t.begin(), t.end());
    std::vector<uint8_t> f4 = le32s(s.cStack);
    f4.insert(f4.end(), t.begin(), t.end());
    std::vector<uint8_t> f5;
    for (int fr = 0; fr < 3; ++fr) {
        for (int ch = 0; ch < 2; ++ch) {
            const auto &v = ch == 0 ? s.d : s.e;
            for (int k = 0; k < 2; ++k) {
                const size_t i = static_cast<size_t>(fr * 2 + k);
                const int16_t x = i < v.size() ? v[i] : 0;
                f5.push_back(static_cast<uint8_t>(x));
                f5.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
            }
        }
    }
    const std::vector<std::vector<uint8_t>> files = {f1, f2, f3, f4, f5};
    uint32_t o = R;
    std::vector<uint32_t> starts;
    for (const auto &f : files) {
        starts.push_back(o);
        o += static_cast<uint32_t>(f.size());
    }
    w.rda(a1, 101, fixedUp ? starts[0] : 0, 1);
    w.rda(a2, 101, fixedUp ? starts[0] + 20 : 0, 1);
    w.rda(b1, 106, fixedUp ? starts[1] : 0, 2);
    w.rda(c1, 104, fixedUp ? starts[2] : 0, 3);
    w.rda(cs, 104, fixedUp ? starts[3] : 0, 4);
    w.rda(d1, 201, fixedUp ? starts[4] : 0, 5);
    w.rda(e1, 201, fixedUp ? starts[4] : 0, 6);
    w.mux(d1, 4, 0, 8, 5, 2);
    w.mux(e1, 4, 4, 8, 5, 2);
    s.root = w.bytes();
    for (const auto &f : files) {
        s.files.emplace_back(f.begin(), f.end());
        s.required.push_back(static_cast<uint32_t>(f.size()));
    }
    s.endWord = {0, 1, 1, 1, 0};
    return s;
}

// The smallest card set the upload takes: the setup name keyword and one channel A
// (type 101, int16, one record of 4 samples) in component file 1.
inline CardSet makeSmallCardSet() {
    Builder w;
    CardSet s;
    w.keyword("DF_SetupFileName", std::string("s") + std::string(1, '\0'));
    s.a = {1, -2, 3, -4};
    s.aArea = w.channel("A.RN_1", 101);
    w.desc(s.aArea, 784, {4});
    const uint32_t a1 = w.record(s.aArea, 0, 0, 4);
    s.rootLength = w.size();
    w.rda(a1, 101, s.rootLength, 1);
    s.root = w.bytes();
    const std::vector<uint8_t> f1 = le16s(s.a);
    s.files.emplace_back(f1.begin(), f1.end());
    s.required.push_back(static_cast<uint32_t>(f1.size()));
    s.endWord = {0};
    return s;
}

// A data set kept in the RAM disk only, as the device writes it without card storage: the
// setup name keyword, a type 1 channel T (int16, 9000 samples: more than one stream
// request) and a type 3 channel P (float32, 4 values), their samples inline after the
// record heads.
inline std::string makeRamSet() {
    Builder w(kRam);
    w.keyword("DF_SetupFileName", std::string("r") + std::string(1, '\0'));
    std::vector<int16_t> v(9000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(i * 7 - 3000);
    const uint32_t t = w.channel("T.RN_1", 1);
    w.desc(t, 784, {9000});
    w.record(t, 0, 0, 9000, le16s(v), 76);
    const uint32_t p = w.channel("P.RN_1", 3);
    w.desc(p, 32, {4});
    w.record(p, 0, 0, 4, le32s({0x3f800000u, 0xbf800000u, 0x40000000u, 0xc0000000u}), 76);
    return w.bytes();
}

// A data set of remote RAM disk storage as the card's root file holds it: of the PC card
// kind, but every channel in the RAM disk (one type 1 channel T of int16 samples inline
// per run), so that the card holds no other component file. The keywords are the head the
// device keeps; the first `trimmedRuns` runs behind it were moved off the RAM disk, and
// the state area records them as the displacement. `ram` is what the RAM disk keeps.
struct RemoteSet {
    std::string root, ram;
    uint32_t head = 0, displacement = 0;
};
inline RemoteSet makeRemoteSet(const std::string &setupName, int runs = 5, uint32_t samples = 3000,
                               int trimmedRuns = 2) {
    Builder w;
    w.keyword("DF_SetupFileName", setupName + std::string(1, '\0'));
    w.keyword("DF_NodeFileName", std::string("test") + std::string(1, '\0'));
    RemoteSet s;
    s.head = w.size();
    for (int r = 1; r <= runs; ++r) {
        std::vector<int16_t> v(samples);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16_t>(r * 1000 + static_cast<int>(i % 977));
        const uint32_t t =
            w.channel("T.RN_" + std::to_string(r), 1, static_cast<uint16_t>(r), static_cast<uint32_t>(r));
        w.desc(t, 784, {samples});
        w.record(t, 0, 0, samples, le16s(v), 76);
        if (r == trimmedRuns)
            s.displacement = w.size() - s.head;
    }
    const uint32_t state = 184;
    w.put3(state + 56, s.head);
    w.put3(state + 68, s.displacement);
    s.root = w.bytes();
    s.ram = s.root.substr(0, s.head) + s.root.substr(s.head + s.displacement);
    return s;
}

}  // namespace wudsets
