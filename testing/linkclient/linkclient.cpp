// The link client of the tests, the benchmarks and the main job's driver.
#include "linkclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace vesk::linkclient {

namespace {

// Every check in this file reports through here: it throws LinkError with the text, so a failed
// check never returns to its caller.
[[noreturn]] void fail(const std::string &what)
{
    throw LinkError(what);
}

// Little-endian: the n low bytes of v, least significant first; le(0x01020304, 2) gives the bytes
// 0x04 then 0x03, and bytes above n are dropped.
std::string le(uint32_t v, int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

} // namespace

// ---- wire ----

Wire &Wire::u8(uint8_t v)
{
    // Each writer returns *this, so a request is built as one chain, such as
    // Wire().u8('M').u8(1).u32(length).
    bytes_ += static_cast<char>(v);
    return *this;
}

Wire &Wire::u16(uint16_t v)
{
    bytes_ += le(v, 2);
    return *this;
}

Wire &Wire::u32(uint32_t v)
{
    bytes_ += le(v, 4);
    return *this;
}

Wire &Wire::f32(float v)
{
    // The float goes out as its IEEE bits in a little-endian 32-bit word.
    return u32(bits_of_f32(v));
}

Wire &Wire::text(std::string_view t, size_t limit)
{
    // The text is sent NUL-terminated, and a reader that stops at the first NUL, as
    // Connection::text does, would end an embedded-NUL text early and take the rest as the next
    // field.
    if (t.find('\0') != std::string_view::npos)
        fail("a text holds a NUL");
    // The limit counts characters without the terminator: a text of exactly limit characters
    // passes and takes limit + 1 bytes.
    if (t.size() > limit)
        fail("text of " + std::to_string(t.size()) + " characters, the device reads at most " + std::to_string(limit));
    bytes_.append(t);
    bytes_ += '\0';
    return *this;
}

Wire &Wire::block(std::string_view b)
{
    bytes_.append(b);
    return *this;
}

// A count byte, each entry's slot then its masks, then a closing zero byte. A given count is
// written as it is and skips the 255 check; without one the entry count must fit in that byte.
Wire &Wire::group(const std::vector<GroupEntry> &entries, std::optional<uint8_t> count)
{
    if (!count && entries.size() > 255)
        fail("a group of more than 255 boards");
    u8(count ? *count : static_cast<uint8_t>(entries.size()));
    for (const GroupEntry &e : entries) {
        if (e.slot.empty())
            fail("a group entry without a slot name");
        slot(e.slot);
        for (uint32_t m : e.masks)
            u32(m);
    }
    return u8(0);
}

uint16_t get_u16(std::string_view b, size_t at)
{
    // A reply too short throws instead of reading past its end.
    if (at + 2 > b.size())
        fail("reply too short for a 16-bit word");
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t get_u32(std::string_view b, size_t at)
{
    if (at + 4 > b.size())
        fail("reply too short for a 32-bit word");
    uint32_t v = 0;
    // From the most significant byte at at + 3 down to at: the bytes 04 03 02 01 give 0x01020304.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

float f32_of_bits(uint32_t bits)
{
    float v;
    // memcpy moves the bits without conversion, so f32_of_bits(bits_of_f32(x)) gives back the same
    // bits.
    memcpy(&v, &bits, sizeof v);
    return v;
}

uint32_t bits_of_f32(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
}

float get_f32(std::string_view b, size_t at)
{
    return f32_of_bits(get_u32(b, at));
}

// ---- connection ----

Connection Connection::tcp(const std::string &host, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Only a numeric IPv4 address is taken; inet_pton does no name lookup, so a host name fails
    // here.
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        fail("not an IPv4 address: " + host);
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(std::string("socket: ") + strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // errno is kept before close, which may change it, so the message names the connect error.
        const int e = errno;
        ::close(fd);
        fail("connect to " + host + ":" + std::to_string(port) + ": " + strerror(e));
    }
    // Requests are small and answered at once: no delay behind the previous segment.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Connection(fd);
}

std::pair<Connection, int> Connection::pair()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        fail(std::string("socketpair: ") + strerror(errno));
    // The first end becomes a Connection; the second is returned as a raw descriptor that the
    // caller owns and must close.
    return {Connection(sv[0]), sv[1]};
}

Connection::Connection(int fd) : fd_(fd) {}

// The source is left with -1, so its destructor closes nothing; the time limit is copied.
Connection::Connection(Connection &&o) noexcept : fd_(std::exchange(o.fd_, -1)), limit_ms_(o.limit_ms_) {}

Connection &Connection::operator=(Connection &&o) noexcept
{
    // Without the self check, close() would shut the very descriptor about to be taken over.
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        limit_ms_ = o.limit_ms_;
    }
    return *this;
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // fd_ of -1 marks a closed connection; send and read refuse it, closed_by_peer reports it as
    // closed, and a second close does nothing.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void Connection::send(std::string_view bytes)
{
    if (fd_ < 0)
        fail("send on a closed connection");
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error thrown below instead of a SIGPIPE;
        // short sends continue from where they stopped, and EINTR retries.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(std::string("send: ") + strerror(errno));
        done += static_cast<size_t>(n);
    }
}

void Connection::wait_readable()
{
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        // Each wait gets the whole limit again, also after EINTR; a negative limit waits without
        // end, as poll does.
        const int r = poll(&p, 1, limit_ms_);
        if (r > 0)
            return;
        if (r < 0 && errno == EINTR)
            continue;
        fail(r == 0 ? "the device sent nothing within " + std::to_string(limit_ms_) + " ms"
                    : std::string("poll: ") + strerror(errno));
    }
}

