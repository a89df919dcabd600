/*
 * Serves each desktop link of the fake device by its application name: every link first gets the
 * version text, then a control loop, a file transfer loop or the plot model takes it. The control
 * loop reads one request letter at a time and answers it from the shared State, offering each
 * letter to the extension first. The transfer loop keeps the RAM disk as a path-to-content map
 * with handles numbered from 1. One mutex guards the state, the logs and the counters, and each
 * getter returns a copy taken under it. The setters for the extension, PC card and plot model wait
 * on a counter and condition variable until no request still uses the old piece.
 */
#include "devicemodel.h"
#include "pccard.h"
#include "ramdisk.h"
#include "rtplot.h"
#include "wireread.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

namespace vesk::testing {

namespace {

using wire::le32;
using wire::readText;

} // namespace

// Called with the lock held, before a piece the requests use is changed: the one they
// used may go once the setter returns, so a request still inside it is waited for.
void DeviceModel::waitPiecesFree(std::unique_lock<std::mutex> &lock) {
    // A real bound: a request the desktop left half sent would otherwise hang the test.
    if (!piecesFree_.wait_for(lock, std::chrono::seconds(20), [this] { return inPieces_ == 0; })) {
        // Aborting rather than returning keeps the pointer from being swapped while a request may
        // still be inside the old piece.
        fprintf(stderr, "fake device: a request is still inside the board stack or PC card model\n");
        abort();
    }
}

void DeviceModel::setPcCard(PcCardModel *card) {
    std::unique_lock<std::mutex> lock(mu_);
    // The assignment runs with the lock held right after the count was seen at zero, so no request
    // can have taken the old card between the wait and the change.
    waitPiecesFree(lock);
    pcCard_ = card;
}

// Starts the non-volatile block with the default timeout (10000 ms) and buffer size (61440), so it
// holds those values before any test sets one.
DeviceModel::DeviceModel() { state_.nvram = nvBlock(); }

std::string DeviceModel::nvBlock(uint32_t read_timeout_ms, uint32_t sock_bufsize) {
    // A zeroed block of kNvRam (91) bytes, with the timeout written as a u32 at byte 27 and the
    // buffer size as a u32 at byte 31.
    std::string b(kNvRam, '\0');
    b.replace(27, 4, FakeDevice::u32(read_timeout_ms));
    b.replace(31, 4, FakeDevice::u32(sock_bufsize));
    return b;
}

std::vector<DeviceModel::Event> DeviceModel::events() const {
    // Copies under the lock, so a test reads a snapshot that a serving thread cannot change while
    // it is read.
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}
std::vector<std::string> DeviceModel::runRequests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}
std::vector<std::string> DeviceModel::runParmsSet() const {
    std::lock_guard<std::mutex> lock(mu_);
    return parmsSet_;
}
std::map<std::string, std::string> DeviceModel::files() const {
    std::lock_guard<std::mutex> lock(mu_);
    return files_;
}
bool DeviceModel::hasFile(const std::string &path) const {
    std::lock_guard<std::mutex> lock(mu_);
    return files_.count(path) != 0;
}
std::string DeviceModel::file(const std::string &path) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = files_.find(path);
    return it != files_.end() ? it->second : std::string();
}
void DeviceModel::putFile(const std::string &path, const std::string &content) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = content;
}

void DeviceModel::removeFile(const std::string &path) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.erase(path);
}

std::vector<std::string> DeviceModel::afterRefusals() const {
    std::unique_lock<std::mutex> lock(mu_);
    // A real bound: a desktop that keeps such a link open would otherwise hang the test.
    afterDone_.wait_for(lock, std::chrono::seconds(10), [this] { return afterOpen_ == 0; });
    // Returns after 10 s even if a link is still open; that link's entry is pushed only when it
    // closes, so it is missing from this list.
    return afterRefusals_;
}

void DeviceModel::clearEvents() {
    // Files, state, pending refusals and open handles are kept; only the logs are cleared.
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
    afterRefusals_.clear();
    requests_.clear();
    parmsSet_.clear();
}

