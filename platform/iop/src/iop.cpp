// The transport on real TCP sockets. Every socket is non-blocking; every wait goes
// through the utility library's clock, so a test's stepped clock decides when a silent
// device has taken too long.
#include "qemmsiop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shim.h"

namespace {

// CreateNetworkObject hands out this object. While it is non-null, a second create returns null;
// DestroyNetworkObject deletes it and resets it.
CEtherNetLink *g_network = nullptr;
// When nonzero, OpenSocket connects every sub-link to this port instead of the one passed in.
int g_testPort = 0;
// The most bytes one pending request may hold, 0 for no limit. A fixed-size field that would pass
// it fails the sub-link, while writeBlock only shortens the block: with a cap of 20 and 13 bytes
// queued, a block gets room for 7.
uint32_t g_requestCap = 0;

// The name sent as the first text on a new sub-link; any other letter gives null, and the
// constructor then marks the sub-link failed without opening a socket.
const char *applicationName(char letter) {
    switch (letter) {
    case 'C': return "ControlPanel";
    case 'F': return "FileTransfer";
    case 'R': return "RealTimePlot";
    default: return nullptr;
    }
}

// The IPv4 address of a device address text, always through the shim's lookup: a host
// that locked the network address means every address, dotted ones too. On failure the
// resolver's error (h_errno), 0 on success.
int resolve(const char *address, struct in_addr *out) {
    // A null or empty address counts as an unknown host and is never passed to the lookup.
    if (address == nullptr || *address == '\0') return HOST_NOT_FOUND;
    struct hostent *h = _hack_gethostbyname(address);
    // When the lookup fails with h_errno still 0, HOST_NOT_FOUND keeps the answer nonzero, so
    // callers always see the failure.
    if (h == nullptr) return h_errno != 0 ? h_errno : HOST_NOT_FOUND;
    // Only an IPv4 entry with at least one address is accepted, and the first listed address is
    // used.
    if (h->h_addrtype != AF_INET || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr) return NO_DATA;
    memcpy(out, h->h_addr_list[0], sizeof *out);
    return 0;
}

// The unsigned subtraction stays right across a wrap of the tick count between start and now.
uint32_t elapsedSince(DWORD start) { return static_cast<uint32_t>(GetTickCount() - start); }

} // namespace

// ---- network object ----

CEtherNetLink::CEtherNetLink(int port, const char *address, uint32_t connectTimeoutMs, uint32_t sockBufsize)
    : port_(port), address_(address != nullptr ? address : ""), connectTimeoutMs_(connectTimeoutMs),
      sockBufsize_(sockBufsize) {}

CEtherNetLink::~CEtherNetLink() = default;

// Stores both codes and the matching text, the resolver's text when lookup is nonzero. It always
// returns -1, so OpenSocket can return it as its failed descriptor.
int CEtherNetLink::failed(int error, int lookup) {
    failErrno_ = error;
    failLookup_ = lookup;
    if (lookup != 0) {
        failText_ = hstrerror(lookup);
    } else {
        char buf[128];
        failText_ = strerror_r(error, buf, sizeof buf);
    }
    return -1;
}

int CEtherNetLink::OpenSocket() {
    struct in_addr ip;
    if (const int lookup = resolve(address_.c_str(), &ip); lookup != 0) return failed(0, lookup);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno, 0);
    // The buffer sizes are set only for values that fit an int; 0 leaves the system's defaults.
    if (sockBufsize_ > 0 && sockBufsize_ <= 0x7fffffffu) {
        const int size = static_cast<int>(sockBufsize_);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const int one = 1;
    // Sends each flushed request at once instead of holding small segments back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // A test port of 5000, for example, replaces the 7734 asked for; 0 keeps port_.
    sa.sin_port = htons(static_cast<uint16_t>(g_testPort != 0 ? g_testPort : port_));
    sa.sin_addr = ip;
    int err = 0;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        err = errno;
        // A non-blocking connect answers EINPROGRESS. The socket turns writable when the attempt
        // ends, and SO_ERROR then gives its outcome, 0 for connected. errno is cleared first so a
        // wait that fails without setting it reports EIO.
        if (err == EINPROGRESS) {
            errno = 0;
            const int events = TAPI_Unix_WaitFd(fd, POLLOUT, connectTimeoutMs_);
            socklen_t len = sizeof err;
            if (events < 0)
                err = errno != 0 ? errno : EIO;
            else if (events == 0)
                err = ETIMEDOUT; // the device did not answer within the connect time-out
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
    }
    // Any failure, immediate or after the wait, closes the socket so no descriptor is left open.
    if (err != 0) {
        close(fd);
        return failed(err, 0);
    }
    // A connection that was made clears the previous failure, so FailureText becomes empty.
    failErrno_ = failLookup_ = 0;
    failText_.clear();
    return fd;
}

