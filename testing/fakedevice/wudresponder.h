// The fake device's data-set side: script steps that answer the upload commands ('u' 1,
// 2, 4, 5, 6) and stream device files ('U') from a directory of component files, as the
// device's control sub-link does, and hand out the RAM-disk data-set file over the
// file-transfer sub-link. A stream can be cut after a given number of its bytes
// (the connection closes there) or its open left without a reply.
//
// The stream is scripted exactly as the desktop asks for it: requests of at most
// `unit` x 32 bytes, answered at once; the desktop reads them in pieces of its transfer
// buffer, so a cut inside a piece loses that piece and the upload resumes at the last
// whole piece.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakedevice.h"

namespace vesk::testing {

class WudResponder {
public:
    using Script = FakeDevice::Script;

    // dir holds "wud00000.wuc", "wud00001.wuc", ... as the card has them.
    explicit WudResponder(std::filesystem::path dir, uint32_t block = 2048, uint32_t unit = 512)
        : dir_(std::move(dir)), block_(block), unit_(unit) {}

    std::string file(uint32_t i) const {
        char name[32];
        snprintf(name, sizeof name, "wud%05u.wuc", i);
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string devicePath(uint32_t i) {
        char name[40];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", i);
        return name;
    }

    // 'u' 1: the corruption flag, the root length, then the required lengths and the
    // end-word flags of files 1..N.
    static Script &consolidate(Script &s, uint32_t corrupt, uint32_t root, const std::vector<uint32_t> &required,
                               const std::vector<uint32_t> &endWords) {
        std::string reply = FakeDevice::u32(corrupt) + FakeDevice::u32(root);
        for (uint32_t v : required)
            reply += FakeDevice::u32(v);
        for (uint32_t v : endWords)
            reply += FakeDevice::u32(v);
        return s.expect(FakeDevice::u8('u') + FakeDevice::u8(1)).send(reply);
    }
    // 'u' 2: the lengths of files 1..N on the card, in batches of 100 with their sums.
    static Script &fileStat(Script &s, const std::vector<uint32_t> &lengths) {
        for (size_t first = 0; first < lengths.size(); first += 100) {
            const size_t count = std::min<size_t>(100, lengths.size() - first);
            std::string reply;
            uint32_t sum = 0;
            for (size_t i = first; i < first + count; ++i) {
                reply += FakeDevice::u32(lengths[i]);
                sum += lengths[i];
            }
            s.expect(FakeDevice::u8('u') + FakeDevice::u8(2) + FakeDevice::u32(static_cast<uint32_t>(first + 1)) +
                     FakeDevice::u32(static_cast<uint32_t>(count)))
                .send(FakeDevice::u32(sum) + reply);
        }
        return s;
    }
    // 'u' 4: the run information of the RAM-disk data set.
    static Script &runInfo(Script &s, uint32_t corrupt, uint32_t headSize, const std::vector<uint16_t> &runs,
                           const std::vector<uint32_t> &bytes, const std::vector<uint32_t> &firstFile,
                           const std::vector<uint32_t> &fileCount) {
        std::string reply = FakeDevice::u32(corrupt) + FakeDevice::u16(static_cast<uint16_t>(runs.size())) +
                            FakeDevice::u32(headSize);
        for (uint16_t r : runs)
            reply += FakeDevice::u16(r);
        for (const auto *v : {&bytes, &firstFile, &fileCount})
            for (uint32_t x : *v)
                reply += FakeDevice::u32(x);
        return s.expect(FakeDevice::u8('u') + FakeDevice::u8(4)).send(reply);
    }
    // 'u' 5: a temporary partial image (status 0 with its size and name, or a status).
    static Script &tempImage(Script &s, uint32_t selector, uint16_t first, uint16_t last, uint32_t status,
                             uint32_t size, const std::string &name) {
        s.expect(FakeDevice::u8('u') + FakeDevice::u8(5) + FakeDevice::u32(selector) + FakeDevice::u16(first) +
                 FakeDevice::u16(last));
        return status != 0 ? s.send(FakeDevice::u32(status))
                           : s.send(FakeDevice::u32(0) + FakeDevice::u32(size) + FakeDevice::cstr(name));
    }
    // 'u' 6: the temporary image removed.
    static Script &dropImage(Script &s, const std::string &name) {
        return s.expect(FakeDevice::u8('u') + FakeDevice::u8(6) + FakeDevice::cstr(name)).send(FakeDevice::u8(0));
    }

    // 'U' of file i from byte `from` for `deviceBytes` bytes (the desktop asks for no
    // more), then the end of the stream. With cutAfter below the bytes to send, the
    // connection closes after that many of them; returns false then (the script ends).
    bool stream(Script &s, uint32_t i, uint32_t from, uint32_t deviceBytes, uint64_t *cutAfter = nullptr) const {
        return streamBytes(s, devicePath(i), file(i), from, deviceBytes, cutAfter);
    }
    // The same for any device file with the given contents (a temporary image).
    bool streamBytes(Script &s, const std::string &path, const std::string &data, uint32_t from, uint32_t deviceBytes,
                     uint64_t *cutAfter = nullptr) const {
        s.expect(FakeDevice::u8('U') + FakeDevice::u32(from) + FakeDevice::u32(block_) + FakeDevice::cstr(path))
            .send(FakeDevice::u8(0));
        const uint32_t C = 32 * unit_;
        for (uint32_t at = from; at < deviceBytes;) {
            const uint32_t n = std::min(deviceBytes - at, C);
            std::string bytes = at < data.size() ? data.substr(at, n) : std::string();
            bytes.resize(n, '\0');
            s.expect(FakeDevice::u32(n) + FakeDevice::u32(n) + FakeDevice::u32(n));
            if (cutAfter != nullptr && *cutAfter < n) {
                s.send(bytes.substr(0, static_cast<size_t>(*cutAfter))).cut();
                return false;
            }
            if (cutAfter != nullptr)
                *cutAfter -= n;
            s.send(bytes);
            at += n;
        }
        s.expect(FakeDevice::u32(0) + FakeDevice::u32(0) + FakeDevice::u32(0));
        if (cutAfter != nullptr && *cutAfter == 0) {
            s.cut();
            return false;
        }
        s.send(FakeDevice::u8(0));
        return true;
    }
    // The file-transfer sub-link's side of a RAM-disk file (such as "\data\test.wud"): its open
    // and size alone, or its open, size and every piece of it as the desktop reads it (in
    // stream requests of `unit` x 32 bytes, each in pieces of the transfer buffer).
    static Script &deviceFileSize(Script &s, const std::string &path, uint32_t size) {
        return s.expect(FakeDevice::u32(0) + "O" + FakeDevice::cstr(path) + FakeDevice::u32(0))
            .send(FakeDevice::u32(kFileHandle) + FakeDevice::u32(size))
            .expect(FakeDevice::u32(kFileHandle) + "I")
            .send(FakeDevice::u32(size) + FakeDevice::u16(2026) + FakeDevice::u16(1) + FakeDevice::u16(2) +
                  FakeDevice::u16(3) + FakeDevice::u16(4) + FakeDevice::u16(5));
    }
    Script &deviceFile(Script &s, const std::string &path, const std::string &bytes) const {
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        deviceFileSize(s, path, size);
        const uint32_t C = 32 * unit_;
        for (uint32_t at = 0; at < size;) {
            const uint32_t chunk = std::min(size - at, C);
            for (uint32_t k = 0; k < chunk;) {
                const uint32_t piece = std::min(chunk - k, block_);
                s.expect(FakeDevice::u32(kFileHandle) + "R" + FakeDevice::u32(at + k) + FakeDevice::u32(piece))
                    .send(FakeDevice::u32(piece) + bytes.substr(at + k, piece));
                k += piece;
            }
            at += chunk;
        }
        return s;
    }

    // 'U' that the device takes and never answers (a file it cannot open).
    static Script &silentOpen(Script &s, uint32_t i, uint32_t from, uint32_t block = 2048) {
        return s.expect(FakeDevice::u8('U') + FakeDevice::u32(from) + FakeDevice::u32(block) +
                        FakeDevice::cstr(devicePath(i)))
            .stall();
    }
    // Where the desktop resumes after a cut `cut` bytes into a stream of deviceBytes from
    // `from`: the last whole piece it received.
    uint32_t resumeAt(uint32_t from, uint32_t deviceBytes, uint64_t cut) const {
        uint32_t done = from;
        const uint32_t C = 32 * unit_;
        uint64_t left = cut;
        for (uint32_t at = from; at < deviceBytes;) {
            const uint32_t n = std::min(deviceBytes - at, C);
            for (uint32_t k = 0; k < n;) {
                const uint32_t piece = std::min(n - k, block_);
                if (left < piece)
                    return done;
                left -= piece;
                done += piece;
                k += piece;
            }
            at += n;
        }
        return done;
    }
    uint32_t block() const { return block_; }

private:
    static constexpr uint32_t kFileHandle = 0x10;
    std::filesystem::path dir_;
    uint32_t block_, unit_;
};

}  // namespace vesk::testing