std::string Connection::read(size_t n)
{
    if (fd_ < 0)
        fail("read on a closed connection");
    // Exactly n bytes or an exception. The limit holds per wait, not for the whole read: 1000
    // bytes that arrive in pieces, each within the limit, succeed however long all take.
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
        wait_readable();
        const ssize_t r = ::recv(fd_, out.data() + done, n - done, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // recv answering 0 is an orderly close; the message tells how many of the n bytes came.
        if (r <= 0)
            fail("the device closed the connection after " + std::to_string(done) + " of " + std::to_string(n) +
                 " bytes");
        done += static_cast<size_t>(r);
    }
    return out;
}

uint8_t Connection::u8()
{
    return static_cast<uint8_t>(read(1)[0]);
}

uint16_t Connection::u16()
{
    return get_u16(read(2), 0);
}

uint32_t Connection::u32()
{
    return get_u32(read(4), 0);
}

float Connection::f32()
{
    return get_f32(read(4), 0);
}

std::string Connection::text(size_t limit)
{
    // Byte by byte up to the NUL, which is consumed and not returned; text(64) takes up to 64
    // characters, and a lone NUL gives the empty text that ends the lists of dir and
    // resource_files.
    std::string t;
    for (;;) {
        const char c = static_cast<char>(u8());
        if (c == '\0')
            return t;
        if (t.size() == limit)
            fail("a text of more than " + std::to_string(limit) + " characters");
        t += c;
    }
}

bool Connection::closed_by_peer()
{
    if (fd_ < 0)
        return true;
    // Waits within the limit, and a timeout throws; end of stream or a recv error gives true, a
    // byte throws, so the answer is never false.
    wait_readable();
    char c;
    const ssize_t r = ::recv(fd_, &c, 1, 0);
    if (r > 0)
        fail("the device sent a byte " + std::to_string(static_cast<uint8_t>(c)) + " instead of closing");
    return true;
}

bool Connection::nothing_pending()
{
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout asks only what is there now; a poll error, or a closed peer whose end of
    // stream counts as readable, gives false.
    return poll(&p, 1, 0) == 0;
}

std::string Connection::open(std::string_view application)
{
    // The device's answer is a text of up to 64 characters that each application compares with its
    // kVersion.
    send(Wire().text(application, 4096));
    return text(64);
}

// ---- ControlPanel ----

Status Status::decode(std::string_view b)
{
    // Layout: seven run-state words at 0 to 27, run parameters 456 bytes at 28, the card block 76
    // bytes at 484, then seven words from 560, the last ending at byte 588.
    if (b.size() != kSize)
        fail("a status block of " + std::to_string(b.size()) + " bytes");
    Status s;
    for (size_t i = 0; i < 7; ++i)
        s.run_state[i] = get_u32(b, 4 * i);
    s.run_parms = std::string(b.substr(28, 456));
    s.pcmcia = std::string(b.substr(484, 76));
    s.rdsk_size = get_u32(b, 560);
    s.rdsk_free = get_u32(b, 564);
    s.error_flags = get_u32(b, 568);
    s.card_mismatch = get_u32(b, 572);
    s.card_files = get_u32(b, 576);
    s.card_bytes = get_u32(b, 580);
    s.card_verified = get_u32(b, 584);
    return s;
}

