// The simulated vehicle-bus adapter: its command set as the client and the reflash use it.
#include "sim/avtadapter.h"

#include "sim/devices.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Pairs an interface-select byte, sent as the second byte of an 0xE1 command, with the interface
// code the adapter stores in iface_ and reports back in its 0x91 reply.
struct Select {
    uint8_t select;
    int code;
};
// command() searches this table for the byte that follows 0xE1; a byte not listed here is answered
// with 0x31 and the header.
constexpr Select kSelects[] = {{0x33, 7}, {0x55, 13}, {0x99, 16}, {0xAA, 11}, {0xBB, 14}, {0xCC, 6}, {0xDD, 15}};

// Reads four bytes as a big-endian value: 00 01 80 00 gives 0x18000.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

// Erased flash reads 0xFF; the running program sits at 0x8000 up to the scratch area.
static std::vector<uint8_t> new_flash_image()
{
    // kFlashSize must be at least 0x20000, or the fill runs past the end of the vector.
    std::vector<uint8_t> f(SimAvtAdapter::kFlashSize, 0xFF);
    std::fill(f.begin() + 0x8000, f.begin() + 0x20000, 0x00);
    return f;
}

// With no descriptor of its own, the board end is looked up by path through sim_reader_board_fd on
// every use.
SimAvtAdapter::SimAvtAdapter(std::string host_path) : path_(std::move(host_path)), flash_(new_flash_image()) {}

// The adapter owns this descriptor: the destructor closes it, and so does set_descriptor when it
// replaces it.
SimAvtAdapter::SimAvtAdapter(std::string host_path, int fd)
    : path_(std::move(host_path)), own_fd_(fd), flash_(new_flash_image())
{
}

SimAvtAdapter::~SimAvtAdapter()
{
    // The pump thread is joined before the descriptor is closed, so it never reads from a closed
    // fd.
    stop();
    if (own_fd_ >= 0)
        close(own_fd_);
}

void SimAvtAdapter::set_firmware(uint8_t v)
{
    // The firmware byte is the last byte of the 0x92 0x04 status sent after a reset and in reply
    // to 0xE1 0x96.
    std::lock_guard lk(m_);
    firmware_ = v;
}

void SimAvtAdapter::set_boot_in_loader(bool on)
{
    // Takes effect only at the next reset, when take_reset copies it into loader_.
    std::lock_guard lk(m_);
    boot_in_loader_ = on;
}

void SimAvtAdapter::set_silent(bool on)
{
    // While silent, no reset banner is sent and pump logs commands in the transcript but neither
    // answers nor applies them.
    std::lock_guard lk(m_);
    silent_ = on;
}

void SimAvtAdapter::set_stuck_address(long address)
{
    // A program write leaves this address unchanged. A negative value matches no address, since a
    // + i is never negative.
    std::lock_guard lk(m_);
    stuck_ = address;
}

void SimAvtAdapter::set_clock(uint16_t ticks)
{
    // clock_ is the big-endian time stamp put on bus messages while stamps are on, and the value
    // returned for 0x51 0x18.
    std::lock_guard lk(m_);
    clock_ = ticks;
}

// Returns a negative value when there is no owned descriptor and nothing is connected at the path.
int SimAvtAdapter::board_fd() const { return own_fd_ >= 0 ? own_fd_ : sim_reader_board_fd(path_); }

