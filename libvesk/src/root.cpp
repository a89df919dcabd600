/*
 * Maps device paths under an optional root directory taken from VESK_ROOT, for C++ and C callers.
 */
#include "vesk/root.h"

#include <cstdlib>
#include <cstring>

std::string e_root()
{
    const char *r = std::getenv("VESK_ROOT");
    if (!r)
        return {};
    std::string s(r);
    // Trailing slashes are dropped: "/srv/r//" becomes "/srv/r", and "/" alone becomes empty, so a
    // join never doubles a slash.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s == "/")
        s.clear();
    return s;
}

std::string e_path(std::string_view device_path)
{
    // Empty and relative paths pass unchanged; "/etc/x" under root "/srv/r" becomes
    // "/srv/r/etc/x".
    if (device_path.empty() || device_path.front() != '/')
        return std::string(device_path);
    return e_root() + std::string(device_path);
}

extern "C" int e_path_buf(char *out, size_t size, const char *device_path)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    if (!device_path)
        return -1;
    std::string p = e_path(device_path);
    // Returns -1 when the result and its terminator do not fit; out is then left empty.
    if (p.size() + 1 > size)
        return -1;
    std::memcpy(out, p.c_str(), p.size() + 1);
    return static_cast<int>(p.size());
}
