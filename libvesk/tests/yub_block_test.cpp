// Block stream of the Yub writer: block framing, buffers, the block index, disk-full and
// short-write handling, the crisis buffer, quarantine and the error reporter.
#include <zlib.h>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <set>

#include "vesk/testing/yub_test_util.h"

using namespace yubtest;

namespace {

class YubBlock : public YubHandleFixture {
protected:
    // Writes one block of the given payload in a fresh group; returns the slot.
    int write_group(const std::string &payload) {
        int slot = e_yub_group_new(f_, 64);
        EXPECT_GE(slot, 0);
        EXPECT_TRUE(e_yub_group_append(f_, slot, payload.data(), uint32_t(payload.size())));
        EXPECT_TRUE(e_yub_write_block(f_, slot));
        return slot;
    }
};

TEST_F(YubBlock, FivePayloadBytesMakeTheGoldenBlock) {
    int slot = e_yub_group_new(f_, 64);
    ASSERT_EQ(slot, 3);
    ASSERT_EQ(e_yub_group_number(f_, slot), 3);
    ASSERT_TRUE(e_yub_group_append(f_, slot, "hello", 5));
    ASSERT_TRUE(e_yub_write_block(f_, slot));

    std::string file = slurp(path_);
    ASSERT_EQ(file.size(), 25u);
    const unsigned char head[12] = {0, 0, 0, 25, 0, 0, 0, 3, 0x51, 0xED, 0xA7, 0xA0};
    EXPECT_EQ(file.substr(0, 12), std::string(reinterpret_cast<const char *>(head), 12));
    EXPECT_EQ(file.substr(12, 5), "hello");
    uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(file.data()), 17));
    EXPECT_EQ(be32(file, 17), crc);
    EXPECT_NE(crc, 0u);
    EXPECT_EQ(be32(file, 21), 25u);
    EXPECT_EQ(f_->end_offset, 25u);
    // The buffer is ready for the next block of the same group.
    EXPECT_EQ(e_yub_group_buf(f_, slot)->used, 0u);
    EXPECT_EQ(e_yub_group_buf(f_, slot)->group, 3u);
}

TEST_F(YubBlock, EmptyBufferIsNeverWritten) {
    int slot = e_yub_group_new(f_, 64);
    EXPECT_TRUE(e_yub_write_block(f_, slot));
    EXPECT_TRUE(e_yub_flush(f_));
    EXPECT_EQ(fs::file_size(path_), 0u);
    EXPECT_FALSE(e_yub_write_block(f_, 99)); // slot out of range
}

TEST_F(YubBlock, IndexBlockIsWrittenWithItsHundredthEntry) {
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> groups;
    for (int i = 0; i < 100; ++i) {
        offsets.push_back(f_->end_offset);
        int slot = write_group(std::string(size_t(1 + i % 7), char('a' + i % 26)));
        groups.push_back(uint32_t(e_yub_group_number(f_, slot)));
        e_yub_group_free(f_, slot);
        if (i == 98) { // 99 entries fit without a block
            EXPECT_EQ(fs::file_size(path_), f_->end_offset);
        }
    }
    std::string file = slurp(path_);
    ASSERT_EQ(file.size(), f_->end_offset);
    uint64_t at = offsets.back() + be32(file, size_t(offsets.back()));
    ASSERT_EQ(file.size(), at + 1220);
    EXPECT_EQ(be32(file, size_t(at)), 1220u);
    EXPECT_EQ(be32(file, size_t(at) + 4), 1u);
    for (size_t i = 0; i < 100; ++i) {
        size_t e = size_t(at) + 12 + 12 * i;
        uint64_t off = (uint64_t(be32(file, e)) << 32) | be32(file, e + 4);
        EXPECT_EQ(off, offsets[i]) << i;
        EXPECT_EQ(be32(file, e + 8), groups[i]) << i;
    }
    // Group numbers are never reused even though the slot was.
    EXPECT_EQ(groups.front(), 3u);
    EXPECT_EQ(groups.back(), 102u);

}

