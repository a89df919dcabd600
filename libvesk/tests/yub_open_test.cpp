// Yub file open, resume and close: directory naming, resume of the same setup, damaged
// tails, quarantine of unreadable files, the log copy and the file-system helpers.
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "vesk/e_ts.h"
#include "vesk/testing/yub_test_util.h"

using namespace yubtest;

namespace {

// Setup text used by most tests; its bytes, together with the setup name, decide the directory
// name through dir_id.
const char kSetup[] = "[DataItem_1]\nID=DM1\nPrefix=MS_TIMHIS\n[ChanItem_1]\nID=C1\nID_1=Strain\n";

// Predicts the directory name: one CRC-32 chained over the name bytes and then the text bytes,
// printed as eight upper-case hex digits. The precision of 8 pads with zeros, so a CRC of 0x1A2B
// gives "00001A2B". Any change to either input changes the name.
std::string dir_id(const std::string &name, const std::string &text) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(name.data()), uInt(name.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef *>(text.data()), uInt(text.size()));
    char out[16];
    snprintf(out, sizeof out, "%.08lX", crc);
    return out;
}

// Fixture that holds one open handle in f_, with helpers that predict where files land under
// base().
class YubOpen : public YubFixture {
protected:
    // Frees the handle before the base fixture tears down, so a test that stops midway still
    // closes its file. f_ is reset so the handle is not freed twice.
    void TearDown() override {
        e_yub_free(f_);
        f_ = nullptr;
        YubFixture::TearDown();
    }
    // Opens with no server and with E_YUB_BASE_DIR. The text is passed with its size, so it needs
    // no terminating zero.
    e_YubFile *open_setup(const std::string &text = kSetup, const std::string &name = "bench.qem") {
        return e_yub_open(nullptr, name.c_str(), E_YUB_BASE_DIR, text.data(), text.size());
    }
    // Path of the first data file in the directory that dir_id names for the same name and text.
    fs::path data_file(const std::string &text = kSetup, const std::string &name = "bench.qem") const {
        return base() / dir_id(name, text) / "yub_0000000000.yb";
    }
    // Collects the entries in base() whose names begin with "quarantine_". rfind at position 0
    // matches only at the start, so it is a prefix test.
    std::vector<std::string> quarantined() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(base()))
            if (e.path().filename().string().rfind("quarantine_", 0) == 0)
                out.push_back(e.path().filename());
        return out;
    }
    // A run with one data group per channel, as the test control drives it.
    void run(int number, const char *payload) {
        // The order matters: start, group setup, channel groups, channel setup, then start done.
        // Payloads, crisis buffer release and stop come after.
        ASSERT_TRUE(e_yub_test_start(f_, number));
        ASSERT_TRUE(e_yub_test_groups(f_));
        for (int i = 0; i < f_->channel_count; ++i) {
            e_YubChannel &c = f_->channels[i];
            // A channel with no group gets a new 256-byte group. This covers a fresh channel and
            // one just resumed, whose group_slot is -1. A channel that already has a slot keeps
            // it, and its buffer is renumbered to the next group id, so each run writes into its
            // own group.
            if (c.group_slot < 0)
                c.group_slot = e_yub_group_new(f_, 256);
            else
                e_yub_buf_set_group(e_yub_group_buf(f_, c.group_slot), f_->next_group++);
        }
        ASSERT_TRUE(e_yub_test_channels(f_));
        ASSERT_TRUE(e_yub_test_start_done(f_));
        // Every channel gets the same payload, so a reader can later check a run's group by its
        // text.
        for (int i = 0; i < f_->channel_count; ++i)
            ASSERT_TRUE(e_yub_group_printf(f_, f_->channels[i].group_slot, "%s", payload));
        ASSERT_TRUE(e_yub_release_crisis_buffer(f_));
        ASSERT_TRUE(e_yub_test_stop_begin(f_));
        ASSERT_TRUE(e_yub_test_stop(f_));
    }
    // Takes the next channel id, registers the channel and writes its "ch" element with id, name
    // and private=base. The flush puts the declaration in the file before any run.
    void add_base_channel(const char *name) {
        uint32_t id = f_->next_channel++;
        ASSERT_NE(e_yub_channel_add(f_, name, id, id), nullptr);
        ASSERT_TRUE(e_yub_xml_open(f_, "ch", "id%u", id, "name%s", name, "private%s", "base", nullptr));
        ASSERT_TRUE(e_yub_xml_close(f_, "ch"));
        ASSERT_TRUE(e_yub_flush(f_));
    }
    e_YubFile *f_ = nullptr;
};

