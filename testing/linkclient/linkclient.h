// A small client of the device's link service (TCP 7734) for tests, benchmarks and the
// main job's driver: the wire elements, one connection (a TCP socket or one end of an
// in-memory pair whose other end a test hands to the device), and typed calls of the
// three applications ControlPanel, FileTransfer and RealTimePlot.
//
// Every failure (the device closed the connection, a reply came short, a request that
// this client refuses to build) throws LinkError; a test that expects the device to end
// the connection asks closed_by_peer(). Reads wait at most the connection's time limit
// (real time), so that a device that never answers fails a test instead of hanging it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::linkclient {

struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kPort = 7734;
inline constexpr std::string_view kVersion = "v4.8";
// The longest slot name the device reads, and the ones of other texts it reads.
inline constexpr size_t kSlotNameMax = 64;
inline constexpr size_t kApplicationMax = 16;

// One entry of the group form: a board's slot name ("*" for slot 0) and its eight
// channel mask words.
struct GroupEntry {
    std::string slot;
    std::array<uint32_t, 8> masks{};
};

// The bytes of one request, built element by element.
class Wire {
public:
    Wire &u8(uint8_t v);
    Wire &u16(uint16_t v);
    Wire &u32(uint32_t v);
    Wire &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Wire &f32(float v);
    // The text and its NUL. A text longer than limit characters (the most the device
    // reads of it) or holding a NUL would not arrive as written: LinkError.
    Wire &text(std::string_view t, size_t limit);
    Wire &block(std::string_view bytes);
    Wire &block(const void *data, size_t n) { return block(std::string_view(static_cast<const char *>(data), n)); }
    Wire &slot(std::string_view name) { return text(name, kSlotNameMax); }
    // The count byte, the entries and the empty name that ends the list. The count is
    // the number of entries unless one is given (tests of a wrong count give one).
    Wire &group(const std::vector<GroupEntry> &entries, std::optional<uint8_t> count = std::nullopt);

    const std::string &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// Little-endian decoding of reply bytes.
uint16_t get_u16(std::string_view b, size_t at);
uint32_t get_u32(std::string_view b, size_t at);
float get_f32(std::string_view b, size_t at);
float f32_of_bits(uint32_t bits);
uint32_t bits_of_f32(float v);

class Connection {
public:
    // Connects to host:port over TCP (IPv4 dotted address).
    static Connection tcp(const std::string &host, uint16_t port = kPort);
    // An in-memory pair: the client end, and the device's end, which the caller owns
    // and hands to the device's transport.
    static std::pair<Connection, int> pair();

    explicit Connection(int fd);
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    int fd() const { return fd_; }
    // Real-time limit of each wait for reply bytes (default 30 s).
    void set_time_limit(int ms) { limit_ms_ = ms; }

    void send(const Wire &w) { send(w.bytes()); }
    void send(std::string_view bytes);

    // Exactly n bytes.
    std::string read(size_t n);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32();
    // A text the device sends: bytes up to its NUL (the NUL not included); more than
    // limit characters without a NUL is LinkError.
    std::string text(size_t limit = 65536);
    // True when the device closes the connection before sending another byte; a byte
    // that comes instead is LinkError. Waits at most the time limit.
    bool closed_by_peer();
    // True when no byte is waiting to be read right now.
    bool nothing_pending();
    void close();

    // Names the application and returns the version text the device answers.
    std::string open(std::string_view application);

private:
    void wait_readable();
    int fd_ = -1;
    int limit_ms_ = 30000;
};

// ---- ControlPanel ----

// TSpeKIVTestStatus, the 588-byte reply of '?'.
struct Status {
    static constexpr size_t kSize = 588;
    // ResetLock, TestInitialized, RunPreview, RunStarted, PostRunTasks, RunStateChange,
    // PowerFail.
    std::array<uint32_t, 7> run_state{};
    std::string run_parms;     // 456 bytes
    std::string pcmcia;        // 76 bytes
    uint32_t rdsk_size = 0;
    uint32_t rdsk_free = 0;
    uint32_t error_flags = 0;
    uint32_t card_mismatch = 0;
    uint32_t card_files = 0;
    uint32_t card_bytes = 0;
    uint32_t card_verified = 0;

    static Status decode(std::string_view block);
    bool reset_lock() const { return run_state[0] != 0; }
    bool initialised() const { return run_state[1] != 0; }
    bool preview() const { return run_state[2] != 0; }
    bool running() const { return run_state[3] != 0; }
    bool post_run() const { return run_state[4] != 0; }
    bool changing() const { return run_state[5] != 0; }
    bool power_fail() const { return run_state[6] != 0; }
    uint32_t pcm_storage_on() const { return get_u32(pcmcia, 0); }
    uint32_t pcm_file_count() const { return get_u32(pcmcia, 28); }
    uint32_t pcm_byte_total() const { return get_u32(pcmcia, 40); }
    // One line: the state words, the RAM disk, the flags and the card fields.
    std::string summary() const;
};

// The names of the set ErrorFlags bits ("BadRequest ParityError"); "none" for 0.
std::string error_flag_names(uint32_t flags);

// The reply of 'u' 1.
struct WudStat {
    uint32_t status = 0;
    uint32_t first_size = 0;
    std::vector<uint32_t> sizes;   // components 1 to N - 1
    std::vector<uint32_t> prefix;  // one flag per component 1 to N - 1
};

// The reply of 'u' 5.
struct Extraction {
    uint32_t status = 0;
    uint32_t size = 0;
    std::string path;
};

class ControlPanel {
public:
    explicit ControlPanel(Connection &c) : c_(c) {}
    // Names the application; LinkError when the version is not "v4.8".
    void open();
    // NUL: the session ends; the next text is read as an application name.
    void end();