struct BufCase {
    const char *name;
    uint32_t capacity;
    bool growable;
    uint32_t first, second;
    bool second_ok;
    bool overflow_after;
};

TEST_F(YubBlock, BufferGrowsOnlyWhenAllowed) {
    const BufCase cases[] = {
        {"growable doubles", 4, true, 4, 9, true, false},
        {"fixed refuses without overflow", 8, false, 6, 3, false, false},
        {"fixed takes exact fit", 8, false, 6, 2, true, false},
        {"size field would wrap", 16, true, 1, UINT32_MAX - 10, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e_YubBuf *b = e_yub_buf_new(nullptr, c.capacity, 7);
        ASSERT_NE(b, nullptr);
        b->growable = c.growable;
        ASSERT_TRUE(e_yub_buf_append(b, nullptr, c.first));
        EXPECT_EQ(bool(e_yub_buf_append(b, nullptr, c.second)), c.second_ok);
        EXPECT_EQ(bool(b->overflow), c.overflow_after);
        if (c.overflow_after) { // refuses everything until reset
            EXPECT_FALSE(e_yub_buf_append(b, "x", 1));
        }
        e_yub_buf_reset(b, 7);
        EXPECT_TRUE(e_yub_buf_append(b, "x", 1));
        e_yub_buf_free(b);
    }
    EXPECT_EQ(e_yub_buf_new(nullptr, UINT32_MAX - 19, 0), nullptr);
}

TEST_F(YubBlock, FormattedAppendKeepsLongTextWhole) {
    e_YubBuf *b = e_yub_buf_new(nullptr, 8, 4);
    ASSERT_NE(b, nullptr);
    std::string longtext(3000, 'q');
    ASSERT_TRUE(e_yub_buf_printf(b, "<%s>", "ab"));
    ASSERT_TRUE(e_yub_buf_printf(b, "%s|%d", longtext.c_str(), 42));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data) + 12, b->used), "<ab>" + longtext + "|42");
    uint32_t len = e_yub_buf_finish(b, 0);
    EXPECT_EQ(len, b->used + 20);
    EXPECT_EQ(b->checksum, 0u); // no checksum asked for
    e_yub_buf_free(b);
}

TEST_F(YubBlock, MappedBufferIsBackedByAZeroFilledFile) {
    fs::path p = base() / "mapped.bin";
    e_YubBuf *b = e_yub_buf_map(nullptr, 100, 9, p.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fs::file_size(p), 120u);
    EXPECT_EQ(b->used, 100u);
    EXPECT_EQ(b->capacity, 100u);
    EXPECT_FALSE(b->growable);
    b->data[12] = 0x5A;
    e_yub_buf_reset(b, 9); // keeps the mapping
    e_yub_buf_free(b);
    std::string content = slurp(p);
    EXPECT_EQ(content[12], 0x5A);
    EXPECT_EQ(e_yub_buf_map(nullptr, 10, 0, (base() / "no/such/dir/x").c_str()), nullptr);
}

// A file left shorter by an earlier run is grown with zeros before it is mapped: touching
// the mapping past the file's old end must not kill us.
TEST_F(YubBlock, MappedBufferGrowsAShortFileAndKeepsItsBytes) {
    fs::path p = base() / "short.bin";
    {
        std::ofstream out(p, std::ios::binary);
        out << "0123456789ABCDEF";
    }
    e_YubBuf *b = e_yub_buf_map(nullptr, 8192, 4, p.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fs::file_size(p), 8212u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data) + 12, 4), "CDEF");
    EXPECT_EQ(b->data[8211], 0);
    b->data[8211] = 0x33;
    e_yub_buf_free(b);
    std::string content = slurp(p);
    ASSERT_EQ(content.size(), 8212u);
    EXPECT_EQ(be32(content, 4), 4u); // the header was written over the old bytes
    EXPECT_EQ(content.substr(12, 4), "CDEF");
    EXPECT_EQ(content[8211], 0x33);
}

