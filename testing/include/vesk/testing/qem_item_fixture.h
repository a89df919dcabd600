// Pieces the desktop item library tests share: texts and files the libraries write,
// read back in memory.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qem_calldll.h"

namespace qemtest {

// A message of the table as the Linux build's table gives it: its key in front.
inline std::string M(const char *key, const std::string &text) { return std::string("<[[") + key + "]]>" + text; }

typedef int32_t (*CallProc)(HINSTANCE, const char *, void *);
typedef int32_t (*Call2Proc)(HINSTANCE, const char *, intptr_t, intptr_t);

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The names in the folder that hold a backslash: a Windows path written as one Linux name.
inline std::vector<std::string> namesWithBackslash(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find('\\') != std::string::npos)
            out.push_back(name);
    }
    return out;
}

// A memory stream that the libraries write to and the test reads.
class MemFile {
public:
    MemFile() : f_(open_memstream(&buf_, &size_)) {}
    ~MemFile() {
        if (f_ != nullptr)
            fclose(f_);
        free(buf_);
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
    FILE *file() { return f_; }
    std::string text() {
        fflush(f_);
        return std::string(buf_ != nullptr ? buf_ : "", size_);
    }

private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *f_;
};

// A new file in the test's temporary folder holding the text; the caller unlinks it.
inline std::string writeTemp(const char *stem, const std::string &text) {
    std::string path = ::testing::TempDir() + stem + "XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        if (!text.empty()) {
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        close(fd);
    }
    return path;
}

} // namespace qemtest