void DeviceModel::setRealTimePlot(RealTimePlotModel *plot) {
    std::unique_lock<std::mutex> lock(mu_);
    // A real bound: a link the desktop left open would otherwise hang the test.
    if (!plotIdle_.wait_for(lock, std::chrono::seconds(20), [this] { return plotServing_ == 0; })) {
        fprintf(stderr, "fake device: a real-time plot link is still open\n");
        abort();
    }
    // The plot model is replaced only when no plot link is inside the old one's serve.
    plot_ = plot;
}

// Serves a plot link with the model set when it opened; false when there is none.
bool DeviceModel::servePlot(FakeDevice::Io &io) {
    RealTimePlotModel *plot = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        plot = plot_;
        if (plot == nullptr)
            return false;
        // The link is counted before the lock is released, so the setter cannot swap the model
        // while serve runs outside the lock.
        ++plotServing_;
    }
    plot->serve(io);
    std::lock_guard<std::mutex> lock(mu_);
    --plotServing_;
    plotIdle_.notify_all();
    return true;
}

void DeviceModel::refuseAck(char letter, int nth) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces any earlier count for the letter. Each request of that letter counts it down, and
    // the one that reaches zero is refused: with nth 2 the next request passes and the second is
    // refused. A count of 0 or less never reaches zero.
    refusals_[letter] = nth;
}

void DeviceModel::setExtension(Extension *extension) {
    std::unique_lock<std::mutex> lock(mu_);
    waitPiecesFree(lock);
    extension_ = extension;
}

void DeviceModel::event(const std::string &application, const std::string &request) {
    std::lock_guard<std::mutex> lock(mu_);
    // Takes the lock itself, so callers must not hold mu_, which is not recursive.
    events_.push_back({application, request});
}

// Called with the lock held: a pending request shows once enough polls have come.
void DeviceModel::poll() {
    // Works only after an accepted run request set pending_ and reset polls_. With settle_polls 1
    // the first poll counts to 1 and applies the request; with 3, the first two polls return early
    // and the third applies it. Words 1 to 3 become 0 or 1 from wanted_, and word 4 is cleared.
    if (!pending_)
        return;
    if (++polls_ < state_.settle_polls)
        return;
    state_.run[1] = wanted_[1] != 0 ? 1 : 0;
    state_.run[2] = wanted_[2] != 0 ? 1 : 0;
    state_.run[3] = wanted_[3] != 0 ? 1 : 0;
    state_.run[4] = 0;
    pending_ = false;
}

std::string DeviceModel::runStateBytes(bool masked) const {
    std::string b;
    for (int i = 0; i < 7; ++i)
        b += FakeDevice::u32(state_.run[i] == 0 ? 0u : masked ? (0x100u << i) : state_.run[i]);
    return b;
}

std::string DeviceModel::statusBytes() const {
    // The 28 run-state bytes plus 456 run parameter bytes put pcmConfig at byte 484, and the 7
    // tail words follow its 76 bytes.
    std::string b = runStateBytes(false) + state_.runParms + state_.pcmConfig;
    for (uint32_t w : state_.tail)
        b += FakeDevice::u32(w);
    return b;
}

void DeviceModel::serve(const std::string &application, FakeDevice::Io &io) {
    io.write(FakeDevice::cstr("v4.8"));
    if (application == "ControlPanel")
        control(io);
    else if (application == "FileTransfer")
        transfer(io);
    else if (application == "RealTimePlot" && servePlot(io)) {
    } else {
        // An unknown application, or a plot link with no model, is read and dropped until the
        // desktop closes it.
        std::string rest;
        while (io.read(1, &rest)) {
        }
    }
}

