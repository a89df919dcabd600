/*
 * Reports the simulated card's capacity and use. Capacity comes from a size file holding a byte
 * count with an optional K, M or G suffix, falling back to kSimCardDefaultBytes when the file is
 * missing or invalid, and sim_card_set_size replaces that file through a rename. Use is the sum of
 * regular file sizes under the card root, each rounded up to 512-byte blocks. sim_card_holds tells
 * whether an open descriptor names the card root or a path beneath it.
 */
#include "sim/card.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// nftw's walk takes no context: the sum lives here for the walk's length (the device
// asks from one thread at a time, under its server lock or from the link service).
thread_local uint64_t t_used = 0;

// Each regular file counts in whole 512-byte blocks: a 1-byte file adds 512, a 513-byte file adds
// 1024, an empty file adds 0. Directories and other types add nothing, and because the walk uses
// FTW_PHYS, symlinks are not followed.
int add_file(const char *, const struct stat *st, int type, struct FTW *)
{
    if (type == FTW_F && S_ISREG(st->st_mode))
        t_used += (static_cast<uint64_t>(st->st_size) + 511) / 512 * 512;
    return 0;
}

} // namespace

// Accepts digits followed by nothing or exactly one of K, M, G: "4G" gives 4 << 30. A leading sign
// or space, a lowercase unit, zero, or a value that would overflow after the shift are all
// rejected, and *bytes is then left untouched.
bool sim_card_parse_size(const std::string &text, uint64_t *bytes)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE)
        return false;
    const std::string unit = end;
    unsigned shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (!unit.empty())
        return false;
    if (n == 0 || n > (UINT64_MAX >> shift))
        return false;
    *bytes = static_cast<uint64_t>(n) << shift;
    return true;
}

// Writes the new count to a ".part" file and renames it over the size file, so a reader sees
// either the old or the new count and never a half-written one. On any failure the part file is
// removed.
bool sim_card_set_size(const std::string &size_file, uint64_t bytes)
{
    const std::string part = size_file + ".part";
    FILE *f = fopen(part.c_str(), "we");
    if (!f)
        return false;
    const bool wrote = fprintf(f, "%llu\n", static_cast<unsigned long long>(bytes)) > 0;
    if (fclose(f) != 0 || !wrote || rename(part.c_str(), size_file.c_str()) != 0) {
        unlink(part.c_str());
        return false;
    }
    return true;
}

// The descriptor's path is read through /proc/self/fd and the root through realpath. The '/' check
// keeps a sibling such as "/card2" from matching a root of "/card".
bool sim_card_holds(const std::string &card_root, int fd)
{
    char root[PATH_MAX], path[PATH_MAX];
    if (fd < 0 || !realpath(card_root.c_str(), root))
        return false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const std::string p = path, r = root;
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// Only the first line of the size file is read, with its trailing CR and LF stripped; content that
// does not parse falls back to the default. t_used is reset before every walk, and either output
// pointer may be null.
void sim_card_space(const std::string &card_root, const std::string &size_file, uint64_t *total, uint64_t *used)
{
    uint64_t size = kSimCardDefaultBytes;
    if (FILE *f = fopen(size_file.c_str(), "re")) {
        char text[32] = {};
        if (fgets(text, sizeof text, f)) {
            std::string s = text;
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            uint64_t b = 0;
            if (sim_card_parse_size(s, &b))
                size = b;
        }
        fclose(f);
    }
    t_used = 0;
    nftw(card_root.c_str(), add_file, 16, FTW_PHYS);
    if (total)
        *total = size;
    if (used)
        *used = t_used;
}
