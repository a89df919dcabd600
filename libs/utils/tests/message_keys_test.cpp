// The desktop program loads every library's message file into one table, so a key that two
// files define with different texts shows one library the other's text (and, where the
// argument lists differ, formats the wrong arguments). A key may be repeated only with the
// same text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Definition {
    std::string text;
    std::string where;
};

// A key is the first word of a line beginning "TEXT_" or "TEXA_"; its text is the rest of
// the line after the white space.
void readMessages(const fs::path &file, std::map<std::string, std::vector<Definition>> *keys) {
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("TEXT_", 0) != 0 && line.rfind("TEXA_", 0) != 0) continue;
        size_t end = line.find_first_of(" \t");
        std::string key = line.substr(0, end);
        std::string text;
        if (end != std::string::npos) {
            size_t start = line.find_first_not_of(" \t", end);
            if (start != std::string::npos) text = line.substr(start);
        }
        (*keys)[key].push_back({text, file.filename().string() + ":" + std::to_string(number)});
    }
}

std::vector<fs::path> messageFiles() {
    std::vector<fs::path> files;
    const fs::path top = VESK_SOURCE_DIR;
    for (const char *dir : {"libs", "platform"}) {
        for (const auto &entry : fs::recursive_directory_iterator(top / dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".msg") files.push_back(entry.path());
        }
    }
    return files;
}

TEST(MessageKeys, EveryKeyHasOneTextAcrossAllMessageFiles) {
    std::vector<fs::path> files = messageFiles();
    // The six desktop libraries and the utility library's host file at least.
    ASSERT_GE(files.size(), 7u);
    std::map<std::string, std::vector<Definition>> keys;
    for (const fs::path &f : files) readMessages(f, &keys);
    for (const auto &[key, defs] : keys) {
        for (const Definition &d : defs) {
            EXPECT_EQ(d.text, defs.front().text)
                << key << " is defined as " << defs.front().text << " (" << defs.front().where << ") and as "
                << d.text << " (" << d.where << ")";
        }
    }
}

} // namespace