// Server callbacks that record what the library asks of the server. The static vectors are shared
// by every test, so a test that reads them clears them first.
struct ServerCalls {
    static inline std::vector<std::string> clients;
    static inline std::vector<int> deleted;
    static int new_client(e_Server *, int fd, const char *path) {
        clients.push_back(path);
        // A client id is the descriptor plus 100, so mark_deleting can recover the descriptor and
        // the test can expect client_id >= 100.
        return 100 + fd;
    }
    static void mark_deleting(e_Server *, int id) {
        deleted.push_back(id);
        close(id - 100); // the server closes the descriptor with its client
    }
};

TEST_F(YubOpen, FreshOpenLaysOutTheTestDirectory) {
    ServerCalls::clients.clear();
    ServerCalls::deleted.clear();
    e_YubServices s = services_;
    s.new_file_client = ServerCalls::new_client;
    s.mark_deleting = ServerCalls::mark_deleting;
    s.logbook_since = cap_logbook;
    install(s);
    // This LogBook text is expected in the file's "kelto:log" tag after close.
    cap().logbook = "boot: server started\n";

    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    fs::path dir = base() / dir_id("bench.qem", kSetup);
    EXPECT_EQ(e_yub_setting(f_, "yub_dir"), dir.string());
    EXPECT_EQ(e_yub_setting(f_, "yub_dir_name"), dir_id("bench.qem", kSetup));
    EXPECT_EQ(slurp(dir / "setupname"), "bench.qem");
    // The crisis buffer is created at its initial size by the open and, as checked below, removed
    // at close.
    EXPECT_EQ(fs::file_size(dir / "crisis_buffer"), size_t(E_YUB_CRISIS_INITIAL));
    EXPECT_EQ(f_->channel_buf_size, 8192);
    ASSERT_EQ(ServerCalls::clients.size(), 1u);
    // The server is told of exactly one client, the first data file.
    EXPECT_EQ(ServerCalls::clients[0], data_file().string());
    EXPECT_GE(f_->client_id, 100);
    int client = f_->client_id;

    e_yub_free(f_);
    f_ = nullptr;
    // Freeing the handle marks exactly the client the open created as deleting, which also closes
    // its descriptor.
    EXPECT_EQ(ServerCalls::deleted, std::vector<int>{client});
    EXPECT_FALSE(fs::exists(dir / "crisis_buffer")); // released at close

    View v(data_file());
    ASSERT_NE(v.file, nullptr);
    EXPECT_EQ(yub_file_damaged_bytes(v.file), 0u);
    // Every block written by the open and the close carries a nonzero checksum.
    for (size_t i = 0; i < yub_file_block_count(v.file); ++i)
        EXPECT_NE(yub_file_block(v.file, i)->checksum, 0u) << i;
    EXPECT_EQ(v.tag("core:setup_name"), "bench.qem");
    EXPECT_EQ(v.tag("kelto:qem_setup"), kSetup);
    EXPECT_EQ(v.tag("kelto:log"), "boot: server started\n");
}

