// The kernel's own tcp_info: the C library's copy of it stops before the byte counts.
#include "tcpview.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

namespace vesk::testing {

bool tcp_view(int fd, TcpView *out) {
    struct tcp_info info;
    memset(&info, 0, sizeof info);
    socklen_t len = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    out->state = info.tcpi_state;
    out->counts = len >= offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    out->received = out->counts ? info.tcpi_bytes_received : 0;
    return true;
}

}  // namespace vesk::testing