std::string error_flag_names(uint32_t flags)
{
    // Bit i names kNames[i]: flags 0x3 give "Internal TimeOut", and 0 gives "none".
    static const char *const kNames[32] = {
        "Internal", "TimeOut", "InvalidConnector", "Memory", "BadRequest", "Calibration", "bit6", "RAMDiskFull",
        "MathException", "ParityStatus", "WarmBoot", "RainFlow", "BadNVRAM", "RAMDiskCorrupt", "MissedInterrupt",
        "ParityError", "PCMDiskFull", "PCMAccess", "PCMDataLosses", "DeviceOverFlow", "QueueOverFlow",
        "PCMDiskError", "ChrChkSumError", "BootError", "RingBufInterface", "CardException", "RingBufInvalid",
        "PCMWudCorrupt", "SmartModuleError", "bit29", "bit30", "bit31"};
    if (flags == 0)
        return "none";
    std::string out;
    for (int i = 0; i < 32; ++i)
        if (flags & (1u << i)) {
            if (!out.empty())
                out += ' ';
            out += kNames[i];
        }
    return out;
}

std::string Status::summary() const
{
    std::ostringstream o;
    o << "reset_lock=" << run_state[0] << " initialised=" << run_state[1] << " preview=" << run_state[2]
      << " running=" << run_state[3] << " post_run=" << run_state[4] << " changing=" << run_state[5]
      << " power_fail=" << run_state[6] << " ramdisk=" << rdsk_free << "/" << rdsk_size << " free"
      << " errors=" << error_flag_names(error_flags) << " card: storage=" << pcm_storage_on()
      << " files=" << card_files << " bytes=" << card_bytes << " mismatch=" << card_mismatch
      << " verified=" << card_verified;
    return o.str();
}

void ControlPanel::open()
{
    const std::string v = c_.open("ControlPanel");
    if (v != kVersion)
        fail("the device answered version \"" + v + "\"");
}

void ControlPanel::end()
{
    // No reply is read after the closing byte.
    c_.send(Wire().u8(0));
}

Status ControlPanel::status()
{
    c_.send(Wire().u8('?'));
    return Status::decode(c_.read(Status::kSize));
}

std::array<uint32_t, 7> ControlPanel::run_state()
{
    // Sub-code 1 reads; the answer is the seven run-state words, 28 bytes.
    c_.send(Wire().u8('r').u8(1));
    const std::string b = c_.read(28);
    std::array<uint32_t, 7> w{};
    for (size_t i = 0; i < 7; ++i)
        w[i] = get_u32(b, 4 * i);
    return w;
}

namespace {

std::string get_block(Connection &c, char letter, size_t size)
{
    // The letter then 1 asks for the block; the reply is exactly size bytes, with no length of its
    // own.
    c.send(Wire().u8(static_cast<uint8_t>(letter)).u8(1));
    return c.read(size);
}

void set_block(Connection &c, char letter, std::string_view block, size_t size)
{
    // The length is checked before anything is sent, so a wrong block never puts extra or missing
    // bytes into the stream; the device then answers one byte, 0 meaning accepted.
    if (block.size() != size)
        fail(std::string("a '") + letter + "' block of " + std::to_string(block.size()) + " bytes");
    c.send(Wire().u8(static_cast<uint8_t>(letter)).u8(2).block(block));
    const uint8_t ack = c.u8();
    if (ack != 0)
        fail(std::string("'") + letter + "' acknowledged with " + std::to_string(ack));
}

} // namespace

// Block sizes: 'P' 456 bytes, the same as the run parameters inside the status block, 'R' 28, 'N'
// 91, 'W' 11.
std::string ControlPanel::run_parms() { return get_block(c_, 'P', 456); }
void ControlPanel::set_run_parms(std::string_view b) { set_block(c_, 'P', b, 456); }
std::string ControlPanel::run_request() { return get_block(c_, 'R', 28); }
void ControlPanel::set_run_request(std::string_view b) { set_block(c_, 'R', b, 28); }
std::string ControlPanel::nvram() { return get_block(c_, 'N', 91); }
void ControlPanel::set_nvram(std::string_view b) { set_block(c_, 'N', b, 91); }
std::string ControlPanel::clock() { return get_block(c_, 'W', 11); }
void ControlPanel::set_clock(std::string_view b) { set_block(c_, 'W', b, 11); }

