// A server with a RAM disk, a log book and a rack of simulated command boards, for the
// tests of the universal digital and recorder interface board modules. Errors are counted
// in the log (the error word is not mapped: a severe error would shut the test down).
#pragma once

#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

// Each test builds the RAM disk, the server and the rack in SetUp; TearDown takes them down in
// reverse order after the test's release().
class CmdBoardTest : public ::testing::Test {
protected:
    using Lines = std::vector<std::string>;

    // source is the path searched for in the log's error marks by errors(); it must outlive the
    // fixture.
    explicit CmdBoardTest(const char *source) : source_(source) {}
    void SetUp() override
    {
        // The 1 MiB tree must exist before the RAM disk is mapped and mounted, and both must come
        // before the server is made.
        root_ = vesk::testing::make_ramdisk_tree("vesk-cmdb", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv = vesk::testing::make_server();
        ASSERT_NE(sv, nullptr);
        // The global server pointer is set here and cleared in TearDown before the server is
        // freed.
        sys_set_server(sv);
        // The log book is a zero-filled buffer of E_LOGBOOK_SIZE bytes; it is detached in TearDown
        // while the vector still owns it.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
    }
    void TearDown() override
    {
        // release() runs first so that a test can free its board objects while the rack and server
        // still exist; OPT_Clock8192 is cleared because system flags outlive a test.
        release();
        rack.reset();
        for (e_Relation *r : rows_)
            e_rel_free(r);
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // Frees the board objects the test made.
    virtual void release() {}

    // Each e_rel_set_value may return a new relation, so r is reassigned every time; the row is
    // freed in TearDown, not by the caller.
    e_Relation *row(const char *serial, const char *db_serial = "")
    {
        e_Relation *r = e_rel_new(0, 0);
        r = e_rel_set_value(r, "version", "v3.0");
        r = e_rel_set_value(r, "serial", serial);
        r = e_rel_set_value(r, "db_serial", db_serial);
        rows_.push_back(r);
        return r;
    }
    // The file is "\system\." plus the slot's name, e.g. "\system\.HLB" for a slot named HLB. An
    // existing file's data is returned as it is and size is then ignored; otherwise a zeroed file
    // of size bytes is created.
    uint8_t *settings(int slot, uint32_t size)
    {
        char file[32];
        snprintf(file, sizeof file, "\\system\\.%s", Sys_SlotArray[slot].name);
        if (RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr))
            return rdsk_file_data(e);
        EXPECT_NE(rdsk_create(file), nullptr);
        auto *p = static_cast<uint8_t *>(rdsk_extend(size));
        memset(p, 0, size);
        return p;
    }
    // These copy 4 bytes in the host's byte order, so offsets need no alignment.
    static void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }
    static void putf(uint8_t *p, uint32_t at, float v) { memcpy(p + at, &v, 4); }
    static float getf(const uint8_t *p, uint32_t at)
    {
        float v;
        memcpy(&v, p + at, 4);
        return v;
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    size_t errors()
    {
        // Each hit is counted and the search resumes one byte after it.
        const std::string log = vesk::testing::log_text(), mark = std::string("ERR_@ File ") + source_;
        size_t n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            n++;
        return n;
    }
    // bad() is true once errors have grown past the count saved by the last clear().
    bool bad() { return errors() > seen_; }
    void clear() { seen_ = errors(); }
    // from must not exceed all.size().
    static Lines since(const Lines &all, size_t from) { return Lines(all.begin() + static_cast<long>(from), all.end()); }
    static Lines matching(const Lines &all, const std::string &part)
    {
        Lines out;
        for (const auto &l : all)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }

    const char *source_;
    size_t seen_ = 0;
    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    std::vector<e_Relation *> rows_;
};
