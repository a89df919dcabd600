// Parsing the "http://host[:port][/path]" URLs that peers and setups name as data
// sources and sinks: the one parser of the device half.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Splits url into its host (copied into host, which holds host_size bytes: the caller's
// buffer is its limit on the name), its port (80 when none is given) and its path
// (pointing into url at its "/", or to "/" when the URL has none). 0 on success; -1 for
// another scheme (the match is exact, lower case), an empty host or one that does not fit,
// or a port that is empty, not all digits or outside 1..65535. Nothing is written on
// failure except that host becomes an empty string.
int e_url_split(const char *url, char *host, size_t host_size, int *port, const char **path);

#ifdef __cplusplus
}
#endif