void ControlPanel::user_triggers(const std::array<uint8_t, 8> &t)
{
    c_.send(Wire().u8('t').block(t.data(), t.size()));
    // The acknowledgement is read and not checked, only so that the next request does not take
    // this byte as its reply.
    c_.u8();
}

void ControlPanel::remote_suspend(uint8_t suspend)
{
    c_.send(Wire().u8('p').u8(suspend));
    c_.u8();
}

uint8_t ControlPanel::measure_clock(uint8_t on_off)
{
    c_.send(Wire().u8('O').u8(on_off));
    return c_.u8();
}

void ControlPanel::apply_digital_io()
{
    c_.send(Wire().u8('d'));
    c_.u8();
}

void ControlPanel::keyword(std::string_view word)
{
    c_.send(Wire().u8('!').text(word, 64));
    // Only FILEDEL has an answer read here; for any other word nothing is read back.
    if (word == "FILEDEL") {
        const uint8_t ack = c_.u8();
        if (ack != 0)
            fail("FILEDEL answered " + std::to_string(ack));
    }
}

std::string ControlPanel::memory_read(uint32_t offset, uint32_t length)
{
    // The length goes before the offset; the reply is length bytes.
    c_.send(Wire().u8('M').u8(1).u32(length).u32(offset));
    return c_.read(length);
}

void ControlPanel::memory_write(uint32_t offset, std::string_view bytes)
{
    c_.send(Wire().u8('M').u8(2).u32(static_cast<uint32_t>(bytes.size())).u32(offset).block(bytes));
    c_.u8();
}

std::vector<std::pair<std::string, uint32_t>> ControlPanel::resource_files(uint8_t directory)
{
    c_.send(Wire().u8('q').u8(directory));
    std::vector<std::pair<std::string, uint32_t>> out;
    for (;;) {
        std::string p = c_.text(4096);
        if (p.empty())
            break;
        out.emplace_back(std::move(p), 0);
    }
    for (auto &e : out)
        e.second = c_.u32();
    return out;
}

WudStat ControlPanel::wud_stat(uint32_t components)
{
    // The reply carries no count, so the caller's must match the device's: 3 components read
    // status, first_size, two sizes and two prefixes, six words in all.
    if (components == 0)
        fail("a data set has at least one component file");
    c_.send(Wire().u8('u').u8(1));
    WudStat s;
    s.status = c_.u32();
    s.first_size = c_.u32();
    for (uint32_t i = 1; i < components; ++i)
        s.sizes.push_back(c_.u32());
    for (uint32_t i = 1; i < components; ++i)
        s.prefix.push_back(c_.u32());
    return s;
}

std::pair<uint32_t, std::vector<uint32_t>> ControlPanel::card_file_sizes(uint32_t first, uint32_t count)
{
    c_.send(Wire().u8('u').u8(2).u32(first).u32(count));
    const uint32_t found = c_.u32();
    std::vector<uint32_t> sizes;
    // count words are read whatever found says.
    for (uint32_t i = 0; i < count; ++i)
        sizes.push_back(c_.u32());
    return {found, sizes};
}

Extraction ControlPanel::extract(uint32_t with_head, uint16_t first_run, uint16_t last_run)
{
    c_.send(Wire().u8('u').u8(5).u32(with_head).u16(first_run).u16(last_run));
    Extraction e;
    e.status = c_.u32();
    // Size and path follow only a status of 0; otherwise the status word is the whole reply.
    if (e.status == 0) {
        e.size = c_.u32();
        e.path = c_.text(256);
    }
    return e;
}

void ControlPanel::delete_path(std::string_view path)
{
    c_.send(Wire().u8('u').u8(6).text(path, 256));
    c_.u8();
}