void DeviceModel::control(FakeDevice::Io &io) {
    const std::string app = "ControlPanel";
    for (;;) {
        std::string letter, sub, block;
        if (!io.read(1, &letter))
            return;
        Extension *extension = nullptr;
        bool nak = false;
        // The pieces this request may use (the extension, the PC card) stay until it is
        // answered: a setter that changes them waits for it.
        struct InPieces {
            // Decrements inPieces_ once, either through leave() or at the end of the loop
            // iteration, and wakes setters when it reaches zero.
            DeviceModel *model;
            bool in = true;
            void leave() {
                if (!in)
                    return;
                in = false;
                std::lock_guard<std::mutex> lock(model->mu_);
                if (--model->inPieces_ == 0)
                    model->piecesFree_.notify_all();
            }
            ~InPieces() { leave(); }
        };
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The counter is raised before the extension and card pointers are read, so a setter
            // that saw zero cannot change them under this request.
            ++inPieces_;
        }
        InPieces pieces{this};
        {
            std::lock_guard<std::mutex> lock(mu_);
            extension = extension_;
            const auto due = refusals_.find(letter[0]);
            // Every request of the letter counts down; the request that reaches zero is refused,
            // and its entry is removed so that later ones pass.
            if (due != refusals_.end() && --due->second == 0) {
                nak = true;
                refusals_.erase(due);
            }
        }
        // A refused request is read whole and answered with the other acknowledgement
        // byte; the link stays open. The refusal is recorded before the byte leaves, so a
        // test that saw the desktop fail also finds the event.
        const auto ack = [&] {
            if (nak)
                event(app, std::string(1, letter[0]) + " refused");
            io.write(FakeDevice::u8(nak ? 1 : 0));
        };
        // The extension gets first choice, so a built-in letter it claims is never served by the
        // switch below.
        if (extension != nullptr && extension->handles(letter[0])) {
            std::string request, reply;
            const bool answered = extension->serve(letter[0], io, &request, &reply);
            if (!request.empty())
                event(app, request);
            if (!answered) {
                // The desktop finds the connection ended, as with a device that failed the
                // request, but whatever it still sends is recorded, so that a test can tell
                // what it tried after the failure. The record is whole only once the desktop
                // closed, which its test may have seen before this thread did: it is
                // counted open before the desktop can see the end.
                pieces.leave();
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    ++afterOpen_;
                }
                io.endWrites();
                std::string after, byte;
                while (io.read(1, &byte))
                    after += byte;
                std::lock_guard<std::mutex> lock(mu_);
                afterRefusals_.push_back(after);
                --afterOpen_;
                afterDone_.notify_all();
                return;
            }
            if (nak && !reply.empty()) {
                // The acknowledgement is the reply's last byte: 0 becomes 1, and any other value
                // becomes 0.
                reply.back() = reply.back() == 0 ? 1 : 0;
                event(app, std::string(1, letter[0]) + " refused"); // before the reply: see ack
            }
            io.write(reply);
            continue;
        }
        switch (letter[0]) {
        case 'N':
            if (!io.read(1, &sub))
                return;
            // Sub-byte 1 reads the block; any other value is a set that reads all 91 bytes, even
            // when refused.
            if (sub[0] == 1) {
                event(app, "N get");
                std::lock_guard<std::mutex> lock(mu_);
                io.write(state_.nvram);
            } else {
                if (!io.read(kNvRam, &block))
                    return;
                event(app, "N set");
                if (!nak) {
                    std::lock_guard<std::mutex> lock(mu_);
                    state_.nvram = block;
                }
                ack();
            }
            break;
        case 'd':
            event(app, "d");
            ack();
            break;
        case '?': {
            event(app, "?");
            std::lock_guard<std::mutex> lock(mu_);
            // Polling under the same lock as building the reply means a request that settles on
            // this poll already shows in this answer.
            poll();
            io.write(statusBytes());
            break;
        }
        case 'r': {
            // The sub-byte is read to keep the stream aligned, but its value is not used.
            if (!io.read(1, &sub))
                return;
            event(app, "r");
            std::lock_guard<std::mutex> lock(mu_);
            poll();
            io.write(runStateBytes(true));
            break;
        }
        case 'P':
            if (!io.read(1, &sub))
                return;
            if (sub[0] == 1) {
                event(app, "P get");
                std::lock_guard<std::mutex> lock(mu_);
                io.write(state_.runParms);
            } else {
                if (!io.read(kRunParms, &block))
                    return;
                event(app, "P set");
                if (!nak) {
                    std::lock_guard<std::mutex> lock(mu_);
                    state_.runParms = block;
                    parmsSet_.push_back(block);
                }
                ack();
            }
            break;
        case 'R':
            if (!io.read(1, &sub))
                return;
            if (sub[0] == 1) {
                event(app, "R get");
                std::lock_guard<std::mutex> lock(mu_);
                std::string b;
                for (uint32_t w : wanted_)
                    b += FakeDevice::u32(w);
                io.write(b);
            } else {
                if (!io.read(28, &block))
                    return;
                event(app, "R set");
                if (!nak) {
                    std::lock_guard<std::mutex> lock(mu_);
                    requests_.push_back(block);
                    for (int i = 0; i < 7; ++i)
                        wanted_[i] = state_.fail_requests ? 0 : le32(block, 4 * static_cast<size_t>(i));
                    if (!state_.drop_requests && !state_.fail_requests) {
                        pending_ = true;
                        polls_ = 0;
                    }
                }
                ack();
            }
            break;
        case 'W':
            if (!io.read(1, &sub))
                return;
            if (sub[0] == 1) {
                event(app, "W get");
                std::lock_guard<std::mutex> lock(mu_);
                // Eleven bytes: sec through wday as one byte each, year and yday as u16, then
                // isdst. The set branch parses the same layout, so year 126 round-trips.
                const int *c = state_.clock;
                std::string b;
                for (int i = 0; i < 6; ++i)
                    b += FakeDevice::u8(static_cast<uint8_t>(c[i]));
                b += FakeDevice::u16(static_cast<uint16_t>(c[6])) + FakeDevice::u16(static_cast<uint16_t>(c[7]));
                b += FakeDevice::u8(static_cast<uint8_t>(c[8]));
                io.write(b);
            } else {
                if (!io.read(11, &block))
                    return;
                event(app, "W set");
                if (!nak) {
                    std::lock_guard<std::mutex> lock(mu_);
                    int *c = state_.clock;
                    for (int i = 0; i < 6; ++i)
                        c[i] = static_cast<uint8_t>(block[static_cast<size_t>(i)]);
                    c[6] = static_cast<uint8_t>(block[6]) | (static_cast<uint8_t>(block[7]) << 8);
                    c[7] = static_cast<uint8_t>(block[8]) | (static_cast<uint8_t>(block[9]) << 8);
                    c[8] = static_cast<uint8_t>(block[10]);
                }
                ack();
            }
            break;
        case '!': {
            std::string word;
            if (!readText(io, &word, 256))
                return;
            event(app, "!" + word);
            // Deletes every file whose path begins with \data\. Any other keyword is recorded but
            // gets no acknowledgement byte.
            if (word == "FILEDEL") {
                if (!nak) {
                    std::lock_guard<std::mutex> lock(mu_);
                    for (auto it = files_.begin(); it != files_.end();)
                        it = it->first.rfind("\\data\\", 0) == 0 ? files_.erase(it) : std::next(it);
                }
                ack();
            }
            break;
        }
        case 'p': {
            if (!io.read(1, &sub))
                return;
            event(app, "p " + std::to_string(static_cast<uint8_t>(sub[0])));
            if (!nak) {
                std::lock_guard<std::mutex> lock(mu_);
                // Sets run parameter byte 6 to the sent value and clears byte 7.
                state_.runParms[6] = sub[0];
                state_.runParms[7] = 0;
            }
            ack();
            break;
        }
        case 't': {
            if (!io.read(8, &block))
                return;
            event(app, "t");
            if (!nak) {
                std::lock_guard<std::mutex> lock(mu_);
                // Overwrites run parameter bytes 32 to 39 with the 8 bytes sent.
                state_.runParms.replace(32, 8, block);
            }
            ack();
            break;
        }
        case 'Z': {
            // The PC card drive: its file count (8, from the first file asked for) and
            // its purge (4).
            std::string drive;
            if (!readText(io, &drive, 256) || !io.read(1, &sub))
                return;
            const uint8_t op = static_cast<uint8_t>(sub[0]);
            event(app, "Z " + std::to_string(op));
            PcCardModel *card = nullptr;
            {
                std::lock_guard<std::mutex> lock(mu_);
                card = pcCard_;
            }
            // A card model serves every op itself, and a false return from it ends the link.
            if (card != nullptr) {
                if (!card->serve(op, io))
                    return;
                break;
            }
            // Without a card model, op 8 skips 8 bytes and answers the card's file count. Op 4
            // skips 1 byte and answers 1 after emptying the count, or 0 when purge_fails is set.
            if (op == 8) {
                if (!io.read(8, &block))
                    return;
                std::lock_guard<std::mutex> lock(mu_);
                io.write(FakeDevice::u32(state_.card_files));
            } else if (op == 4) {
                if (!io.read(1, &block))
                    return;
                std::lock_guard<std::mutex> lock(mu_);
                if (!state_.purge_fails)
                    state_.card_files = 0;
                io.write(FakeDevice::u8(state_.purge_fails ? 0 : 1));
            } else {
                event(app, "unknown Z " + std::to_string(op));
                return;
            }
            break;
        }
        case 'M': {
            if (!io.read(1, &sub) || !io.read(8, &block))
                return;
            const uint32_t size = le32(block, 0), at = le32(block, 4);
            if (sub[0] == 1) {
                event(app, "M get");
                std::lock_guard<std::mutex> lock(mu_);
                const std::string &m = state_.memory;
                // The answer is padded with zeros to size: with 10 bytes of memory, at 8 and size
                // 4 give 2 stored bytes and 2 zeros. An address past the end gives all zeros.
                std::string piece = at < m.size() ? m.substr(at, size) : std::string();
                piece.resize(size, '\0');
                io.write(piece);
            } else {
                std::string data;
                // A set larger than 1 MiB ends the link before its data is read.
                if (size > (1u << 20) || !io.read(size, &data))
                    return;
                event(app, "M set");
                if (!nak) {
                    std::lock_guard<std::mutex> lock(mu_);
                    std::string &m = state_.memory;
                    // The sum is done in size_t, so at + size cannot wrap the 32-bit fields. The
                    // gap before at is zero-filled.
                    if (m.size() < static_cast<size_t>(at) + size)
                        m.resize(static_cast<size_t>(at) + size, '\0');
                    m.replace(at, size, data);
                }
                ack();
            }
            break;
        }
        case 'Q': {
            event(app, "Q");
            std::lock_guard<std::mutex> lock(mu_);
            io.write(boardListAnswer(state_.boards));
            break;
        }
        default:
            // A request the model does not know: the device would not answer it either.
            event(app, std::string("unknown ") + letter);
            return;
        }
    }
}

