// A model of the device's link service for the fake device: it answers the control
// requests the desktop's test commands send (run state, status, run parameters, run
// request, non-volatile block, clock, keywords) and keeps the files sent through the
// file transfer in a RAM-disk tree, so that a test states the device it wants and
// checks what the desktop did to it, instead of scripting every byte.
//
// A run request takes effect after settle_polls run state polls ('r' and '?' both
// count), as the device changes its state a little after it acknowledged the request.
// The run state query answers set words with flag bits other than 1, as the device does.
#pragma once

#include <stdint.h>

#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "boardlist.h"
#include "fakedevice.h"

namespace vesk::testing {

class RealTimePlotModel;
class PcCardModel;

class DeviceModel : public FakeDevice::Responder {
public:
    static constexpr size_t kRunParms = 456;
    static constexpr size_t kNvRam = 91;
    static constexpr size_t kPcmConfig = 76;

    // What the device is and does; change it between commands (or in a notice callback).
    struct State {
        uint32_t run[7] = {};  // ResetLock, Initialized, Preview, Run, PostRunTasks, Change, PowerFail
        std::string runParms = std::string(kRunParms, '\0');
        std::string nvram = std::string(kNvRam, '\0');
        // The status block's tail from byte 484: the PC card configuration and the seven
        // words after it (RAM disk size and free, error flags, card check, file count,
        // data size, data set mounted).
        std::string pcmConfig = std::string(kPcmConfig, '\0');
        uint32_t tail[7] = {1000000, 500000, 0, 0, 0, 0, 0};
        // The clock: sec, min, hour, mday, mon, wday, year (since 1900), yday, isdst.
        int clock[9] = {0, 0, 12, 1, 0, 0, 126, 0, 0};
        int settle_polls = 1;   // polls before a request shows in the state
        bool drop_requests = false; // acknowledge run requests, hold them and never act on them
        // Acknowledge run requests, then take them up and drop them unacted, as a device
        // that cannot carry them out does: the request read back asks for nothing. The
        // error flags that say why are the test's to set in tail[2].
        bool fail_requests = false;
        bool refuse_files = false;  // answer every file open with "no file"
        uint32_t disk_room = 64u * 1024u * 1024u; // bytes the RAM disk takes in all
        // The PC card drive: the files it holds (its status answers the count) and
        // whether a purge fails on an I/O error; a purge that succeeds empties it.
        uint32_t card_files = 0;
        bool purge_fails = false;
        // The RAM disk listing's damaged fields of a file (device path to letters).
        std::map<std::string, std::string> damage;
        // The boards listed by the hardware list request.
        std::vector<ListedBoard> boards;
        // The RAM disk memory the memory requests read and write, from address 0.
        std::string memory;
    };

    DeviceModel();
    // The model with the socket parameters the desktop's preferences ask for.
    static std::string nvBlock(uint32_t read_timeout_ms = 10000, uint32_t sock_bufsize = 61440);

    State &state() { return state_; }
    std::mutex &mutex() { return mu_; }

    // What the desktop did.
    struct Event {
        std::string application; // "ControlPanel", "FileTransfer" ...
        std::string request;     // "r", "P set", "R set", "W get", "!FILEDEL", "Z 4", "O \\batch\\test.bat" ...
    };
    std::vector<Event> events() const;
    // What the desktop still sent on a control sub-link after a request of it was refused
    // (the refused request's own remaining bytes first), one entry per refusal. Waits (10 s
    // at most) until the desktop closed every such link, so that each entry is whole.
    std::vector<std::string> afterRefusals() const;
    // The run requests received (28 bytes each) and the run parameter blocks set.
    std::vector<std::string> runRequests() const;
    std::vector<std::string> runParmsSet() const;
    // The RAM disk: device path (as the desktop names it) to content.
    std::map<std::string, std::string> files() const;
    bool hasFile(const std::string &path) const;
    std::string file(const std::string &path) const;
    void putFile(const std::string &path, const std::string &content);
    void removeFile(const std::string &path);
    void clearEvents();

    void serve(const std::string &application, FakeDevice::Io &io) override;

    // The nth control request of the letter from now (1 the next) is refused the way a
    // device that keeps the link refuses: the request is read whole, nothing of it is
    // done, its acknowledgement byte (the last byte of a piece's reply) is the other one
    // (1 for 0, 0 for 1), and "<letter> refused" is recorded. Only for requests answered
    // with an acknowledgement.
    void refuseAck(char letter, int nth = 1);

    // Control requests of a piece modelled elsewhere (a board stack ...): the model hands
    // each request whose letter the piece claims to it, records the request text it
    // gives and then writes its reply; a false return closes the connection unanswered.
    class Extension {
    public:
        virtual ~Extension() = default;
        virtual bool handles(char letter) const = 0;
        virtual bool serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) = 0;
    };
    // Null: none. It must outlive the model's connections or be unset first: a change waits
    // until no request is inside the one it had.
    void setExtension(Extension *extension);
    // The real-time plot sub-link's model (null: its requests are read and dropped). A
    // change waits until the device has seen the end of every plot link the desktop
    // already closed, so the old model may go once it returns.
    void setRealTimePlot(RealTimePlotModel *plot);
    // The PC card's file status, purge and I/O test (null: the state's card files and
    // purge failure answer the count and the purge alone). Unset it before it goes: a
    // change waits until no request is inside the one it had.
    void setPcCard(PcCardModel *card);

private:
    void control(FakeDevice::Io &io);
    void transfer(FakeDevice::Io &io);
    void event(const std::string &application, const std::string &request);
    bool servePlot(FakeDevice::Io &io);
    void poll();
    void waitPiecesFree(std::unique_lock<std::mutex> &lock);
    // The run state query answers each word as the device's own flag bit (nonzero, not
    // 1); the status block carries 0 or 1.
    std::string runStateBytes(bool masked) const;
    std::string statusBytes() const;

    mutable std::mutex mu_;
    State state_;
    std::vector<Event> events_;
    std::vector<std::string> afterRefusals_;
    int afterOpen_ = 0; // refused links whose desktop has not closed yet
    mutable std::condition_variable afterDone_;
    std::vector<std::string> requests_;
    std::vector<std::string> parmsSet_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> handles_; // file handle - 1 to path
    bool pending_ = false;
    uint32_t wanted_[7] = {};
    int polls_ = 0;
    Extension *extension_ = nullptr;
    std::map<char, int> refusals_; // letter to requests of it still to come before the refused one
    RealTimePlotModel *plot_ = nullptr;
    PcCardModel *pcCard_ = nullptr;
    int plotServing_ = 0; // plot links being served
    int inPieces_ = 0;    // requests that may be inside the extension or the PC card model
    std::condition_variable piecesFree_;
    std::condition_variable plotIdle_;
};

} // namespace vesk::testing