// Every failed write leaves exactly the complete blocks behind and stops writing until
// the crisis buffer is given up.
struct FailCase {
    const char *name;
    WritePlan::Mode mode;
    size_t partial;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class YubWriteFailure : public YubBlock, public ::testing::WithParamInterface<FailCase> {};

TEST_P(YubWriteFailure, LeavesAConsistentFile) {
    const FailCase &c = GetParam();
    ASSERT_TRUE(create_crisis_buffer(f_, 4096, "w"));
    int slot = write_group("first");
    uint64_t good_end = f_->end_offset;

    cap().plan.mode = c.mode;
    cap().plan.partial = c.partial;
    ASSERT_TRUE(e_yub_group_append(f_, slot, "second block", 12));
    EXPECT_FALSE(e_yub_write_block(f_, slot));
    EXPECT_EQ(fs::file_size(path_), good_end);
    EXPECT_EQ(f_->end_offset, good_end);
    EXPECT_TRUE(f_->disk_full);
    EXPECT_FALSE(f_->output_error);
    EXPECT_TRUE(cap().flags.empty());

    // Refused while the flag is set, without touching the file, and no index entry.
    cap().plan = WritePlan{};
    EXPECT_FALSE(e_yub_write_block(f_, slot));
    EXPECT_EQ(e_yub_group_buf(f_, f_->index_slot)->used, 12u); // only the first block's entry

    ASSERT_TRUE(e_yub_release_crisis_buffer(f_));
    EXPECT_FALSE(f_->disk_full);
    EXPECT_FALSE(fs::exists(base() / "0000ABCD" / "crisis_buffer"));
    ASSERT_TRUE(e_yub_write_block(f_, slot));
    EXPECT_EQ(fs::file_size(path_), good_end + 32);
    EXPECT_EQ(e_yub_group_buf(f_, f_->index_slot)->used, 24u);

    // Second release finds no file and leaves the flag alone.
    f_->disk_full = 1;
    EXPECT_FALSE(e_yub_release_crisis_buffer(f_));
    EXPECT_TRUE(f_->disk_full);
    f_->disk_full = 0;

    std::string file = slurp(path_);
    // Framing is intact: two complete blocks and nothing between them.
    EXPECT_EQ(be32(file, 0), 25u);
    EXPECT_EQ(be32(file, 25), 32u);
    EXPECT_EQ(be32(file, 25 + 28), 32u);
    EXPECT_EQ(file.substr(25 + 12, 12), "second block");
}

INSTANTIATE_TEST_SUITE_P(Faults, YubWriteFailure,
                         ::testing::Values(FailCase{"enospc_nothing_written", WritePlan::Enospc, 0},
                                           FailCase{"enospc_after_partial", WritePlan::Enospc, 10},
                                           FailCase{"short_write", WritePlan::Short, 17},
                                           FailCase{"zero_length_write", WritePlan::Short, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(YubBlock, IndexBlockFailureCutsBackBehindTheDataBlock) {
    // 99 entries in memory; the 100th block's own write passes, the index block's fails.
    for (int i = 0; i < 99; ++i)
        e_yub_group_free(f_, write_group("x"));
    int slot = e_yub_group_new(f_, 64);
    ASSERT_TRUE(e_yub_group_append(f_, slot, "last", 4));
    cap().plan.mode = WritePlan::Enospc;
    cap().plan.pass_before = 1;
    EXPECT_TRUE(e_yub_write_block(f_, slot)); // the data block itself is complete
    EXPECT_TRUE(f_->disk_full);
    EXPECT_EQ(fs::file_size(path_), f_->end_offset);
    EXPECT_EQ(f_->end_offset, 99u * 21 + 24);
}

TEST_F(YubBlock, OtherWriteErrorStopsOutputWithoutQuarantine) {
    int slot = e_yub_group_new(f_, 64);
    ASSERT_TRUE(e_yub_group_append(f_, slot, "hello", 5));
    cap().plan.mode = WritePlan::Eio;
    EXPECT_FALSE(e_yub_write_block(f_, slot));
    EXPECT_TRUE(f_->output_error);
    EXPECT_FALSE(f_->disk_full);
    EXPECT_NE(cap().log.find("Error (Data Output Problem) [yubwrite:"), std::string::npos) << cap().log;
    EXPECT_NE(cap().log.find("]: write() failed, size=25, wrote=-1: Input/output error\n"), std::string::npos)
        << cap().log;
    EXPECT_EQ(cap().flags, std::vector<uint32_t>{0x40000u});
    EXPECT_TRUE(fs::exists(base() / "0000ABCD"));
    // Never cleared: later writes are refused even when the medium is fine again.
    cap().plan = WritePlan{};
    EXPECT_FALSE(e_yub_write_block(f_, slot));
    EXPECT_EQ(fs::file_size(path_), 0u);
}

// A data file that cannot be cut back (here: a pipe) after a refused write: the writer
// can no longer vouch for the file, so output stops and the directory goes aside.
TEST_F(YubBlock, FailedCutBackStopsOutput) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const int file_fd = f_->fd;
    f_->fd = p[1];
    int slot = e_yub_group_new(f_, 64);
    ASSERT_TRUE(e_yub_group_append(f_, slot, "hello", 5));
    cap().plan.mode = WritePlan::Enospc;
    EXPECT_FALSE(e_yub_write_block(f_, slot));
    f_->fd = file_fd;
    close(p[0]);
    close(p[1]);
    EXPECT_NE(cap().log.find("Error (Data Output Problem) [yubwrite:"), std::string::npos) << cap().log;
    EXPECT_NE(cap().log.find("]: ftruncate() failed: Invalid argument\n"), std::string::npos) << cap().log;
    EXPECT_EQ(f_->output_error, 1);
    EXPECT_NE(std::find(cap().flags.begin(), cap().flags.end(), 0x40000u), cap().flags.end());
    EXPECT_FALSE(fs::exists(base() / "0000ABCD"));
}

struct ErrorCase {
    const char *letters;
    const char *text;       // category text after "Error"
    uint32_t flag;          // 0: none raised
    bool quarantined;
    bool output_error;
};

TEST_F(YubBlock, ErrorReporterFollowsItsLetters) {
    const ErrorCase cases[] = {
        {"R", " (Bad Request)", 0x10, true, false},
        {"Rq", " (Bad Request)", 0x10, false, false},
        {"qI", " (Internal)", 0x1, false, false},
        {"qM", " (Out of Memory)", 0x8, false, false},
        {"qO", " (Data Output Problem)", 0x40000, false, true},
        {"qIR", " (Bad Request)", 0x10, false, false}, // the last category wins
        {"qx", "", 0, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        cap().log.clear();
        cap().flags.clear();
        f_->output_error = 0;
        e_yub_error(f_, "yubdatamodes", 321, c.letters, "Datamode %s: hist returned NULL", "H1");
        std::string want = std::string("[ts]Error") + c.text + " [yubdatamodes:321]: Datamode H1: hist returned NULL\n";
        EXPECT_NE(cap().log.find(want), std::string::npos) << cap().log;
        EXPECT_EQ(cap().flags, c.flag ? std::vector<uint32_t>{c.flag} : std::vector<uint32_t>{});
        EXPECT_EQ(bool(f_->output_error), c.output_error);
        bool moved = !fs::exists(base() / "0000ABCD");
        EXPECT_EQ(moved, c.quarantined);
        if (moved) {
            bool found = false;
            for (const auto &e : fs::directory_iterator(base())) {
                std::string n = e.path().filename();
                if (n.rfind("quarantine_0000ABCD-", 0) == 0) {
                    found = true;
                    // "%Y%m%dT%H%M%S%z": 8 digits, T, 6 digits, sign and 4 digits
                    std::string stamp = n.substr(strlen("quarantine_0000ABCD-"));
                    EXPECT_EQ(stamp.size(), 20u) << stamp;
                    EXPECT_EQ(stamp[8], 'T');
                    EXPECT_TRUE(stamp[15] == '+' || stamp[15] == '-');
                    EXPECT_NE(cap().log.find("Quarantined test data as " + e.path().string() + "\n"),
                              std::string::npos);
                    fs::rename(e.path(), base() / "0000ABCD"); // put it back for the next case
                }
            }
            EXPECT_TRUE(found);
        }
    }
    // Errno text only with "!".
    cap().log.clear();
    errno = ENOENT;
    e_yub_error(f_, "yubwrite", 7, "q!", "%s", "");
    EXPECT_NE(cap().log.find("Error [yubwrite:7]: : No such file or directory\n"), std::string::npos) << cap().log;
}

TEST_F(YubBlock, QuarantineOfAMissingDirectoryIsLogged) {
    fs::remove_all(base() / "0000ABCD");
    e_yub_quarantine(f_);
    EXPECT_NE(cap().log.find("Quarantine of test data 0000ABCD FAILED: No such file or directory\n"), std::string::npos)
        << cap().log;
}

// Quarantines of the same setup within one second each get a place of their own: the
// second must neither fail (leaving the damaged file where the next open finds it) nor
// replace the first.
TEST_F(YubBlock, RepeatedQuarantinesKeepEveryDirectory) {
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(base() / "0000ABCD");
        std::ofstream(base() / "0000ABCD" / "mark") << i;
        cap().log.clear();
        e_yub_quarantine(f_);
        EXPECT_FALSE(fs::exists(base() / "0000ABCD")) << cap().log;
    }
    std::set<std::string> marks;
    for (const auto &e : fs::directory_iterator(base()))
        if (e.path().filename().string().rfind("quarantine_0000ABCD-", 0) == 0)
            marks.insert(slurp(e.path() / "mark"));
    EXPECT_EQ(marks, (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(YubBlock, CrisisBufferIsWholeKilobytesOfOnes) {
    fs::path p = base() / "0000ABCD" / "crisis_buffer";
    ASSERT_TRUE(create_crisis_buffer(f_, 1500, "w"));
    EXPECT_EQ(fs::file_size(p), 2048u);
    EXPECT_EQ(f_->crisis_size, 1500);
    ASSERT_TRUE(create_crisis_buffer(f_, 1024, "a"));
    EXPECT_EQ(fs::file_size(p), 3072u);
    EXPECT_EQ(f_->crisis_size, 2524);
    std::string content = slurp(p);
    EXPECT_EQ(content, std::string(3072, '\xFF'));
    // A link placed where the crisis buffer goes is not followed.
    fs::remove(p);
    fs::create_symlink(base() / "elsewhere", p);
    EXPECT_FALSE(create_crisis_buffer(f_, 1024, "w"));
    EXPECT_FALSE(fs::exists(base() / "elsewhere"));
    EXPECT_NE(cap().log.find("create_crisis_buffer(): can't create file: "), std::string::npos);

    // A medium that takes only part of the reserve: reported, and the size kept. The file
    // size limit stands in for a full disk (the writes beyond it fail).
    cap().log.clear();
    fs::remove(p);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool made = create_crisis_buffer(f_, 8192, "w");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(made);
    EXPECT_EQ(f_->crisis_size, 2524);
    EXPECT_NE(cap().log.find("create_crisis_buffer(): couldn't write 8192 bytes\n"), std::string::npos) << cap().log;
}

} // namespace
