// An ini file read once and then answered key by key as GetPrivateProfileString answers
// from it, for a reader that asks many keys of one file (asking the reader for each key
// reads the file again each time).
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qem_export.h"

class QEM_API QemIniFile {
public:
    QemIniFile() = default;
    // The text of a file.
    explicit QemIniFile(std::string_view text) { Parse(text); }
    // Reads the file (a PC path); false when it cannot be read.
    bool Load(const char *path);
    void Parse(std::string_view text);

    // The value of the first key line of that name inside any section of that name
    // (names compare without case), as the reader would give it; false when there is
    // none.
    bool Find(const char *section, const char *key, std::string *value) const;
    // The section names as written, each name once (the first of those that compare
    // equal), in file order.
    const std::vector<std::string> &Sections() const { return sections_; }

private:
    std::unordered_map<std::string, std::string> values_; // lower-case "section\nkey"
    std::vector<std::string> sections_;
};