// Only checks that the device can be reached: the socket is closed at once, and each sub-link
// later opens its own through OpenSocket.
int CEtherNetLink::Connect() {
    const int fd = OpenSocket();
    if (fd < 0) return 0;
    close(fd);
    connected_ = true;
    return 1;
}

// No socket is held here, so Disconnect only clears the flag, and the data calls answer 0.
void CEtherNetLink::Disconnect() { connected_ = false; }
int CEtherNetLink::Write(const void *, uint32_t) { return 0; }
int CEtherNetLink::Flush() { return 0; }
int CEtherNetLink::Read(void *, uint32_t) { return 0; }
int CEtherNetLink::Fill() { return 0; }

CEtherNetLink *CreateNetworkObject(int port, const char *address, uint32_t timeoutMs, uint32_t sockBufsize) {
    if (g_network != nullptr) return nullptr;
    g_network = new CEtherNetLink(port, address, timeoutMs, sockBufsize);
    return g_network;
}

void DestroyNetworkObject(void) {
    delete g_network;
    g_network = nullptr;
}

// A case-insensitive textual match counts as the same device without any lookup; otherwise both
// texts must resolve to the same IPv4 address. Any failed lookup gives 0.
int IsSameIPAddress(const char *first, const char *second) {
    if (first == nullptr || second == nullptr) return 0;
    if (strcasecmp(first, second) == 0) return 1;
    struct in_addr a, b;
    if (resolve(first, &a) != 0) return 0;
    if (resolve(second, &b) != 0) return 0;
    return a.s_addr == b.s_addr ? 1 : 0;
}

void IopSetTestPort(int port) { g_testPort = port; }
void IopSetRequestCap(uint32_t bytes) { g_requestCap = bytes; }

// ---- sub-link ----

CMStackIoLink::CMStackIoLink(CEtherNetLink *network, char letter, const char *version)
    : network_(network), letter_(letter) {
    // The handshake opens a socket, sends the application name with its NUL, then reads back a
    // version text of at most 16 bytes. A different version sets mismatch_ but keeps the link
    // usable; Flush and readString set error_ themselves on failure.
    const char *name = applicationName(letter);
    if (network == nullptr || name == nullptr || version == nullptr) {
        error_ = true;
        return;
    }
    fd_ = network->OpenSocket();
    if (fd_ < 0) {
        error_ = true;
        return;
    }
    writeString(name);
    if (!Flush()) return;
    char answer[KIV_APPNAME_MAX + 1];
    if (!readString(answer, KIV_APPNAME_MAX)) return;
    if (strcmp(answer, version) != 0) mismatch_ = true;
}

// Fill may already have closed the socket and set fd_ to -1.
CMStackIoLink::~CMStackIoLink() {
    if (fd_ >= 0) close(fd_);
}

void CMStackIoLink::fail() { error_ = true; }

// All or nothing: after an error, or when the bytes would pass the cap, nothing is appended. The
// cap case fails the sub-link, so later writes and Flush fail too.
bool CMStackIoLink::take(const void *data, uint32_t n) {
    if (error_) return false;
    if (g_requestCap != 0 && out_.size() + n > g_requestCap) {
        error_ = true;
        return false;
    }
    const uint8_t *p = static_cast<const uint8_t *>(data);
    out_.insert(out_.end(), p, p + n);
    return true;
}

int CMStackIoLink::writeByte(uint8_t value) { return take(&value, 1) ? 1 : 0; }

// Low byte first: 0x1234 is queued as 34 12.
int CMStackIoLink::writeWord(uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return take(b, 2) ? 1 : 0;
}

int CMStackIoLink::writeDWord(uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return take(b, 4) ? 1 : 0;
}

// A null text is sent as an empty one, a single NUL; the NUL is always counted, so "ab" takes 3
// bytes.
int CMStackIoLink::writeString(const char *text) {
    if (text == nullptr) text = "";
    return take(text, static_cast<uint32_t>(strlen(text) + 1)) ? 1 : 0;
}

