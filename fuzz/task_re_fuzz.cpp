// fuzz-libs: vbusmsg
// Fuzz target: the check and compilation of an expression a peer sends ("TaskRE" of
// "pftrace"), then the match against task descriptions as the request does it. The first
// line is the expression, every further line one description; without further lines a few
// descriptions of the server's own tasks are tried. An expression the check lets through
// must compile or fail quickly and match any text in bounded time; the sanitizers and the
// fuzzer's time limit judge.
#include "vbus/sv_guard.h"

#include <regex.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    // Query strings carry no NUL byte.
    in.erase(std::remove(in.begin(), in.end(), '\0'), in.end());
    size_t nl = in.find('\n');
    std::string pattern = in.substr(0, nl);
    std::vector<std::string> texts;
    for (size_t at = nl; at != std::string::npos && at < in.size();) {
        size_t next = in.find('\n', at + 1);
        texts.push_back(in.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    if (texts.empty()) {
        texts = {"Handler for HTTP request \"pftest\" (client ID 7)", "Directory traversal iterator for \"/hd/fixture\"",
                 std::string(200, 'a'), std::string(200, 'a') + "b"};
    }

    int refused = e_sv_peer_re_refused(pattern.c_str());
    // What the check promises: nothing over the length, no back-reference let through.
    if (!refused) {
        if (pattern.size() > E_SV_PEER_RE_MAX)
            abort();
    }
    regex_t re;
    int rc = e_sv_peer_regcomp(&re, pattern.c_str());
    if (refused && rc != REG_BADPAT)
        abort();
    if (rc == 0) {
        for (const std::string &t : texts)
            regexec(&re, t.c_str(), 0, nullptr, 0);
        regfree(&re);
    }
    return 0;
}