TEST_F(YubOpen, SameSetupResumesAndContinuesIds) {
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    ASSERT_NO_FATAL_FAILURE(add_base_channel("DM1@Strain"));
    ASSERT_NO_FATAL_FAILURE(add_base_channel("DM1@Load"));
    ASSERT_NO_FATAL_FAILURE(run(1, "first run"));
    // Saved to check that the resume continues channel ids rather than restarting them.
    uint32_t channels_after_first = f_->next_channel;
    e_yub_free(f_);

    // The same name and text give the same directory, so this open resumes the file instead of
    // starting a new one.
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    EXPECT_TRUE(quarantined().empty());
    // The resume restores one test, the channel counter, and both channels with their base ids.
    // The channels have no group slots, so run() gives them new groups.
    EXPECT_EQ(f_->next_test, 1u);
    EXPECT_EQ(f_->next_channel, channels_after_first);
    EXPECT_EQ(f_->next_decoder, 2u);
    EXPECT_GT(f_->setup_group, 2);
    EXPECT_EQ(f_->xml_depth, 1);
    ASSERT_EQ(f_->channel_count, 2);
    EXPECT_STREQ(f_->channels[1].name, "DM1@Load");
    EXPECT_EQ(f_->channels[1].base_id, 1u);
    EXPECT_EQ(f_->channels[1].group_slot, -1);
    // The second run's groups must be numbered from here on, after every group the first run used.
    uint32_t group_before = f_->next_group;
    ASSERT_NO_FATAL_FAILURE(run(2, "second run"));
    e_yub_free(f_);
    f_ = nullptr;

    View v(data_file());
    ASSERT_NE(v.file, nullptr);
    EXPECT_EQ(yub_file_damaged_bytes(v.file), 0u);
    // Two tests are stored, one per run.
    EXPECT_EQ(yub_id_map_count(yub_file_test_ids(v.file)), 2u);
    std::vector<std::string> names;
    std::vector<long> ids;
    yub_Iterator *it = yub_get_all_channels(v.file);
    while (void *p = yub_iterator_next(it)) {
        auto *c = static_cast<yub_Channel *>(p);
        names.push_back(yub_get_name(c));
        ids.push_back(yub_get_id(c));
        // Each run adds a ".RN_<number>" channel per base channel. The one for DM1@Load in run 2
        // must name base 1 and point at a group holding the second run's payload.
        if (names.back() == "DM1@Load.RN_2") {
            EXPECT_STREQ(yub_xml_get_attribute(yub_channel_xml(c), "base"), "1");
            long group = atol(yub_xml_get_attribute(yub_channel_xml(c), "group"));
            EXPECT_GE(group, long(group_before));
            size_t n = 0;
            // The returned copy is released with free below.
            uint8_t *data = yub_file_group_bytes(v.file, uint32_t(group), &n);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data), n), "second run");
            free(data);
        }
    }
    yub_release(it);
    // Base channels come first, then the per-run channels in run order. Ids run from 0 to 5 with
    // no gap across the resume.
    EXPECT_EQ(names, (std::vector<std::string>{"DM1@Strain", "DM1@Load", "DM1@Strain.RN_1", "DM1@Load.RN_1",
                                               "DM1@Strain.RN_2", "DM1@Load.RN_2"}));
    EXPECT_EQ(ids, (std::vector<long>{0, 1, 2, 3, 4, 5}));
}

TEST_F(YubOpen, AnyChangeOfNameOrTextGivesANewDirectory) {
    // The first entry is the reference. The others change one byte of the text, change one
    // character of the name, or add a trailing newline.
    const std::pair<std::string, std::string> variants[] = {
        {"bench.qem", kSetup},
        {"bench.qem", std::string(kSetup).replace(14, 1, "2")},
        {"bench.qen", kSetup},
        {"bench.qem", std::string(kSetup) + "\n"},
    };
    std::set<std::string> dirs;
    for (const auto &v : variants) {
        e_YubFile *f = open_setup(v.second, v.first);
        ASSERT_NE(f, nullptr);
        dirs.insert(e_yub_setting(f, "yub_dir"));
        EXPECT_EQ(f->next_test, 0u); // each one a new file
        e_yub_free(f);
    }
    // Four distinct directories. No open touched another's file, so nothing was quarantined.
    EXPECT_EQ(dirs.size(), 4u);
    EXPECT_TRUE(quarantined().empty());
}