    Status status();
    std::array<uint32_t, 7> run_state();
    std::string run_parms();                          // 'P' 1
    void set_run_parms(std::string_view block456);    // 'P' 2
    std::string run_request();                        // 'R' 1
    void set_run_request(std::string_view block28);   // 'R' 2
    std::string nvram();                              // 'N' 1
    void set_nvram(std::string_view block91);         // 'N' 2
    std::string clock();                              // 'W' 1
    void set_clock(std::string_view block11);         // 'W' 2
    void user_triggers(const std::array<uint8_t, 8> &t);
    void remote_suspend(uint8_t suspend);             // 'p'
    uint8_t measure_clock(uint8_t on_off);            // 'O' 1 or 2
    void apply_digital_io();                          // 'd'
    // '!' "FILEDEL" answers 0; "RESET" and "FORMAT" answer nothing.
    void keyword(std::string_view word);
    std::string memory_read(uint32_t offset, uint32_t length);           // 'M' 1
    void memory_write(uint32_t offset, std::string_view bytes);          // 'M' 2
    // 'q': the paths of a resource directory and their sizes.
    std::vector<std::pair<std::string, uint32_t>> resource_files(uint8_t directory);

    WudStat wud_stat(uint32_t components);            // 'u' 1 (components = N)
    std::pair<uint32_t, std::vector<uint32_t>> card_file_sizes(uint32_t first, uint32_t count);  // 'u' 2
    Extraction extract(uint32_t with_head, uint16_t first_run, uint16_t last_run);             // 'u' 5
    void delete_path(std::string_view path);          // 'u' 6
    // 'U' of length bytes from offset, asked for in requests of at most request bytes,
    // with pieces of at most piece bytes.
    std::string stream(std::string_view path, uint32_t offset, uint32_t length, uint32_t piece,
                       uint32_t request = 16384);
    uint32_t card_file_count();                       // 'Z' 8 with count 0

    Connection &connection() { return c_; }

private:
    Connection &c_;
};

// ---- FileTransfer ----

struct FileHandle {
    uint32_t handle = 0;
    uint32_t length = 0;
};

// Open modes.
enum : uint32_t { FT_FAIL_IF_EXISTS = 1, FT_DELETE = 2, FT_CREATE = 4, FT_REPLACE = 6 };

class FileTransfer {
public:
    explicit FileTransfer(Connection &c) : c_(c) {}
    void open_app();
    // 0xFFFFFFFF: the application ends.
    void end();

    // 'D': the lines of "*" or the names after a prefix.
    std::vector<std::string> dir(std::string_view pattern);
    // 'O': the handle and length, or nothing when the device answers the empty text.
    // Mode 2 alone answers 0, 0 (returned as a handle of 0).
    std::optional<FileHandle> open(std::string_view name, uint32_t mode);
    // 'I': the length and the 12 bytes of the creation time.
    std::pair<uint32_t, std::string> info(uint32_t handle);
    std::string read(uint32_t handle, uint32_t offset, uint32_t count);
    void write(uint32_t handle, uint32_t offset, std::string_view bytes);

    // Whole files, in pieces of at most piece bytes.
    void put(std::string_view name, std::string_view contents, uint32_t piece = 4096);
    std::string get(std::string_view name, uint32_t piece = 4096);

    Connection &connection() { return c_; }

private:
    Connection &c_;
};

// ---- RealTimePlot ----

// The two bytes the device sends before 'R', 's', 'r' and 'q'.
struct StopBytes {
    uint8_t busy = 0;
    uint8_t power_fail = 0;
    bool clear() const { return busy == 0 && power_fail == 0; }
};

struct MinMax {
    float min = 0;
    float max = 0;
};

struct Capture {
    StopBytes stop;
    bool ready = false;
    float scale = 0;
    float offset = 0;
    std::string raw;   // count x sample size bytes
};

class RealTimePlot {
public:
    explicit RealTimePlot(Connection &c) : c_(c) {}
    void open_app();
    void end();   // command 0

    uint8_t in_use();                                   // '?'
    uint8_t track(uint32_t node, bool on);              // 'O' / 'C'
    // 'R' with `active` nodes tracking.
    std::pair<StopBytes, std::vector<MinMax>> read_minmax(size_t active);
    std::pair<StopBytes, uint8_t> start_capture(uint32_t node, uint32_t samples);   // 's'
    // 'r': sample_size bytes per sample; the block is read only when ready.
    Capture read_capture(uint32_t node, uint32_t samples, uint32_t sample_size);
    std::pair<StopBytes, uint8_t> stop_capture(uint32_t node);                      // 'q'

    Connection &connection() { return c_; }

private:
    StopBytes stop_bytes();
    Connection &c_;
};

// Bytes per sample of a sample type code (32, 264, 272, 288, 776, 784, 800); 0 for others.
uint32_t sample_size_of(uint32_t type);

} // namespace vesk::linkclient
