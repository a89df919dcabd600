// A name server that takes every question and never answers, for tests of what the
// device does while a host name look-up hangs.
#pragma once

#include <string>

namespace vesk::testing {

// The machine's own name server address, put on loopback in the test's private network
// (ServerTest makes one where it may), with a socket bound to its port 53 that reads
// nothing. The socket (which the caller closes), or -1 with the reason why there is none
// in *why (no IPv4 name server in /etc/resolv.conf, no private network, no rights).
int silent_name_server(std::string *why);

} // namespace vesk::testing