TEST_F(YubOpen, ResumeRebuildsIndexEntriesAfterTheLastIndexBlock) {
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    // 130 small blocks, each in its own group, so index blocks get written along the way and data
    // blocks follow the last one.
    for (int i = 0; i < 130; ++i) {
        int slot = e_yub_group_new(f_, 16);
        ASSERT_TRUE(e_yub_group_printf(f_, slot, "b%d", i));
        ASSERT_TRUE(e_yub_write_block(f_, slot));
        e_yub_group_free(f_, slot);
    }
    e_yub_free(f_);
    View before(data_file());
    ASSERT_NE(before.file, nullptr);
    size_t last_index = 0;
    // Blocks in group 1 are taken as index blocks; the loop keeps the position of the last one.
    for (size_t i = 0; i < yub_file_block_count(before.file); ++i)
        if (yub_file_block(before.file, i)->group == 1)
            last_index = i;
    ASSERT_GT(last_index, 0u);
    // Counts the blocks after the last index block, which the resume must index again.
    size_t after = yub_file_block_count(before.file) - last_index - 1;
    ASSERT_GT(after, 0u);

    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    const e_YubBuf *idx = e_yub_group_buf(f_, f_->index_slot);
    // Each entry takes 12 bytes, so three blocks after the last index block would give a used
    // value of 36.
    ASSERT_EQ(idx->used, 12u * after);
    for (size_t k = 0; k < after; ++k) {
        const yub_BlockInfo *b = yub_file_block(before.file, last_index + 1 + k);
        // Entry k is read at data + 12 + 12*k. It holds a 64-bit offset as two big-endian 32-bit
        // words, then the 32-bit group.
        std::string entry(reinterpret_cast<const char *>(idx->data) + 12 + 12 * k, 12);
        EXPECT_EQ((uint64_t(be32(entry, 0)) << 32) | be32(entry, 4), b->offset) << k;
        EXPECT_EQ(be32(entry, 8), b->group) << k;
    }
    // Writing resumes exactly at the end of the file.
    EXPECT_EQ(f_->end_offset, fs::file_size(data_file()));
}

TEST_F(YubOpen, CutLastBlockIsNotIndexedAndWritingGoesOnAfterIt) {
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    int slot = e_yub_group_new(f_, 64);
    ASSERT_TRUE(e_yub_group_printf(f_, slot, "%s", "the last block of the file"));
    ASSERT_TRUE(e_yub_write_block(f_, slot));
    e_yub_free(f_);
    // The block is 26 bytes of text plus the 20 bytes of framing seen in the logger test, 46 bytes
    // in all. Cutting 5 bytes leaves a 41-byte remnant.
    uint64_t full = fs::file_size(data_file());
    fs::resize_file(data_file(), full - 5);

    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    EXPECT_TRUE(quarantined().empty());
    // The cut block is not indexed, and end_offset stays at the cut. The setup is intact, so
    // nothing is quarantined.
    EXPECT_EQ(e_yub_group_buf(f_, f_->index_slot)->used, 0u);
    EXPECT_EQ(f_->end_offset, full - 5);
    int again = e_yub_group_new(f_, 64);
    ASSERT_TRUE(e_yub_group_printf(f_, again, "%s", "after the damage"));
    ASSERT_TRUE(e_yub_write_block(f_, again));
    // The first entry after the 12-byte prefix points at full - 5, the end of the damaged remnant.
    std::string entry(reinterpret_cast<const char *>(e_yub_group_buf(f_, f_->index_slot)->data) + 12, 12);
    EXPECT_EQ((uint64_t(be32(entry, 0)) << 32) | be32(entry, 4), full - 5);
    e_yub_free(f_);
    f_ = nullptr;

    View v(data_file());
    ASSERT_NE(v.file, nullptr);
    // A reader counts the 41 bytes left of the cut block (46 - 5) as one damaged run, and the last
    // block it finds starts at full - 5.
    EXPECT_EQ(yub_file_damaged_runs(v.file), 1u);
    EXPECT_EQ(yub_file_damaged_bytes(v.file), 46u - 5u);
    const yub_BlockInfo *last = yub_file_block(v.file, yub_file_block_count(v.file) - 1);
    EXPECT_EQ(last->offset, full - 5);
    EXPECT_EQ(v.tag("core:setup_name"), "bench.qem");
}

