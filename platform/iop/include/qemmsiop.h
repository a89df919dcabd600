// qemmsiop: the transport library between the desktop's device link library and the
// device's link service (TCP 7734). One network object per process; on it one sub-link
// at a time, each sub-link its own TCP connection that names its device application
// ("ControlPanel", "FileTransfer", "RealTimePlot") and expects the protocol version back.
// Integers travel little-endian, texts with their NUL.
//
// Every wait goes through the clock of the utility library (TAPI_Unix_WaitFd), so a host
// that installs its own clock also steps the transport's time-outs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qem_export.h"

class QEM_API CEtherNetLink {
public:
    CEtherNetLink(int port, const char *address, uint32_t connectTimeoutMs, uint32_t sockBufsize);
    virtual ~CEtherNetLink();
    // Nonzero when the device accepts a connection within the connect time-out; the
    // connection is closed again (each sub-link opens its own).
    virtual int Connect();
    virtual void Disconnect();
    // The network object itself carries no data: only its sub-links do. These fail.
    virtual int Write(const void *data, uint32_t n);
    virtual int Flush();
    virtual int Read(void *data, uint32_t n);
    virtual int Fill();

    const char *Address() const { return address_.c_str(); }
    uint32_t ReadTimeout() const { return kReadTimeoutMs; }
    uint32_t StreamUnit() const { return kStreamUnit; }
    uint32_t WriteBlockSize() const { return kBlockSize; }
    uint32_t ReadBlockSize() const { return kBlockSize; }
    uint32_t ConnectTimeout() const { return connectTimeoutMs_; }
    uint32_t SockBufsize() const { return sockBufsize_; }
    bool Connected() const { return connected_; }

    // Why the last connection to the device could not be made: the socket's error (errno;
    // ETIMEDOUT when the connect time-out ran out) or, when the address names no host the
    // resolver knows, the resolver's error (h_errno) with the socket's left 0. Both 0 after
    // a connection that was made.
    int FailureErrno() const { return failErrno_; }
    int FailureLookup() const { return failLookup_; }
    // The same in the system's words ("Connection refused", "Unknown host", ...); empty
    // after a connection that was made.
    const char *FailureText() const { return failText_.c_str(); }

    // A connected, blocking-free TCP socket to the device, or -1 (used by the sub-links);
    // either way it leaves why in the failure above.
    int OpenSocket();

    // The least read time-out the device keeps, and no longer than the 10 s waits of the
    // link library's callers.
    static constexpr uint32_t kReadTimeoutMs = 10000;
    static constexpr uint32_t kStreamUnit = 512;
    static constexpr uint32_t kBlockSize = 4096;

private:
    int port_;
    std::string address_;
    uint32_t connectTimeoutMs_;
    uint32_t sockBufsize_;
    bool connected_ = false;
    int failErrno_ = 0;
    int failLookup_ = 0;
    std::string failText_;

    int failed(int error, int lookup);
};

// The status word the link library leaves in a sub-link after a failed command.
enum {
    KIVLINK_OK = 0,
    KIVLINK_READ = 1,
    KIVLINK_WRITE = 2,
    KIVLINK_TIMEOUT = 4,
    KIVLINK_SHORTREAD = 5,
    KIVLINK_SHORTWRITE = 6,
};

class QEM_API CMStackIoLink {
public:
    // letter 'C' ControlPanel, 'F' FileTransfer, 'R' RealTimePlot.
    CMStackIoLink(CEtherNetLink *network, char letter, const char *version);
    // Closes the connection without an end command: bytes of a failed exchange must never
    // reach the device as the start of a next request.
    virtual ~CMStackIoLink();
    CMStackIoLink(const CMStackIoLink &) = delete;
    CMStackIoLink &operator=(const CMStackIoLink &) = delete;

    int writeByte(uint8_t value);
    int writeWord(uint16_t value);
    int writeDWord(uint32_t value);
    int writeString(const char *text);
    // Bytes taken into the request (fewer than n when the request cannot take them all).
    uint32_t writeBlock(const void *data, uint32_t n);
    int Flush();

    uint8_t readByte();
    uint16_t readWord();
    uint32_t readDWord();
    // Reads a text of at most max bytes with its NUL; the buffer always ends with a NUL.
    // A text without its NUL within max bytes is a read error.
    int readString(char *buffer, uint32_t max);
    // Bytes read (fewer than n when the time ran out or the connection ended).
    uint32_t readBlock(void *buffer, uint32_t n);

