// The PC card of the processor board on the fake device.
#include "pccard.h"

#include <algorithm>

#include "wireread.h"

namespace vesk::testing {

std::vector<std::string> PcCardModel::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

uint32_t PcCardModel::polls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return polls_;
}

// Does not lock; every caller already holds mu_.
void PcCardModel::log(std::string line) { requests_.push_back(std::move(line)); }

bool PcCardModel::serve(uint8_t op, FakeDevice::Io &io) {
    std::string in;
    switch (op) {
    // The request is two little-endian words, the first file index and the count.
    case 8: { // files from `first`, at most `count` of them (0: the count alone)
        if (!io.read(8, &in))
            return false;
        const uint32_t first = wire::le32(in, 0), count = wire::le32(in, 4);
        std::lock_guard<std::mutex> lock(mu_);
        log("status " + std::to_string(first) + " " + std::to_string(count));
        if (count == 0) {
            io.write(FakeDevice::u32(state_.files));
            return true;
        }
        // The count is clamped to the files left after first: with 50 files, first 40 and count 20
        // the reply is 10 files and 10 * fileBytes bytes. A first at or past the end gives 0 and
        // 0.
        const uint32_t n = first >= state_.files ? 0 : std::min(count, state_.files - first);
        io.write(FakeDevice::u32(n) + FakeDevice::u32(n * state_.fileBytes));
        return true;
    }
    case 4: { // purge
        if (!io.read(1, &in))
            return false;
        std::lock_guard<std::mutex> lock(mu_);
        log("purge " + std::to_string(static_cast<uint8_t>(in[0])));
        // A failing purge keeps the files and answers 0; otherwise the card is emptied and the
        // answer is 1. The request byte is only logged.
        if (!state_.purgeFails)
            state_.files = 0;
        io.write(FakeDevice::u8(state_.purgeFails ? 0 : 1));
        return true;
    }
    case 5: { // test start: mode, block size in KB, block count, tag
        // The 13 bytes are the mode byte, the block size at offset 1, the block count at offset 5
        // and a 4-byte tag at offset 9, which is logged as raw text.
        if (!io.read(13, &in))
            return false;
        const int mode = static_cast<uint8_t>(in[0]);
        const uint32_t size = wire::le32(in, 1), count = wire::le32(in, 5);
        std::lock_guard<std::mutex> lock(mu_);
        log("start " + std::to_string(mode) + " " + std::to_string(size) + " " + std::to_string(count) + " " +
            std::string(reinterpret_cast<const char *>(in.data() + 9), 4));
        // Only modes 1 to 3 are checked against refuse. A refused start leaves the previous test's
        // progress as it was.
        const bool refused = mode >= 1 && mode <= 3 && state_.refuse[mode];
        if (!refused) {
            mode_ = mode;
            blocks_ = count;
            done_ = 0;
            busyLeft_ = state_.busyPolls;
            aborted_ = false;
        }
        io.write(FakeDevice::u8(refused ? 0 : 1));
        return true;
    }
    case 6: { // test status, then the abort word
        if (!io.read(1, &in))
            return false;
        const int mode = static_cast<uint8_t>(in[0]);
        uint32_t busy = 0, error = 0, done = 0, verify = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // polls_ is never reset by a start, so dropAtPoll counts every status poll this model
            // has served, the dropped one included.
            ++polls_;
            if (state_.dropAtPoll != 0 && polls_ == state_.dropAtPoll) {
                log("poll " + std::to_string(mode) + " dropped");
                return false;
            }
            // Each poll adds blocksPerPoll blocks, capped at blocks_, and then spends busy polls
            // one at a time. With 38 blocks, 10 per poll and busyPolls 2, polls 1 to 5 report busy
            // and poll 6 reports idle.
            if (mode_ != 0 && !aborted_) {
                if (done_ < blocks_)
                    done_ = std::min(blocks_, done_ + state_.blocksPerPoll);
                else if (busyLeft_ > 0)
                    --busyLeft_;
            }
            busy = mode_ != 0 && !aborted_ && (done_ < blocks_ || busyLeft_ > 0) ? 1 : 0;
            // From errorAtBlock blocks on, every poll reports the error code instead of counts.
            if (state_.errorAtBlock != 0 && done_ >= state_.errorAtBlock)
                error = state_.errorCode;
            // The overshoot is added only once the phase is finished.
            done = done_ >= blocks_ ? done_ + state_.overshoot : done_;
            verify = state_.verifyFailures;
            if (error != 0)
                log("poll " + std::to_string(mode));
        }
        // The reply is busy and error. Without an error it adds done, done * ticksPerBlock and,
        // for a poll whose own mode byte is 3, the verify failures.
        std::string reply = FakeDevice::u32(busy) + FakeDevice::u32(error);
        if (error == 0) {
            reply += FakeDevice::u32(done) + FakeDevice::u32(done * state_.ticksPerBlock);
            if (mode == 3)
                reply += FakeDevice::u32(verify);
        }
        io.write(reply);
        // A poll answered with an error reads no abort word.
        if (error != 0)
            return true;
        if (!io.read(4, &in))
            return false;
        // A nonzero abort stops further progress, and busy drops to 0 from the next poll on.
        const uint32_t abort = wire::le32(in, 0);
        std::lock_guard<std::mutex> lock(mu_);
        log("poll " + std::to_string(mode) + " abort " + std::to_string(abort));
        if (abort != 0)
            aborted_ = true;
        return true;
    }
    default:
        return false;
    }
}

} // namespace vesk::testing