// Unlike take, a short block leaves the sub-link usable. The caller compares the count and must
// drop the partial request, as CMStackFile::Write does.
uint32_t CMStackIoLink::writeBlock(const void *data, uint32_t n) {
    if (error_) return 0;
    uint32_t room = n;
    if (g_requestCap != 0) {
        const size_t left = out_.size() >= g_requestCap ? 0 : g_requestCap - out_.size();
        if (left < room) room = static_cast<uint32_t>(left);
    }
    const uint8_t *p = static_cast<const uint8_t *>(data);
    out_.insert(out_.end(), p, p + room);
    return room;
}

// A failed sub-link drops its pending request instead of sending it, and stays failed.
int CMStackIoLink::Flush() {
    if (error_ || fd_ < 0) {
        out_.clear();
        error_ = true;
        return 0;
    }
    size_t sent = 0;
    // The whole request shares one read time-out window from this start. If stalls have used 4000
    // ms, the next wait is at most 6000 ms.
    const DWORD start = GetTickCount();
    while (sent < out_.size()) {
        const ssize_t n = send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const uint32_t spent = elapsedSince(start);
            const uint32_t limit = network_->ReadTimeout();
            if (spent < limit && TAPI_Unix_WaitFd(fd_, POLLOUT, limit - spent) > 0) continue;
        }
        // A zero-byte send, another send error or a spent time-out drops the request and fails the
        // sub-link.
        out_.clear();
        fail();
        return 0;
    }
    out_.clear();
    return 1;
}

int CMStackIoLink::Fill() {
    if (fd_ < 0) return 0;
    // The bytes already taken go before more arrive: the queue holds only what is unread,
    // so once it has grown to the largest reply it never allocates again.
    if (head_ > 0) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    // Reads until the socket has nothing more without waiting, so one call can queue several
    // replies.
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            queue_.insert(queue_.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        // End of data or a socket error: what has arrived stays readable, nothing more comes.
        close(fd_);
        fd_ = -1;
        return 0;
    }
}

// A wait error returns 0 without reading. A wait that runs out still calls Fill, which then queues
// nothing and returns 1 while the socket stays open.
int CMStackIoLink::WaitFill(uint32_t milliseconds) {
    if (fd_ < 0) return 0;
    if (TAPI_Unix_WaitFd(fd_, POLLIN, milliseconds) < 0) return 0;
    return Fill();
}

// Makes n bytes readable from the queue, waiting at most the read time-out for each
// arrival; false (and the sub-link failed) when they do not come.
bool CMStackIoLink::need(uint32_t n) {
    // Bytes already queued satisfy the read even after the sub-link has failed or its socket has
    // closed.
    if (sizeReadQueue() >= n) return true;
    if (error_) return false;
    Fill();
    // The time-out counts from the last arrival: start resets whenever bytes land, so a reply that
    // keeps trickling in never times out, while 10 s of silence does.
    DWORD start = GetTickCount();
    while (sizeReadQueue() < n) {
        // A closed socket with too few bytes left can never finish the read.
        if (fd_ < 0) {
            fail();
            return false;
        }
        const uint32_t before = sizeReadQueue();
        const uint32_t spent = elapsedSince(start);
        const uint32_t limit = network_->ReadTimeout();
        if (spent >= limit) {
            fail();
            return false;
        }
        WaitFill(limit - spent);
        if (sizeReadQueue() > before) start = GetTickCount();
    }
    return true;
}

// A failed need returns 0 without moving head_, so callers must check Error() to tell a real 0
// from a failure.
uint8_t CMStackIoLink::readByte() {
    if (!need(1)) return 0;
    return queue_[head_++];
}

uint16_t CMStackIoLink::readWord() {
    if (!need(2)) return 0;
    // The bytes 34 12 give 0x1234.
    const uint16_t v = static_cast<uint16_t>(queue_[head_] | (queue_[head_ + 1] << 8));
    head_ += 2;
    return v;
}

uint32_t CMStackIoLink::readDWord() {
    if (!need(4)) return 0;
    const uint32_t v = static_cast<uint32_t>(queue_[head_]) | (static_cast<uint32_t>(queue_[head_ + 1]) << 8) |
                       (static_cast<uint32_t>(queue_[head_ + 2]) << 16) |
                       (static_cast<uint32_t>(queue_[head_ + 3]) << 24);
    head_ += 4;
    return v;
}

