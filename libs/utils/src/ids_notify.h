// Private helpers of the utility library: tell the user a message named by its key.
#pragma once

#include <string>

#include "format.h"
#include "msgtable.h"

namespace qemutl {

// Caption "TEXT_CAP_QEM" unless another caption key is given; owner 1 as the Linux
// build has no active window.
inline int notify_text(const std::string &text, unsigned type, const char *captionKey = "TEXT_CAP_QEM",
                       HWND owner = QEM_OWNER_DEFAULT) {
    return UserNotify(owner, text.c_str(), _get_string_entry(captionKey), type);
}

// The text of a key filled with its arguments.
template <typename... Args>
std::string message(const char *key, Args... args) {
    if constexpr (sizeof...(Args) == 0)
        return _get_string_entry(key);
    else
        return FormatString(_get_string_entry(key), args...);
}

constexpr unsigned kErrorOk = 0x101;
constexpr unsigned kWarningOk = 0x201;
constexpr unsigned kInfoOk = 0x301;

}  // namespace qemutl
