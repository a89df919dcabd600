// Shared fixture of the Yub writer tests: a private VESK_ROOT, services that capture the
// log and the raised flags, and a write seam that can fail on command.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "vesk/e_yub.h"
#include "vesk/root.h"
#include "yub/yub.h"

namespace yubtest {

namespace fs = std::filesystem;

// How the write seam behaves for the next writes.
struct WritePlan {
    enum Mode { Pass, Enospc, Short, Eio } mode = Pass;
    size_t partial = 0;      // bytes really written before the failure (Enospc, Short)
    int pass_before = 0;     // writes that pass before the plan applies
    int failures = 0;        // writes that failed
};

struct Capture {
    std::string log;
    std::vector<uint32_t> flags;
    WritePlan plan;
    std::string logbook;     // served by logbook_since
    int clients = 0, deleted = 0;
};

inline Capture &cap() {
    static Capture c;
    return c;
}

inline void cap_log(e_Server *, const char *text) { cap().log += text; }
inline void cap_stamp(e_Server *) { cap().log += "[ts]"; }
inline void cap_flags(int word, uint32_t bits) {
    if (word == 0)
        cap().flags.push_back(bits);
}

inline ssize_t seam_write(int fd, const void *buf, size_t n) {
    WritePlan &p = cap().plan;
    if (p.mode == WritePlan::Pass || p.pass_before > 0) {
        if (p.pass_before > 0)
            --p.pass_before;
        return write(fd, buf, n);
    }
    p.failures++;
    size_t part = p.partial < n ? p.partial : n - 1;
    ssize_t done = part ? write(fd, buf, part) : 0;
    switch (p.mode) {
    case WritePlan::Short:
        return done;
    case WritePlan::Enospc:
        errno = ENOSPC;
        return -1;
    case WritePlan::Eio:
        errno = EIO;
        return -1;
    default:
        return -1;
    }
}

// The LogBook as the server serves it: the text after the marker's first occurrence, or
// all of it with not_found set.
inline char *cap_logbook(e_Server *, const char *marker, int *not_found) {
    const std::string &lb = cap().logbook;
    size_t from = 0;
    *not_found = 1;
    if (marker && *marker) {
        size_t at = lb.find(marker);
        if (at != std::string::npos) {
            from = at + strlen(marker);
            *not_found = 0;
        }
    }
    return strdup(lb.c_str() + from);
}

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint32_t be32(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Private device root per test, services installed, everything reset.
class YubFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/yubtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VESK_ROOT", root_.c_str(), 1);
        cap() = Capture{};
        e_YubServices s{};
        s.log = cap_log;
        s.log_timestamp = cap_stamp;
        s.set_flags = cap_flags;
        s.write = seam_write;
        install(s);
    }
    void TearDown() override {
        e_yub_set_services(nullptr);
        unsetenv("VESK_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void install(const e_YubServices &s) {
        services_ = s;
        e_yub_set_services(&services_);
    }
    // Host path of the base directory "/hd/yub".
    fs::path base() const { return fs::path(root_) / "hd/yub"; }

    // A handle writing to a plain file, with the directory settings a test directory has.
    e_YubFile *bare_handle(const std::string &dir_name = "0000ABCD") {
        fs::path dir = base() / dir_name;
        fs::create_directories(dir);
        e_YubFile *f = e_yub_file_new(nullptr, (dir / "yub_0000000000.yb").c_str());
        if (!f)
            return nullptr;
        f->settings = e_rel_set_value(f->settings, "yub_base_dir", base().c_str());
        f->settings = e_rel_set_value(f->settings, "yub_dir", dir.c_str());
        f->settings = e_rel_set_value(f->settings, "yub_dir_name", dir_name.c_str());
        f->settings = e_rel_set_value(f->settings, "yub_crisis_buf", (dir / "crisis_buffer").c_str());
        return f;
    }

    std::string root_;
    e_YubServices services_{};
};

// A fixture with one bare handle open on "0000ABCD"; services_prepared() runs before the
// handle is made, for fixtures that install more services.
class YubHandleFixture : public YubFixture {
protected:
    void SetUp() override {
        YubFixture::SetUp();
        services_prepared();
        f_ = bare_handle();
        ASSERT_NE(f_, nullptr);
        path_ = base() / "0000ABCD" / "yub_0000000000.yb";
    }
    void TearDown() override {
        e_yub_free(f_);
        YubFixture::TearDown();
    }
    virtual void services_prepared() {}
    // Metadata appended since the last block write.
    std::string pending() const {
        const e_YubBuf &b = f_->slots[f_->xml_slot].buf;
        return std::string(reinterpret_cast<const char *>(b.data) + 12, b.used);
    }
    e_YubFile *f_ = nullptr;
    fs::path path_;
};

// A file view of our reader, released with the test.
struct View {
    yub_Context *ctx = yub_context_new();
    yub_File *file = nullptr;
    explicit View(const fs::path &p) { file = yub_file_open(ctx, p.c_str()); }
    ~View() {
        if (file)
            yub_release(file);
        yub_context_done(ctx);
    }
    std::string tag(const char *id) const {
        char *v = yub_get_tag(file, id);
        std::string s = v ? v : "<none>";
        free(v);
        return s;
    }
};

} // namespace yubtest
