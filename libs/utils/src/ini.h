// Private to the utility library: ini files as GetPrivateProfileString reads them, line
// by line, so that the writer finds exactly the line the reader answers from.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

namespace qemutl {

struct IniLine {
    enum Kind { Blank, Other, Section, Key }; // Other: a comment, a broken header, no '='
    size_t begin = 0;      // first byte of the line in the text
    size_t end = 0;        // one past its last byte, the '\n' included when it has one
    Kind kind = Other;
    std::string_view name; // the section's name or the key, as the reader compares it
    std::string_view value;
};

// Every line of the text in order (a last line without '\n' included). Only the first
// 1023 bytes of a line, up to a NUL byte, are looked at: the reader takes lines in
// 1024-byte pieces and reads the first piece of each.
std::vector<IniLine> ini_lines(std::string_view text);

// The line of the first key of that name inside a section of that name (names compare
// without case), as the reader finds it; -1 when there is none.
long ini_find_key(const std::vector<IniLine> &lines, const char *section, const char *key);

// The path of the user's "win.ini": "vesk/win.ini" in $XDG_CONFIG_HOME, or in
// $HOME/.config when that is unset or not absolute; "" when neither is known.
std::string win_ini_path();

}  // namespace qemutl
