/*
 * Checks e_url_split on http URLs. It copies the host into the caller's buffer and sets the port,
 * which is 80 when none is written. It points path at the rest, or at "/" when the URL has none.
 * The host must fit the buffer with its terminator: 255 characters fit in 256 bytes, 256 do not.
 * Empty hosts, other schemes, upper-case schemes and ports outside 1 to 65535 or with non-digits
 * fail with -1.
 */
#include "vesk/e_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Url, SplitsHostPortAndPathWithinTheCallersHostBuffer)
{
    const std::string h127(127, 'h'), h128(128, 'h'), h255(255, 'h'), h256(256, 'h');
    struct {
        std::string url;
        size_t host_size;
        int rc;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"http://h/path", 256, 0, "h", 80, "/path"},
        {"http://h:8080/path", 256, 0, "h", 8080, "/path"},
        {"http://h", 256, 0, "h", 80, "/"},
        {"http://h:81", 256, 0, "h", 81, "/"},
        {"http://h:65535", 256, 0, "h", 65535, "/"},
        {"http://h/a:b", 256, 0, "h", 80, "/a:b"},
        {"http://h/?x=http://y:1/", 256, 0, "h", 80, "/?x=http://y:1/"},
        // The host buffer is the limit: the two sizes the device uses.
        {"http://" + h255 + "/x", 256, 0, h255.c_str(), 80, "/x"},
        {"http://" + h256 + "/x", 256, -1, nullptr, 0, nullptr},
        {"http://" + h127 + "/x", 128, 0, h127.c_str(), 80, "/x"},
        {"http://" + h128 + "/x", 128, -1, nullptr, 0, nullptr},
        {"http:///x", 256, -1, nullptr, 0, nullptr},
        {"http://:80/", 256, -1, nullptr, 0, nullptr},
        {"ftp://h/path", 256, -1, nullptr, 0, nullptr},
        {"HTTP://h/", 256, -1, nullptr, 0, nullptr},
        {"http:/h/", 256, -1, nullptr, 0, nullptr},
        {"", 256, -1, nullptr, 0, nullptr},
        {"http://h:/x", 256, -1, nullptr, 0, nullptr},
        {"http://h:8o/x", 256, -1, nullptr, 0, nullptr},
        {"http://h:-1/x", 256, -1, nullptr, 0, nullptr},
        {"http://h:0/x", 256, -1, nullptr, 0, nullptr},
        {"http://h:65536/x", 256, -1, nullptr, 0, nullptr},
        {"http://h:99999999999999999999/x", 256, -1, nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        // The buffer starts filled with '?' so a failed split is seen to leave an empty string
        // rather than untouched bytes.
        std::string host(c.host_size, '?');
        int port = -1;
        const char *path = nullptr;
        ASSERT_EQ(e_url_split(c.url.c_str(), host.data(), c.host_size, &port, &path), c.rc) << c.url;
        if (c.rc) {
            EXPECT_STREQ(host.c_str(), "") << c.url;
            continue;
        }
        EXPECT_STREQ(host.c_str(), c.host);
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path);
    }
    // A null URL, a null host buffer and a zero-sized buffer each return -1.
    char host[8];
    EXPECT_EQ(e_url_split(nullptr, host, sizeof host, nullptr, nullptr), -1);
    EXPECT_EQ(e_url_split("http://h", nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(e_url_split("http://h", host, 0, nullptr, nullptr), -1);
}

} // namespace
