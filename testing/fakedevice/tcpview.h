// The kernel's view of one TCP socket, as the stepped clock needs it to tell a connection
// at rest from one with bytes on their way.
#pragma once

#include <stdint.h>

namespace vesk::testing {

struct TcpView {
    uint8_t state = 0;       // TCP_ESTABLISHED, TCP_SYN_SENT, ... (netinet/tcp.h)
    bool counts = false;     // the kernel counts the bytes (Linux 4.1 and later)
    uint64_t received = 0;   // data bytes this end's kernel took from the other end
};

// False for anything but a TCP socket.
bool tcp_view(int fd, TcpView *out);

}  // namespace vesk::testing