// Taking one byte at a time stops at the NUL, so the fields that follow in the reply stay queued.
int CMStackIoLink::readString(char *buffer, uint32_t max) {
    if (buffer == nullptr || max == 0) {
        fail();
        return 0;
    }
    // The buffer starts empty, so a failure on the first byte leaves an empty text.
    buffer[0] = '\0';
    // With max 16, a NUL as the 16th byte gives a 15-character text; 16 bytes without a NUL fail.
    for (uint32_t i = 0; i < max; ++i) {
        if (!need(1)) {
            buffer[i] = '\0';
            return 0;
        }
        const char c = static_cast<char>(queue_[head_++]);
        buffer[i] = c;
        if (c == '\0') return 1;
    }
    // No NUL within the limit: keep what fits and count it as a misread.
    buffer[max - 1] = '\0';
    fail();
    return 0;
}

// Copies whatever is queued, waiting through need(1) for each further arrival. The first failed
// wait ends the loop with the partial count and also marks the sub-link failed.
uint32_t CMStackIoLink::readBlock(void *buffer, uint32_t n) {
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t got = 0;
    while (got < n) {
        const uint32_t want = n - got;
        if (!need(1)) break;
        const uint32_t have = sizeReadQueue();
        const uint32_t take = have < want ? have : want;
        memcpy(out + got, queue_.data() + head_, take);
        head_ += take;
        got += take;
    }
    return got;
}

// ---- device files ----

CMStackFile::CMStackFile(CMStackIoLink *link, const char *name, uint32_t mode) : link_(link) {
    // The name with its NUL must fit 64 bytes, so at most 63 characters.
    if (link == nullptr || link->Error() || name == nullptr || strlen(name) + 1 > KIV_FTPNAME_MAX) {
        error_ = true;
        return;
    }
    // The request is handle 0 (no file yet), 'O', the name with its NUL, then the mode.
    link->writeDWord(0);
    link->writeByte('O');
    link->writeString(name);
    link->writeDWord(mode);
    if (!link->Flush()) {
        error_ = true;
        return;
    }
    // A handle's reply is 8 bytes: the handle, then the length, each low byte first.
    const uint8_t first = link->readByte();
    if (link->Error()) {
        error_ = true;
        return;
    }
    if (first == 0) {
        // A lone NUL says there is no file to give; a handle may also begin with a 0 byte,
        // and then the other seven bytes follow at once.
        const DWORD start = GetTickCount();
        link->Fill();
        while (link->sizeReadQueue() < 7) {
            const uint32_t spent = elapsedSince(start);
            if (spent >= kOpenGraceMs) break;
            if (!link->WaitFill(kOpenGraceMs - spent) && link->sizeReadQueue() < 7) break;
        }
        // After the grace period, an empty queue means the lone NUL. Any queued bytes are taken as
        // the rest of a handle, and readBlock waits for the remainder with the full read time-out.
        if (link->sizeReadQueue() == 0) {
            noFile_ = true;
            error_ = true;
            return;
        }
    }
    uint8_t rest[7];
    if (link->readBlock(rest, 7) != 7) {
        error_ = true;
        return;
    }
    // The first byte read is the handle's lowest.
    handle_ = first | (static_cast<uint32_t>(rest[0]) << 8) | (static_cast<uint32_t>(rest[1]) << 16) |
              (static_cast<uint32_t>(rest[2]) << 24);
    length_ = rest[3] | (static_cast<uint32_t>(rest[4]) << 8) | (static_cast<uint32_t>(rest[5]) << 16) |
              (static_cast<uint32_t>(rest[6]) << 24);
}

CMStackFile::~CMStackFile() = default;

// Reply is the length, then six words. Failed reads return 0 harmlessly, so one Error check after
// all of them is enough; on failure no output is written. Null output pointers are skipped.
int CMStackFile::Info(uint32_t *size, uint16_t *year, uint16_t *month, uint16_t *day, uint16_t *hour,
                      uint16_t *minute, uint16_t *second) {
    if (error_) return 0;
    link_->writeDWord(handle_);
    link_->writeByte('I');
    if (!link_->Flush()) {
        error_ = true;
        return 0;
    }
    const uint32_t length = link_->readDWord();
    uint16_t t[6];
    for (uint16_t &w : t)
        w = link_->readWord();
    if (link_->Error()) {
        error_ = true;
        return 0;
    }
    length_ = length;
    if (size != nullptr) *size = length;
    uint16_t *outs[6] = {year, month, day, hour, minute, second};
    for (int i = 0; i < 6; ++i)
        if (outs[i] != nullptr) *outs[i] = t[i];
    return 1;
}