std::string ControlPanel::stream(std::string_view path, uint32_t offset, uint32_t length, uint32_t piece,
                                 uint32_t request)
{
    // Pieces of zero bytes are refused before the start is sent.
    if (piece == 0 || request == 0)
        fail("a stream needs pieces and requests of at least one byte");
    c_.send(Wire().u8('U').u32(offset).u32(piece).text(path, 128));
    if (c_.u8() != 0)
        fail("the stream's start was not acknowledged with 0");
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        // Each request asks for the rest or request bytes, whichever is less: length 10000 with
        // request 4096 asks 4096, 4096, 1808; length 0 asks nothing and goes straight to the end.
        const uint32_t ask = std::min<uint32_t>(request, length - static_cast<uint32_t>(out.size()));
        c_.send(Wire().u32(ask).u32(ask).u32(ask));
        out += c_.read(ask);
    }
    // Three zero words end the stream, and the device answers one byte, 0 when accepted.
    c_.send(Wire().u32(0).u32(0).u32(0));
    if (c_.u8() != 0)
        fail("the stream's end was not acknowledged with 0");
    return out;
}

uint32_t ControlPanel::card_file_count()
{
    // The request ends with the sub-code 8 and two zero words; the reply is the count alone.
    c_.send(Wire().u8('Z').slot("*").u8(8).u32(0).u32(0));
    return c_.u32();
}

// ---- FileTransfer ----

void FileTransfer::open_app()
{
    const std::string v = c_.open("FileTransfer");
    if (v != kVersion)
        fail("the device answered version \"" + v + "\"");
}

void FileTransfer::end()
{
    // A handle word of all ones ends the session; no reply is read.
    c_.send(Wire().u32(0xFFFFFFFFu));
}

std::vector<std::string> FileTransfer::dir(std::string_view pattern)
{
    // Each request starts with a handle word, 0 where no file is open; the listing ends with an
    // empty text.
    c_.send(Wire().u32(0).u8('D').text(pattern, 64));
    std::vector<std::string> out;
    for (;;) {
        std::string line = c_.text(4096);
        if (line.empty())
            return out;
        out.push_back(std::move(line));
    }
}

std::optional<FileHandle> FileTransfer::open(std::string_view name, uint32_t mode)
{
    c_.send(Wire().u32(0).u8('O').text(name, 64).u32(mode));
    // One NUL says there is no file; a handle whose low byte is 0 begins with a NUL too,
    // and then its other seven bytes follow at once (the device sends the eight bytes in
    // one write).
    const std::string first = c_.read(1);
    // A delete is always answered with the full eight bytes, so no wait is needed.
    if (mode == FT_DELETE) {
        const std::string all = first + c_.read(7);
        return FileHandle{get_u32(all, 0), get_u32(all, 4)};
    }
    if (first[0] == '\0') {
        // The 200 ms wait for the rest of a handle does not depend on the connection's own time
        // limit.
        pollfd p{c_.fd(), POLLIN, 0};
        if (poll(&p, 1, 200) == 0)
            return std::nullopt;
    }
    const std::string rest = c_.read(7);
    const std::string all = first + rest;
    return FileHandle{get_u32(all, 0), get_u32(all, 4)};
}

std::pair<uint32_t, std::string> FileTransfer::info(uint32_t handle)
{
    // The length word comes first; the 12 bytes after it are returned as they are.
    c_.send(Wire().u32(handle).u8('I'));
    const uint32_t length = c_.u32();
    return {length, c_.read(12)};
}

std::string FileTransfer::read(uint32_t handle, uint32_t offset, uint32_t count)
{
    c_.send(Wire().u32(handle).u8('R').u32(offset).u32(count));
    const uint32_t n = c_.u32();
    // A count other than the one asked throws, so a read must stay within the file; get never asks
    // past the length open returned.
    if (n != count)
        fail("'R' answered a count of " + std::to_string(n) + " for " + std::to_string(count));
    return c_.read(n);
}

void FileTransfer::write(uint32_t handle, uint32_t offset, std::string_view bytes)
{
    c_.send(Wire().u32(handle).u8('W').u32(offset).u32(static_cast<uint32_t>(bytes.size())).block(bytes));
    const uint8_t ack = c_.u8();
    // This application acknowledges a write with 1, not the 0 of the ControlPanel blocks.
    if (ack != 1)
        fail("'W' acknowledged with " + std::to_string(ack));
}

