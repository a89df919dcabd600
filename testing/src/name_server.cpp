// The silent name server of the look-up tests.
#include "vesk/testing/name_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vesk::testing {

namespace {

// The name server this machine asks, when it is an IPv4 address.
std::string name_server()
{
    // Only "nameserver" lines whose address parses as IPv4 count, and the first one wins; IPv6
    // entries are skipped, and a missing file gives "".
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key, addr;
        struct in_addr a;
        if (s >> key >> addr && key == "nameserver" && inet_pton(AF_INET, addr.c_str(), &a) == 1)
            return addr;
    }
    return "";
}

// True when this process's network holds nothing but loopback (the harness's own).
bool private_network()
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        return false;
    // All entries must be named "lo"; any other interface, or a failing getifaddrs, means the
    // machine's shared network.
    bool only_lo = true;
    for (struct ifaddrs *i = list; i; i = i->ifa_next)
        only_lo = only_lo && strcmp(i->ifa_name, "lo") == 0;
    freeifaddrs(list);
    return only_lo;
}

} // namespace

int silent_name_server(std::string *why)
{
    std::string ns = name_server();
    // The address goes onto this process's loopback, which is done only where that network is
    // private.
    if (ns.empty() || !private_network()) {
        *why = "needs an IPv4 name server and a private network";
        return -1;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // SIOCSIFADDR on the alias "lo:9" adds the name server's address to loopback, so queries sent
    // to it stay on this machine and reach the socket bound below.
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo:9");
    auto *a = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, ns.c_str(), &a->sin_addr);
    if (ioctl(s, SIOCSIFADDR, &ifr) < 0) {
        close(s);
        *why = "cannot put the name server's address on loopback";
        return -1;
    }
    struct sockaddr_in dns = {};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    dns.sin_addr = a->sin_addr;
    // The caller owns the returned socket on port 53; on each failure the socket is closed, why is
    // set and -1 returned.
    if (bind(s, reinterpret_cast<sockaddr *>(&dns), sizeof dns) != 0) {
        close(s);
        *why = "cannot bind the name server's port";
        return -1;
    }
    return s;
}

} // namespace vesk::testing