// Bytes appended after the last good block; the walk must believe none of them.
struct TailCase {
    // Names the instantiation and is what PrintTo shows.
    const char *name;
    std::vector<uint8_t> tail;
};

// Runs the resume check once per TailCase.
class YubHostileTail : public YubOpen, public ::testing::WithParamInterface<TailCase> {};

// Lets GoogleTest print a case by its name rather than by its bytes.
void PrintTo(const TailCase &c, std::ostream *os) { *os << c.name; }

TEST_P(YubHostileTail, WalkStopsAtOnceAndAppendsAfterIt) {
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    // Open and close once, so the file holds only what a fresh open and close write.
    e_yub_free(f_);
    {
        std::ofstream out(data_file(), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char *>(GetParam().tail.data()), std::streamsize(GetParam().tail.size()));
    }
    uint64_t len = fs::file_size(data_file());
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    // Every tail is rejected at once: none of it is indexed and nothing is quarantined. end_offset
    // is the whole length, so new blocks go after the appended bytes.
    EXPECT_TRUE(quarantined().empty());
    EXPECT_EQ(e_yub_group_buf(f_, f_->index_slot)->used, 0u);
    EXPECT_EQ(f_->end_offset, len);
}

// Writes each 32-bit word big-endian, most significant byte first, so be({20}) gives 00 00 00 14.
std::vector<uint8_t> be(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(w >> s));
    return out;
}