    // Moves arrived bytes into the read queue without waiting.
    int Fill();
    // Waits up to the time for bytes to arrive, then moves them into the read queue.
    int WaitFill(uint32_t milliseconds);
    uint32_t sizeReadQueue() const { return static_cast<uint32_t>(queue_.size() - head_); }
    int Error() const { return error_ ? 1 : 0; }
    int VersionMismatch() const { return mismatch_ ? 1 : 0; }
    CEtherNetLink *Network() const { return network_; }
    char Letter() const { return letter_; }

    // Drops the request collected so far (after a short block it must never be sent).
    void DiscardRequest() { out_.clear(); }

    uint32_t KIVLinkStatus = KIVLINK_OK;

private:
    bool take(const void *data, uint32_t n);
    bool need(uint32_t n);
    void fail();

    CEtherNetLink *network_;
    char letter_;
    int fd_ = -1;
    bool error_ = false;
    bool mismatch_ = false;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> queue_;
    size_t head_ = 0;
};

// A file of the device's RAM disk, on a 'F' sub-link. Mode bits: 1 the file must not
// exist, 2 remove an existing file, 4 create a missing one.
class QEM_API CMStackFile {
public:
    CMStackFile(CMStackIoLink *link, const char *name, uint32_t mode);
    virtual ~CMStackFile();
    // The size and the six 16-bit words of the creation time (year, month, day, hour,
    // minute, second).
    int Info(uint32_t *size, uint16_t *year, uint16_t *month, uint16_t *day, uint16_t *hour, uint16_t *minute,
             uint16_t *second);
    // Bytes read or written at the file position, which moves on.
    uint32_t Read(void *buffer, uint32_t n);
    uint32_t Write(const void *data, uint32_t n);
    // Grants a stream read of n bytes (returns n); StreamRead then delivers them.
    uint32_t PrepStreamRead(uint32_t n);
    uint32_t StreamRead(void *buffer, uint32_t n);
    int Error() const { return error_ ? 1 : 0; }
    // The device answered that there is no such file to give (not a link failure).
    int NoFile() const { return noFile_ ? 1 : 0; }
    uint32_t Handle() const { return handle_; }
    uint32_t Length() const { return length_; }
    uint32_t Position() const { return position_; }
    void Seek(uint32_t position) { position_ = position; }

    // How long an open waits for the rest of a reply that began with a 0 byte.
    static constexpr uint32_t kOpenGraceMs = 500;

private:
    CMStackIoLink *link_;
    uint32_t handle_ = 0;
    uint32_t length_ = 0;
    uint32_t position_ = 0;
    uint32_t streamLeft_ = 0;
    bool error_ = false;
    bool noFile_ = false;
};

// A listing of the device's RAM disk on a 'F' sub-link: (directory, "*") lists the names
// inside the directory; ("*", ...) lists every file with its handle, length and damage.
class QEM_API CMStackDir {
public:
    CMStackDir(CMStackIoLink *link, const char *directory, const char *pattern);
    virtual ~CMStackDir();
    // Nonzero while it delivers a name (at most size bytes with its NUL).
    int Query(char *name, uint32_t size = 256);
    int Error() const { return error_ ? 1 : 0; }

private:
    CMStackIoLink *link_;
    bool error_ = false;
    bool done_ = false;
};

// The device's limits for texts, each with its NUL.
#define KIV_APPNAME_MAX 16
#define KIV_FTPNAME_MAX 64

// The one network object of the process, or null when one already exists.
extern "C" QEM_API CEtherNetLink *CreateNetworkObject(int port, const char *address, uint32_t timeoutMs,
                                                      uint32_t sockBufsize);
extern "C" QEM_API void DestroyNetworkObject(void);
// Nonzero when both address texts name the same device.
extern "C" QEM_API int IsSameIPAddress(const char *first, const char *second);

// Test seams: connect to this port instead of the one asked for (0: as asked), and cap
// the bytes one request may take (0: no cap).
extern "C" QEM_API void IopSetTestPort(int port);
extern "C" QEM_API void IopSetRequestCap(uint32_t bytes);
