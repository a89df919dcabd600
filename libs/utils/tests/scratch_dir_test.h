// Test support: a private directory for each test, removed with all it holds afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// The whole content of a file, or "<missing>" when it cannot be opened, so that a test
// can tell an empty file from one that is not there.
inline std::string ReadWholeFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Base is the fixture the test would have used otherwise; its SetUp runs first and its
// TearDown before the directory goes.
template <class Base = ::testing::Test>
class ScratchDirTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        std::string tmpl = ::testing::TempDir() + "qemutlXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        Base::TearDown();
        if (dir_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        ASSERT_FALSE(ec) << dir_ << ": " << ec.message();
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    void Put(const std::string &name, const std::string &content) {
        FILE *f = fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
        fclose(f);
    }
    std::string Get(const std::string &name) const { return ReadWholeFile(Path(name)); }
    // The names in the directory that do not start with a dot, sorted.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name[0] != '.')
                out.push_back(std::move(name));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_;
};