// The first four cases are a single size word. The rest are fuller framings, and the last argument
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Resume, YubHostileTail,
    ::testing::Values(TailCase{"size_zero", be({0})}, TailCase{"size_below_minimum", be({20})},
                      TailCase{"size_beyond_file_start", be({0x7FFFFFF0})}, TailCase{"size_all_ones", be({0xFFFFFFFF})},
                      // A whole block with a wrong checksum.
                      TailCase{"bad_checksum", be({24, 7, 0x51EDA7A0, 0x41424344, 0xDEADBEEF, 24})},
                      // Trailer size pointing into the previous block.
                      TailCase{"size_into_previous_block", be({0x11, 0x22, 40})},
                      // Right framing but the sync word is wrong.
                      TailCase{"bad_sync", be({24, 7, 0x51EDA7A1, 0x41424344, 0, 24})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(YubOpen, UnreadableFileIsQuarantinedAndANewFileStarted) {
    const struct {
        const char *name;
        std::string content;
    } cases[] = {
        {"garbage", std::string(300, 'G')},
        // Valid blocks whose metadata holds no stored setup.
        {"no stored setup", ""},
    };
    // Each case starts from an empty base, plants a data file at the expected path, then opens the
    // same setup.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base());
        fs::create_directories(data_file().parent_path());
        if (!c.content.empty()) {
            std::ofstream(data_file(), std::ios::binary) << c.content;
        } else {
            // A handle on the expected directory writes only the header blocks. They are readable
            // but store no setup.
            e_YubFile *bare = bare_handle(dir_id("bench.qem", kSetup));
            ASSERT_TRUE(e_yub_write_header(bare));
            e_yub_free(bare);
        }
        cap().log.clear();
        f_ = open_setup();
        ASSERT_NE(f_, nullptr);
        auto q = quarantined();
        ASSERT_EQ(q.size(), 1u);
        // The quarantined directory is "quarantine_", the directory id and a dash.
        EXPECT_EQ(q[0].rfind("quarantine_" + dir_id("bench.qem", kSetup) + "-", 0), 0u);
        // The unreadable file is moved aside with its directory, not deleted.
        EXPECT_TRUE(fs::exists(base() / q[0] / "yub_0000000000.yb"));
        // The failed resume is logged, yet the open still returns a handle on a new file.
        EXPECT_NE(cap().log.find("e_yub_open(bench.qem) FAILED: e_yub_resume(" + data_file().string() + ") failed\n"),
                  std::string::npos)
            << cap().log;
        e_yub_free(f_);
        f_ = nullptr;
        View v(data_file());
        ASSERT_NE(v.file, nullptr);
        // The new file in the original directory stores the setup.
        EXPECT_EQ(v.tag("kelto:qem_setup"), kSetup);
    }
}

// Failures of a new file's own making are not retried: the open gives up with its reason
// and moves whatever it made aside.
TEST_F(YubOpen, NewFileFailuresGiveUpWithTheirReason) {
    const std::string dir = dir_id("bench.qem", kSetup);
    const struct {
        const char *name;
        const char *blocker;  // made a directory before the open; null for none
        WritePlan::Mode mode;
        std::string reason;
    } cases[] = {
        {"crisis buffer", "crisis_buffer", WritePlan::Pass, "create_crisis_buffer failed"},
        {"data file", "yub_0000000000.yb", WritePlan::Pass,
         "e_yub_attach_file(" + (base() / dir / "yub_0000000000.yb").string() + ") FAILED"},
        {"setup name file", "setupname", WritePlan::Pass, "file open (" + (base() / dir / "setupname").string() + ") failed"},
        {"metadata not written", nullptr, WritePlan::Eio, "YUB initialization failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base());
        // A directory that sits where the library wants to create a file makes that create fail.
        if (c.blocker)
            fs::create_directories(base() / dir / c.blocker);
        cap().log.clear();
        // The write plan is reset before and after the open, so an Eio mode cannot leak into other
        // writes.
        cap().plan = WritePlan{};
        cap().plan.mode = c.mode;
        EXPECT_EQ(open_setup(), nullptr);
        cap().plan = WritePlan{};
        const std::string failed = "e_yub_open(bench.qem) FAILED: ";
        // find and rfind agree only when the failure line appears once, which shows the open did
        // not retry.
        EXPECT_EQ(cap().log.find(failed), cap().log.rfind(failed)) << "retried:\n" << cap().log;
        EXPECT_NE(cap().log.find("e_yub_open(bench.qem) FAILED: " + c.reason + "\n"), std::string::npos) << cap().log;
        // What the failed open made is moved into one quarantine directory, and nothing is left
        // under the setup's id.
        EXPECT_EQ(quarantined().size(), 1u);
        EXPECT_FALSE(fs::exists(base() / dir));
    }
}

TEST_F(YubOpen, YubOutputOffTouchesNothing) {
    e_YubServices s = services_;
    // Setting both switches to 1 turns both outputs off.
    s.output_switches = [](e_Server *, int *wud, int *yub) {
        *wud = 1;
        *yub = 1;
    };
    install(s);
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    EXPECT_TRUE(f_->yub_off);
    EXPECT_TRUE(f_->wud_off);
    // No descriptor is opened and no directory is made.
    EXPECT_EQ(f_->fd, -1);
    EXPECT_FALSE(fs::exists(base()));
    // Starting a test fails while output is off. Appending to the log and closing must not create
    // anything either.
    EXPECT_FALSE(e_yub_test_start(f_, 1));
    e_yub_log_append(f_, "ignored\n");
    e_yub_close(f_);
    EXPECT_FALSE(fs::exists(base()));
}

TEST_F(YubOpen, LogCopyMarksAGapInTheLogBook) {
    e_YubServices s = services_;
    s.logbook_since = cap_logbook;
    install(s);
    cap().logbook = "line one\nline two\n";
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    // Added to the stored log, so after close the stored tail is all three lines.
    e_yub_log_append(f_, "during the test\n");
    e_yub_free(f_);
    f_ = nullptr;

    struct Case {
        const char *name;
        std::string logbook;
        std::string appended;
    } cases[] = {
        // The LogBook still holds the stored tail: only what came after it is copied.
        {"tail found", "line one\nline two\nduring the test\nafter restart\n", "after restart\n"},
        // The LogBook wrapped: the marker says that entries are missing.
        {"tail lost", "completely new\n", std::string(E_YUB_LOG_MARKER) + "completely new\n"},
    };
    // Grows with each case, because each reopen resumes the same file and appends to its log tag.
    std::string stored = "line one\nline two\nduring the test\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cap().logbook = c.logbook;
        f_ = open_setup();
        ASSERT_NE(f_, nullptr);
        EXPECT_EQ(f_->prev_log, nullptr);
        e_yub_free(f_);
        f_ = nullptr;
        View v(data_file());
        stored += c.appended;
        EXPECT_EQ(v.tag("kelto:log"), stored);
    }
}

// The server's logger appends every line to the open handle; an error inside a block
// write logs again, which must not recurse.
e_YubFile *g_logged_handle = nullptr;

TEST_F(YubOpen, LoggerAppendingToTheLogGroupDoesNotRecurse) {
    e_YubServices s = services_;
    // The lambda has no capture, so the handle reaches it through g_logged_handle.
    s.log = [](e_Server *, const char *text) {
        cap().log += text;
        e_yub_log_append(g_logged_handle, text);
    };
    install(s);
    f_ = open_setup();
    ASSERT_NE(f_, nullptr);
    // Set only after the open has returned, so lines logged during the open are not appended to
    // the handle.
    g_logged_handle = f_;
    e_yub_log_append(f_, "partial ");
    // "partial " has no newline, so all 8 bytes stay buffered.
    EXPECT_EQ(e_yub_group_buf(f_, f_->log_slot)->used, 8u);
    uint64_t before = f_->end_offset;
    e_yub_log_append(f_, "line\n");
    EXPECT_EQ(e_yub_group_buf(f_, f_->log_slot)->used, 0u);
    // The newline flushes "partial line\n", 13 bytes, as one block with 20 bytes of framing.
    EXPECT_EQ(f_->end_offset, before + 13 + 20);
    // With writes failing, the block write logs "write() failed", and the logger appends that line
    // to the same handle. That nested append must end rather than start another failing write.
    cap().plan.mode = WritePlan::Eio;
    e_yub_log_append(f_, "this write fails\n");
    EXPECT_TRUE(f_->output_error);
    EXPECT_NE(cap().log.find("write() failed"), std::string::npos);
    cap().plan = WritePlan{};
    // Cleared so the global names no freed handle.
    g_logged_handle = nullptr;
}

TEST_F(YubOpen, SetupIsParsedAndThisUnitsNodeNameFound) {
    e_YubServices s = services_;
    // For the qem named MPB, index 0 gives serial 1000 and index 1 gives 4711. Any other name or
    // index gives null.
    s.client_serial = [](e_Server *, const char *qemname, int index) -> const char * {
        static const char *serials[] = {"1000", "4711"};
        return strcmp(qemname, "MPB") == 0 && index < 2 ? serials[index] : nullptr;
    };
    install(s);
    const std::string text = std::string(kSetup) +
                             "[HardItem_1]\nSN=4711\nNodeName=Rig-A\n[HardItem_2]\nSN=1000\nNodeName=Rig-B\n";
    f_ = open_setup(text);
    ASSERT_NE(f_, nullptr);
    ASSERT_NE(f_->node_name, nullptr);
    // Client 0's serial 1000 matches HardItem_2. Its NodeName wins, although HardItem_1 (4711)
    // comes first in the text.
    EXPECT_STREQ(f_->node_name, "Rig-B"); // the first client that matches decides
    EXPECT_NE(e_ts_find_data_item(f_->setup, "DM1"), nullptr);
    e_yub_free(f_);

    // A resumed file parses the setup stored in it.
    f_ = open_setup(text);
    ASSERT_NE(f_, nullptr);
    // The resumed handle's setup has the HardItem section, so the stored text was parsed.
    EXPECT_NE(e_ts_section(f_->setup, "HardItem_2"), nullptr);
    EXPECT_STREQ(f_->node_name, "Rig-B");
}

TEST_F(YubOpen, MkdirAndCreateFile) {
    fs::path work = fs::path(root_) / "work";
    fs::create_directories(work / "first");
    // Relative paths resolve from work. The last line returns to "/" so the temporary tree is not
    // left as the working directory.
    ASSERT_EQ(chdir(work.c_str()), 0);
    // The missing parents second and third are created in turn.
    EXPECT_TRUE(e_mkdir(nullptr, "first/second/third", 0777));
    EXPECT_TRUE(fs::is_directory(work / "first/second/third"));
    EXPECT_TRUE(e_mkdir(nullptr, "first", 0777)); // already there
    // A path with no slash is reported as malformed and nothing is created.
    EXPECT_FALSE(e_mkdir(nullptr, "lonely", 0777));
    EXPECT_NE(cap().log.find("e_mkdir(lonely) FAILED: malformed path\n"), std::string::npos);
    // The same holds for a file path with no directory part.
    EXPECT_EQ(e_create_file(nullptr, "first", "w"), nullptr);
    EXPECT_NE(cap().log.find("e_create_file(first) FAILED: malformed path\n"), std::string::npos);
    // The missing directory b is created before the file.
    FILE *fp = e_create_file(nullptr, "first/b/c.txt", "w");
    ASSERT_NE(fp, nullptr);
    fputs("x", fp);
    fclose(fp);
    EXPECT_EQ(slurp(work / "first/b/c.txt"), "x");
    std::ofstream(work / "plain") << "file";
    // When a path component is a plain file, the failure names that component with the system's
    // error text.
    EXPECT_FALSE(e_mkdir(nullptr, (work / "plain/sub").c_str(), 0777));
    EXPECT_NE(cap().log.find("e_mkdir(" + (work / "plain").string() + ") FAILED: File exists\n"), std::string::npos)
        << cap().log;
    ASSERT_EQ(chdir("/"), 0);
}

// A file whose stored setup block was lost behind the metadata that names it (cut at the
// block's start, or torn inside it) holds no setup: it is never appended to, its directory
// is quarantined, and the open starts a new file with the setup.
TEST_F(YubOpen, FileCutAtItsStoredSetupIsQuarantinedAndANewFileStarted) {
    // Cuts exactly at the setup block's start in one case, and 7 bytes into it, tearing the block,
    // in the other.
    for (const uint32_t into : {0u, 7u}) {
        SCOPED_TRACE(into);
        fs::remove_all(base());
        f_ = open_setup();
        ASSERT_NE(f_, nullptr);
        e_yub_free(f_);
        f_ = nullptr;
        uint64_t cut = 0;
        {
            View v(data_file());
            ASSERT_NE(v.file, nullptr);
            long group = -1;
            // Finds the group that holds the stored setup tag.
            yub_Iterator *it = yub_get_tags(v.file);
            while (void *p = yub_iterator_next(it))
                if (strcmp(yub_tag_get_id(static_cast<yub_Tag *>(p)), "kelto:qem_setup") == 0)
                    group = yub_tag_get_group(static_cast<yub_Tag *>(p));
            yub_release(it);
            ASSERT_GE(group, 0);
            // The cut goes at the start of the last block in that group, plus into.
            for (size_t i = 0; i < yub_file_block_count(v.file); ++i)
                if (long(yub_file_block(v.file, i)->group) == group)
                    cut = yub_file_block(v.file, i)->offset + into;
            ASSERT_GT(cut, 0u);
        }
        fs::resize_file(data_file(), cut);
        cap().log.clear();
        f_ = open_setup();
        ASSERT_NE(f_, nullptr);
        EXPECT_EQ(quarantined().size(), 1u);
        EXPECT_NE(cap().log.find("FAILED: e_yub_resume(" + data_file().string() + ") failed"), std::string::npos)
            << cap().log;
        e_yub_free(f_);
        f_ = nullptr;
        View v(data_file());
        ASSERT_NE(v.file, nullptr);
        EXPECT_EQ(v.tag("kelto:qem_setup"), kSetup);
        // The new file was written past the cut, so it ends beyond it.
        EXPECT_EQ(fs::file_size(data_file()) > cut, true);
    }
}

} // namespace
