// The names a device gives its virtual hardware data base files, judged before any of
// them reaches the installation directory.
#pragma once

#include <string>

namespace qemmain {

enum class VirtResName {
    Ok,
    Odd,          // fewer than two "/", or no "." after the last: not a data base file
    LongIface,    // interface name of 16 characters or more
    LongDb,       // data base name of 64 characters or more
    BadCharacters // not plain: letters, digits, "_", " ", "-", and one inner "."
};

inline bool virtNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ' ||
           c == '-';
}

inline bool virtPlainName(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!virtNameChar(c))
            return false;
    return true;
}

// The interface is the text between the last two "/" (the path's first character is
// not examined), the data base the file name up to its first ".".
inline VirtResName splitVirtResPath(const std::string &devPath, std::string *iface, std::string *db) {
    const size_t last = devPath.rfind('/');
    if (last == std::string::npos || last == 0)
        return VirtResName::Odd;
    const size_t prev = devPath.rfind('/', last - 1);
    if (prev == std::string::npos)
        return VirtResName::Odd;
    *iface = devPath.substr(prev + 1, last - prev - 1);
    const std::string file = devPath.substr(last + 1);
    const size_t dot = file.find('.');
    if (dot == std::string::npos)
        return VirtResName::Odd;
    *db = file.substr(0, dot);
    if (iface->size() >= 16)
        return VirtResName::LongIface;
    if (db->size() >= 64)
        return VirtResName::LongDb;
    if (!virtPlainName(*iface) || !virtPlainName(*db) || !virtPlainName(file.substr(dot + 1)))
        return VirtResName::BadCharacters;
    return VirtResName::Ok;
}

} // namespace qemmain