// The caller must hold m_. The loop retries on EINTR until every byte is sent; MSG_NOSIGNAL turns
// a gone peer into an error instead of SIGPIPE. It returns false if there is no fd or a send
// fails, in which case part of the message may already have gone out.
bool SimAvtAdapter::send_locked(const std::vector<uint8_t> &bytes)
{
    int fd = board_fd();
    if (fd < 0)
        return false;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

bool SimAvtAdapter::send(const std::vector<uint8_t> &bytes)
{
    std::lock_guard lk(m_);
    return send_locked(bytes);
}

// The header carries the body length. With stamps on and 3 data bytes, the body is 6 bytes and the
// header is 0x06. With stamps off and 20 data bytes, the body is 21 bytes and the header is 0x11
// 0x15. A 301-byte body is sent as 0x12 0x01 0x2D.
bool SimAvtAdapter::send_bus(const std::vector<uint8_t> &data, uint8_t status)
{
    std::lock_guard lk(m_);
    std::vector<uint8_t> body;
    if (stamps_) {
        body.push_back(static_cast<uint8_t>(clock_ >> 8));
        body.push_back(static_cast<uint8_t>(clock_));
    }
    body.push_back(status);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> m;
    if (body.size() <= 15) {
        m.push_back(static_cast<uint8_t>(body.size()));
    } else if (body.size() <= 255) {
        m = {0x11, static_cast<uint8_t>(body.size())};
    } else {
        m = {0x12, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    }
    m.insert(m.end(), body.begin(), body.end());
    return send_locked(m);
}

bool SimAvtAdapter::send_status(uint8_t code) { return send({0x91, code}); }

// The header is 0x21 plus the count of extra bytes, which is capped at 14 and drops anything
// beyond. For example, two extra bytes give 0x23, code, e1, e2.
bool SimAvtAdapter::send_error(uint8_t code, const std::vector<uint8_t> &extra)
{
    const size_t n = std::min<size_t>(extra.size(), 14);
    std::vector<uint8_t> m;
    m.reserve(2 + n);
    m.push_back(static_cast<uint8_t>(0x21 + n));
    m.push_back(code);
    for (size_t i = 0; i < n; i++)
        m.push_back(extra[i]);
    return send(m);
}

void SimAvtAdapter::forget_resets()
{
    std::lock_guard lk(m_);
    // Marks every stop the reader has counted so far as already handled, so take_reset will not
    // report them as resets.
    stops_seen_ = sim_reader_state(path_).stops;
}

void SimAvtAdapter::set_descriptor(int fd)
{
    std::lock_guard lk(m_);
    // Passing -1 closes the owned descriptor and falls back to the path lookup. Partial input is
    // dropped because it belonged to the old connection.
    if (own_fd_ >= 0)
        close(own_fd_);
    own_fd_ = fd;
    in_.clear();
    if (fd >= 0)
        transcript_.push_back("open");
}

// The caller must hold m_. Each stop the reader has counted since the last look is one reset, so
// two stops between pumps give two resets and two banners. A reset restores the loader mode from
// boot_in_loader_, turns stamps off, sets iface_ to 0xFFFF and drops pending input.
void SimAvtAdapter::take_reset()
{
    SimReaderState st = sim_reader_state(path_);
    while (stops_seen_ < st.stops) {
        stops_seen_++;
        resets_++;
        transcript_.push_back("reset");
        loader_ = boot_in_loader_;
        stamps_ = false;
        iface_ = 0xFFFF;
        in_.clear();
        if (!silent_)
            send_locked({0x91, static_cast<uint8_t>(loader_ ? 45 : 18), 0x92, 0x04, firmware_});
    }
}

// Handles commands while in the loader: an identity query, a block erase, a program write and a
// read. Anything else is answered 0x31 followed by the header byte.
void SimAvtAdapter::loader_command(const uint8_t *m, int n)
{
    if (m[0] == 0xE1 && n == 2 && m[1] == 0x96) {
        send_locked({0x91, 0x2D, 0x92, 0x04, firmware_});
    } else if (m[0] == 0x55 && n == 6 && m[1] == 0x38) {
        uint32_t a = be32(m + 2);
        bool ok = a < kFlashSize;
        if (ok) {
            // The address is rounded down to its 32 KiB block, so 0x12345 erases 0x10000 to
            // 0x17FFF, clipped at kFlashSize. The reply's last byte is 0x80 on success and 0x00
            // when the address is out of range.
            uint32_t start = a & ~0x7FFFu;
            std::fill(flash_.begin() + start, flash_.begin() + std::min<uint32_t>(start + 0x8000, kFlashSize), 0xFF);
            erases_++;
        }
        send_locked({0x92, 0x2B, static_cast<uint8_t>(ok ? 0x80 : 0x00)});
    } else if (m[0] == 0x56 && n >= 7 && m[1] == 0x3A) {
        uint32_t a = be32(m + 2);
        int count = m[6];
        // The message length must be exactly 7 plus the count (4 bytes need n = 11), and the whole
        // range must lie inside flash; otherwise nothing is written and the reply ends in 0x00.
        bool ok = n == 7 + count && a < kFlashSize && count <= static_cast<int>(kFlashSize - a);
        if (ok) {
            // Flash cells only go from 1 to 0 until their block is erased.
            for (int i = 0; i < count; i++)
                if (static_cast<long>(a) + i != stuck_)
                    flash_[a + static_cast<uint32_t>(i)] &= m[7 + i];
            // Counts accepted program commands, not bytes.
            writes_++;
        }
        send_locked({0x62, 0x3A, static_cast<uint8_t>(ok ? 0x80 : 0x00)});
    } else if (m[0] == 0x59 && n == 10 && m[1] == 0x37) {
        uint32_t a = be32(m + 2), count = be32(m + 6);
        // A read returns at most 256 bytes, as 0x61 0x37 followed by the data; an out-of-range or
        // oversized read gets 0x31.
        if (a < kFlashSize && count <= 256 && count <= kFlashSize - a) {
            std::vector<uint8_t> r(2 + count);
            r[0] = 0x61;
            r[1] = 0x37;
            std::copy(flash_.begin() + a, flash_.begin() + a + count, r.begin() + 2);
            send_locked(r);
        } else {
            send_locked({0x31, m[0]});
        }
    } else {
        send_locked({0x31, m[0]});
    }
}

// Handles commands in normal mode. Headers 0x00 to 0x0F, 0x11 and 0x12 carry bus messages, which
// are recorded in transmitted_ without their header. Any other form this chain does not match gets
// no reply at all.
void SimAvtAdapter::command(const uint8_t *m, int n)
{
    const uint8_t h = m[0];
    if (h <= 0x0F) {
        transmitted_.emplace_back(m + 1, m + n);
    } else if (h == 0x11) {
        transmitted_.emplace_back(m + 2, m + n);
    } else if (h == 0x12) {
        transmitted_.emplace_back(m + 3, m + n);
    } else if (h == 0xE1 && n == 2) {
        if (m[1] == 0x96) {
            // From here on, pump sends every message to loader_command; only a reset leaves the
            // loader.
            loader_ = true;
            send_locked({0x91, 0x2D, 0x92, 0x04, firmware_});
            return;
        }
        for (const Select &s : kSelects)
            if (s.select == m[1]) {
                iface_ = s.code;
                send_locked({0x91, static_cast<uint8_t>(s.code)});
                return;
            }
        send_locked({0x31, h});
    } else if (h == 0x52 && n == 3) {
        // Only selectors 0x3B and 0x08 switch stamps; any other selector is just echoed back.
        if (m[1] == 0x3B || m[1] == 0x08)
            stamps_ = m[2] != 0;
        send_locked({0x62, m[1], m[2]});
    } else if (h == 0x51 && n == 2) {
        if (m[1] == 0x18)
            send_locked({0x63, 0x18, static_cast<uint8_t>(clock_ >> 8), static_cast<uint8_t>(clock_)});
        else
            send_locked({0x62, m[1], static_cast<uint8_t>(stamps_ ? 1 : 0)});
    } else if (h == 0x21 && n == 2 && m[1] == 0x06) {
        send_locked({0x91, 0x11});
    } else if (h == 0x73 && n == 4 && m[1] == 0x0B) {
        // Stored without a reply and returned by 0x71 0x0B.
        btr0_ = m[2];
        btr1_ = m[3];
    } else if (h == 0x71 && n == 2 && m[1] == 0x0B) {
        send_locked({0x83, 0x0B, btr0_, btr1_});
    } else if (h == 0x77 && n == 8 && m[1] == 0x05 && m[2] == 0x01) {
        // A 2- or 4-byte identifier that is put in front of every later frame sent with 0x7X 0x06
        // 0x01.
        can_id_.assign(m + 6, m + 8);
    } else if (h == 0x79 && n == 10 && m[1] == 0x05 && m[2] == 0x01) {
        can_id_.assign(m + 6, m + 10);
    } else if ((h & 0xF0) == 0x70 && n >= 3 && m[1] == 0x06 && m[2] == 0x01) {
        // If no identifier has been set, the frame is the data alone.
        std::vector<uint8_t> frame = can_id_;
        frame.insert(frame.end(), m + 3, m + n);
        transmitted_.push_back(frame);
    } else if (h == 0x73 && n == 4 && m[1] == 0x07 && m[2] == 0x01 && m[3] == 0x01) {
        send_locked({0x82, 0x09, 0x01});
    }
}

// Under the lock, this handles resets, drains the socket without blocking into received_ and in_,
// and cuts in_ into whole messages. Each message is logged as hex and dispatched. It returns true
// when a reset happened or any byte arrived.
bool SimAvtAdapter::pump()
{
    std::lock_guard lk(m_);
    bool any = false;
    int before = resets_;
    take_reset();
    any = resets_ != before;
    int fd = board_fd();
    if (fd < 0)
        return any;
    uint8_t buf[4096];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        any = true;
        received_.insert(received_.end(), buf, buf + r);
        in_.insert(in_.end(), buf, buf + r);
    }
    size_t at = 0;
    while (at < in_.size()) {
        const uint8_t *m = in_.data() + at;
        size_t avail = in_.size() - at;
        size_t n;
        // Length rule: 0x12 0x01 0x00 is 259 bytes, 0x11 0x05 is 7, and a loader 0x56 is 7 plus
        // its count byte. Otherwise it is the low nibble plus 1, so 0xE1 is 2, 0x55 is 6 and 0x59
        // is 10. n == 0 means the length bytes have not all arrived.
        if (m[0] == 0x12)
            n = avail >= 3 ? 3 + (static_cast<size_t>(m[1]) << 8 | m[2]) : 0;
        else if (m[0] == 0x11)
            n = avail >= 2 ? 2 + static_cast<size_t>(m[1]) : 0;
        else if (m[0] == 0x56 && loader_)
            n = avail >= 7 ? 7 + static_cast<size_t>(m[6]) : 0;
        else
            n = 1 + (m[0] & 0x0F);
        // An incomplete message stays in in_ until a later pump completes it.
        if (n == 0 || n > avail)
            break;
        std::string line;
        for (size_t i = 0; i < n; i++) {
            static const char kHex[] = "0123456789ABCDEF";
            if (i)
                line += ' ';
            // Bytes E1 96 are logged as "E1 96".
            line += kHex[m[i] >> 4];
            line += kHex[m[i] & 15];
        }
        transcript_.push_back(std::move(line));
        if (!silent_) {
            if (loader_)
                loader_command(m, static_cast<int>(n));
            else
                command(m, static_cast<int>(n));
        }
        at += n;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
    return any;
}

void SimAvtAdapter::start()
{
    if (run_.exchange(true))
        return;
    // Waits at most 2 ms for input, or sleeps 2 ms with no fd, then pumps, so resets are noticed
    // even when no data arrives. A second start() is a no-op.
    th_ = std::thread([this] {
        while (run_) {
            int fd = board_fd();
            if (fd >= 0) {
                struct pollfd p = {fd, POLLIN, 0};
                poll(&p, 1, 2);
            } else {
                usleep(2000);
            }
            pump();
        }
    });
}

void SimAvtAdapter::stop()
{
    // Returns within about one 2 ms wait plus a pump, once the thread sees run_ cleared.
    if (!run_.exchange(false))
        return;
    if (th_.joinable())
        th_.join();
}

bool SimAvtAdapter::idle() const
{
    std::lock_guard lk(m_);
    int fd = board_fd();
    struct pollfd p = {fd, POLLIN, 0};
    // Idle means no buffered partial message and nothing readable on the descriptor.
    return in_.empty() && (fd < 0 || poll(&p, 1, 0) == 0);
}

std::vector<uint8_t> SimAvtAdapter::received() const
{
    std::lock_guard lk(m_);
    return received_;
}

std::vector<std::vector<uint8_t>> SimAvtAdapter::transmitted() const
{
    std::lock_guard lk(m_);
    return transmitted_;
}

void SimAvtAdapter::clear_received()
{
    std::lock_guard lk(m_);
    // Clears both the received bytes and the transmitted frames; the transcript is kept.
    received_.clear();
    transmitted_.clear();
}

std::vector<std::string> SimAvtAdapter::transcript(size_t from) const
{
    std::lock_guard lk(m_);
    // A caller can keep the size it last saw and pass it back to get only newer entries; an index
    // past the end gives an empty list.
    if (from >= transcript_.size())
        return {};
    return std::vector<std::string>(transcript_.begin() + static_cast<long>(from), transcript_.end());
}

int SimAvtAdapter::resets() const
{
    std::lock_guard lk(m_);
    return resets_;
}

int SimAvtAdapter::interface_code() const
{
    std::lock_guard lk(m_);
    return iface_;
}

bool SimAvtAdapter::time_stamps() const
{
    std::lock_guard lk(m_);
    return stamps_;
}

bool SimAvtAdapter::in_loader() const
{
    std::lock_guard lk(m_);
    return loader_;
}

int SimAvtAdapter::erases() const
{
    std::lock_guard lk(m_);
    return erases_;
}

int SimAvtAdapter::writes() const
{
    std::lock_guard lk(m_);
    return writes_;
}

std::vector<uint8_t> SimAvtAdapter::flash() const
{
    std::lock_guard lk(m_);
    return flash_;
}
