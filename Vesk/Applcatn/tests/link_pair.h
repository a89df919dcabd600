// One in-memory link connection for the applications' tests: the request is written to
// the client end and closed for writing, the application runs on the test's own thread
// until it ends (the request's end or its own end), and the reply is what the client end
// then reads.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "applcatn/link.h"
#include "linkclient.h"

namespace link_test {

// Request elements and reply words, as the test link client builds and reads them.
inline std::string le8(uint8_t v) { return vesk::linkclient::Wire().u8(v).bytes(); }
inline std::string le16(uint16_t v) { return vesk::linkclient::Wire().u16(v).bytes(); }
inline std::string le32(uint32_t v) { return vesk::linkclient::Wire().u32(v).bytes(); }
// The same under their short names (a fixture with members of these names uses le*).
inline std::string u8(uint8_t v) { return le8(v); }
inline std::string u16(uint16_t v) { return le16(v); }
inline std::string u32(uint32_t v) { return le32(v); }
// A text and its NUL, of any length (tests send what a device must cut or refuse).
inline std::string text(const std::string &s) { return vesk::linkclient::Wire().text(s, s.size()).bytes(); }
using vesk::linkclient::get_u16;
using vesk::linkclient::get_u32;

struct Pair {
    LinkConnection c{};
    int peer = -1;

    Pair() { EXPECT_EQ(link_pair(&c, &peer), 0); }
    ~Pair()
    {
        link_close(&c);
        if (peer >= 0)
            close(peer);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;

    // Sends the request and, with end set, closes the client's writing side.
    void send(const std::string &bytes, bool end = true)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = write(peer, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(w, 0) << strerror(errno);
            done += static_cast<size_t>(w);
        }
        if (end)
            shutdown(peer, SHUT_WR);
    }
    // Everything the device wrote; closes the device end first when asked to.
    std::string reply(bool close_device = true)
    {
        if (close_device)
            link_close(&c);
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t r = recv(peer, buf, sizeof buf, close_device ? 0 : MSG_DONTWAIT);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // Runs an application over the request and returns its reply.
    std::string run(void (*app)(LinkConnection *), const std::string &request, bool end = true)
    {
        send(request, end);
        app(&c);
        return reply();
    }
};

} // namespace link_test