// Splits into block-size requests: 10000 bytes go as 4096, 4096 and 1808. The device announces
// each count before its data, and any other count stops the read. position_ moves only by bytes
// received; a short total sets error_, so later calls return 0.
uint32_t CMStackFile::Read(void *buffer, uint32_t n) {
    if (error_) return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    // Without a network object, the class constant is used.
    const uint32_t block = link_->Network() != nullptr ? link_->Network()->ReadBlockSize() : CEtherNetLink::kBlockSize;
    while (done < n) {
        const uint32_t count = n - done < block ? n - done : block;
        link_->writeDWord(handle_);
        link_->writeByte('R');
        link_->writeDWord(position_);
        link_->writeDWord(count);
        if (!link_->Flush()) break;
        const uint32_t announced = link_->readDWord();
        if (link_->Error() || announced != count) break;
        const uint32_t got = link_->readBlock(out + done, count);
        done += got;
        position_ += got;
        if (got != count) break;
    }
    if (done != n) error_ = true;
    return done;
}

// Each block needs a single byte 1 as its acknowledgment. Position, and the length when writing
// past the end, move only after an acknowledged block.
uint32_t CMStackFile::Write(const void *data, uint32_t n) {
    if (error_) return 0;
    const uint8_t *in = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    const uint32_t block = link_->Network() != nullptr ? link_->Network()->WriteBlockSize() : CEtherNetLink::kBlockSize;
    while (done < n) {
        const uint32_t count = n - done < block ? n - done : block;
        link_->writeDWord(handle_);
        link_->writeByte('W');
        link_->writeDWord(position_);
        link_->writeDWord(count);
        // A block the cap shortened is dropped so the partial request never reaches the device.
        if (link_->writeBlock(in + done, count) != count) {
            link_->DiscardRequest();
            break;
        }
        if (!link_->Flush()) break;
        if (link_->readByte() != 1 || link_->Error()) break;
        done += count;
        position_ += count;
        if (position_ > length_) length_ = position_;
    }
    if (done != n) error_ = true;
    return done;
}

// Only records the allowance. If 100 is granted and 150 asked, StreamRead reads 100, and later
// calls read 0 bytes without setting an error.
uint32_t CMStackFile::PrepStreamRead(uint32_t n) {
    if (error_) return 0;
    streamLeft_ = n;
    return n;
}

uint32_t CMStackFile::StreamRead(void *buffer, uint32_t n) {
    if (n > streamLeft_) n = streamLeft_;
    const uint32_t got = Read(buffer, n);
    streamLeft_ -= got;
    return got;
}

// ---- device directories ----

CMStackDir::CMStackDir(CMStackIoLink *link, const char *directory, const char *pattern) : link_(link) {
    (void)pattern;
    if (link == nullptr || link->Error() || directory == nullptr) {
        error_ = true;
        return;
    }
    // "*" lists every file; a directory lists the bare names beneath it.
    std::string text = strcmp(directory, "*") == 0 ? std::string("*") : std::string(directory) + "\\";
    // A 62-character directory plus backslash and NUL makes exactly 64 and passes; 63 characters
    // fail.
    if (text.size() + 1 > KIV_FTPNAME_MAX) {
        error_ = true;
        return;
    }
    // The request is handle 0, 'D', then the text; the names of the reply are read later, one per
    // Query.
    link->writeDWord(0);
    link->writeByte('D');
    link->writeString(text.c_str());
    if (!link->Flush()) error_ = true;
}

CMStackDir::~CMStackDir() = default;

// An empty name ends the listing, and later calls return 0 without reading. A failed read,
// including a name longer than size, fails the listing the same way.
int CMStackDir::Query(char *name, uint32_t size) {
    if (error_ || done_ || name == nullptr || size == 0) return 0;
    if (!link_->readString(name, size)) {
        error_ = true;
        return 0;
    }
    if (name[0] == '\0') {
        done_ = true;
        return 0;
    }
    return 1;
}