void FileTransfer::put(std::string_view name, std::string_view contents, uint32_t piece)
{
    const auto h = open(name, FT_REPLACE);
    if (!h)
        fail("the device gave no file for " + std::string(name));
    // Pieces at rising offsets: 10 bytes with piece 4 write 4, 4 and 2 bytes at 0, 4 and 8; empty
    // contents open the file in FT_REPLACE mode and write nothing.
    for (size_t at = 0; at < contents.size(); at += piece)
        write(h->handle, static_cast<uint32_t>(at), contents.substr(at, piece));
}

std::string FileTransfer::get(std::string_view name, uint32_t piece)
{
    const auto h = open(name, 0);
    if (!h)
        fail("the device has no file " + std::string(name));
    std::string out;
    // Reads in pieces up to the length open reported; an empty file takes no read.
    while (out.size() < h->length) {
        const uint32_t n = std::min<uint32_t>(piece, h->length - static_cast<uint32_t>(out.size()));
        out += read(h->handle, static_cast<uint32_t>(out.size()), n);
    }
    return out;
}

// ---- RealTimePlot ----

void RealTimePlot::open_app()
{
    const std::string v = c_.open("RealTimePlot");
    if (v != kVersion)
        fail("the device answered version \"" + v + "\"");
}

void RealTimePlot::end()
{
    c_.send(Wire().u8(0));
}

StopBytes RealTimePlot::stop_bytes()
{
    StopBytes s;
    // Every command reply starts with these two bytes, busy then power failure; the rest of a
    // reply follows only when clear() holds.
    s.busy = c_.u8();
    s.power_fail = c_.u8();
    return s;
}

uint8_t RealTimePlot::in_use()
{
    c_.send(Wire().u8('?'));
    return c_.u8();
}

uint8_t RealTimePlot::track(uint32_t node, bool on)
{
    c_.send(Wire().u8(on ? 'O' : 'C').u32(node));
    return c_.u8();
}

std::pair<StopBytes, std::vector<MinMax>> RealTimePlot::read_minmax(size_t active)
{
    c_.send(Wire().u8('R'));
    const StopBytes s = stop_bytes();
    std::vector<MinMax> v;
    // The reply carries no count, so the caller gives the number of tracked nodes; each sends its
    // min then its max.
    if (s.clear())
        for (size_t i = 0; i < active; ++i) {
            MinMax m;
            m.min = c_.f32();
            m.max = c_.f32();
            v.push_back(m);
        }
    return {s, v};
}

std::pair<StopBytes, uint8_t> RealTimePlot::start_capture(uint32_t node, uint32_t samples)
{
    c_.send(Wire().u8('s'));
    const StopBytes s = stop_bytes();
    // When the stop bytes are not clear, node and sample count are not sent and the result byte is
    // 0.
    if (!s.clear())
        return {s, 0};
    c_.send(Wire().u32(node).u32(samples));
    return {s, c_.u8()};
}

Capture RealTimePlot::read_capture(uint32_t node, uint32_t samples, uint32_t sample_size)
{
    c_.send(Wire().u8('r'));
    Capture cap;
    cap.stop = stop_bytes();
    if (!cap.stop.clear())
        return cap;
    c_.send(Wire().u32(node));
    cap.ready = c_.u8() != 0;
    if (!cap.ready)
        return cap;
    cap.scale = c_.f32();
    cap.offset = c_.f32();
    // The raw block is samples times sample_size bytes; the caller gives the size, as
    // sample_size_of answers it for a type code.
    cap.raw = c_.read(static_cast<size_t>(samples) * sample_size);
    return cap;
}

std::pair<StopBytes, uint8_t> RealTimePlot::stop_capture(uint32_t node)
{
    c_.send(Wire().u8('q'));
    const StopBytes s = stop_bytes();
    if (!s.clear())
        return {s, 0};
    c_.send(Wire().u32(node));
    return {s, c_.u8()};
}

uint32_t sample_size_of(uint32_t type)
{
    // Any other code gives 0, unlike wud_sample_bytes, which gives 4; read_capture with a size of
    // 0 reads no samples.
    switch (type) {
    case 32: return 4;
    case 264: return 1;
    case 272: return 2;
    case 288: return 4;
    case 776: return 1;
    case 784: return 2;
    case 800: return 4;
    default: return 0;
    }
}

} // namespace vesk::linkclient