void DeviceModel::transfer(FakeDevice::Io &io) {
    const std::string app = "FileTransfer";
    for (;;) {
        std::string head;
        // Each request starts with 5 bytes: a 32-bit handle, then the request letter.
        if (!io.read(5, &head))
            return;
        const uint32_t handle = le32(head, 0);
        const char letter = head[4];
        auto pathOf = [&](uint32_t h) -> std::string {
            std::lock_guard<std::mutex> lock(mu_);
            // Handles count up from 1 and are never reused, and a repeated open adds another
            // handle. Handle 0 or an unknown one gives the empty path.
            return (h >= 1 && h <= handles_.size()) ? handles_[h - 1] : std::string();
        };
        switch (letter) {
        case 'O': {
            std::string name, mode;
            if (!readText(io, &name, 64) || !io.read(4, &mode))
                return;
            const uint32_t m = le32(mode, 0);
            event(app, "O " + name);
            std::lock_guard<std::mutex> lock(mu_);
            const bool exists = files_.count(name) != 0;
            // refuse_files is tested first, so nothing is erased. Mode 0 opens only an existing
            // file, bit 1 refuses an existing one, bit 2 removes it first, and bit 4 lets a
            // removed file be made again.
            if (state_.refuse_files || (m == 0 && !exists) || ((m & 1) != 0 && exists)) {
                io.write(std::string(1, '\0'));
                break;
            }
            // With mode 6 on an existing 10-byte file, the file is erased, made again empty, and
            // answers its new handle with size 0. Mode 2 removes the file and answers the single
            // zero byte.
            if ((m & 2) != 0)
                files_.erase(name);
            if ((m & 4) == 0 && (m & 2) != 0) {
                // Removed and not to be made again: nothing to give.
                io.write(std::string(1, '\0'));
                break;
            }
            if (files_.count(name) == 0)
                files_[name] = "";
            handles_.push_back(name);
            io.write(FakeDevice::u32(static_cast<uint32_t>(handles_.size())) +
                     FakeDevice::u32(static_cast<uint32_t>(files_[name].size())));
            break;
        }
        case 'I': {
            const std::string path = pathOf(handle);
            std::lock_guard<std::mutex> lock(mu_);
            const auto it = files_.find(path);
            // The size is followed by 12 zero bytes; an unknown path answers size 0.
            const uint32_t size = it != files_.end() ? static_cast<uint32_t>(it->second.size()) : 0;
            io.write(FakeDevice::u32(size) + std::string(12, '\0'));
            break;
        }
        case 'R': {
            std::string args;
            if (!io.read(8, &args))
                return;
            const uint32_t pos = le32(args, 0), count = le32(args, 4);
            const std::string path = pathOf(handle);
            std::lock_guard<std::mutex> lock(mu_);
            // For an unknown handle the path is empty, and operator[] adds an empty entry under
            // that key, so the reply is a zero count.
            const std::string &content = files_[path];
            // Reading from pos 8 for 5 bytes of a 10-byte file gives the 2 remaining bytes; a pos
            // at or past the end gives none.
            const std::string piece = pos < content.size() ? content.substr(pos, count) : std::string();
            io.write(FakeDevice::u32(static_cast<uint32_t>(piece.size())) + piece);
            break;
        }
        case 'W': {
            std::string args, data;
            if (!io.read(8, &args))
                return;
            const uint32_t pos = le32(args, 0), count = le32(args, 4);
            // The data is read before the room check, so a refused write still takes all its bytes
            // off the link.
            if (count > (1u << 20) || !io.read(count, &data))
                return;
            const std::string path = pathOf(handle);
            std::lock_guard<std::mutex> lock(mu_);
            size_t total = 0;
            for (const auto &f : files_)
                total += f.second.size();
            std::string &content = files_[path];
            // Only this file's growth counts against the room: 100 bytes written at pos 90 for 20
            // grow the file by 10.
            const size_t grown = pos + count > content.size() ? pos + count - content.size() : 0;
            if (path.empty() || total + grown > state_.disk_room) {
                io.write(FakeDevice::u8(0));
                break;
            }
            if (content.size() < pos + count)
                content.resize(pos + count, '\0');
            content.replace(pos, count, data);
            io.write(FakeDevice::u8(1));
            break;
        }
        case 'D': {
            std::string dir;
            if (!readText(io, &dir, 64))
                return;
            event(app, "D " + dir);
            std::string listing;
            {
                std::lock_guard<std::mutex> lock(mu_);
                // The whole-disk listing comes from ramDiskListing with the damaged fields; the
                // loop below then skips every file.
                if (dir == "*")
                    listing = ramDiskListing(files_, state_.damage);
                for (const auto &f : files_) {
                    if (dir == "*" || f.first.rfind(dir, 0) != 0)
                        continue;
                    const std::string rest = f.first.substr(dir.size());
                    if (!rest.empty() && rest.find('\\') == std::string::npos)
                        listing += FakeDevice::cstr(rest);
                }
            }
            // An empty text ends the listing, so an empty directory answers that text alone.
            io.write(listing + FakeDevice::cstr(""));
            break;
        }
        default:
            event(app, std::string("unknown ") + letter);
            return;
        }
    }
}

} // namespace vesk::testing
