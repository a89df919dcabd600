// fuzz-libs: qemmsutl
// Arbitrary bytes as an ini file, written with a section, key and value taken from the
// input's head: a write that is accepted reads back (blanks at the value's ends aside,
// as the reader drops them) and changes no other line: it replaces one line, inserts
// one, or appends a section header and the key at the end. A refused write leaves the
// file as it was. Either way no temporary file stays behind.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shim.h"

namespace {

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

std::string readAll(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

int entries(const std::string &dir) {
    int n = 0;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d))
        n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    closedir(d);
    return n;
}

std::string text(const uint8_t *data, size_t n) {
    std::string s(reinterpret_cast<const char *>(data), n);
    for (char &c : s)
        if (c == '\0') c = 'x';
    return s;
}

bool isEntry(const std::string &line, const std::string &entry) { return line == entry || line == entry + "\r"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One scratch folder for the run, removed at its end.
    static const struct Scratch {
        Scratch() {
            char tmpl[] = "/tmp/ini_write_fuzz.XXXXXX";
            if (mkdtemp(tmpl) == nullptr) abort();
            path = tmpl;
            TAPI_Unix_EnableProfileWrites(1);
        }
        ~Scratch() {
            unlink((path + "/f.ini").c_str());
            rmdir(path.c_str());
        }
        std::string path;
    } scratch;
    const std::string &dir = scratch.path;
    if (size < 3) return 0;
    const size_t ls = data[0] % 8, lk = data[1] % 8, lv = data[2] % 12;
    if (size < 3 + ls + lk + lv) return 0;
    const std::string section = text(data + 3, ls);
    const std::string key = text(data + 3 + ls, lk);
    const std::string value = text(data + 3 + ls + lk, lv);
    const size_t head = 3 + ls + lk + lv;
    const std::string before(reinterpret_cast<const char *>(data + head), size - head);

    const std::string file = dir + "/f.ini";
    FILE *f = fopen(file.c_str(), "wb");
    if (f == nullptr || fwrite(before.data(), 1, before.size(), f) != before.size()) abort();
    fclose(f);

    const BOOL ok = WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file.c_str());
    const std::string after = readAll(file);
    if (entries(dir) != 1) abort();
    if (!ok) {
        if (after != before) abort();
        return 0;
    }

    char got[64];
    GetPrivateProfileString(section.c_str(), key.c_str(), "\x01", got, sizeof got, file.c_str());
    std::string want = value;
    while (!want.empty() && (want.front() == ' ' || want.front() == '\t'))
        want.erase(0, 1);
    while (!want.empty() && (want.back() == ' ' || want.back() == '\t'))
        want.pop_back();
    if (want != got) abort();

    const std::vector<std::string> o = linesOf(before), n = linesOf(after);
    const std::string entry = key + "=" + value;
    // A last line without an end that gets a line after it gets the file's line end
    // ("\r\n" in a CRLF file).
    const bool open = !before.empty() && before.back() != '\n';
    const auto kept = [&](size_t i, size_t j) { return o[i] == n[j] || (open && i + 1 == o.size() && n[j] == o[i] + "\r"); };
    if (n.size() == o.size()) {
        size_t differ = 0;
        for (size_t i = 0; i < o.size(); ++i)
            if (o[i] != n[i]) {
                if (!isEntry(n[i], entry)) abort();
                ++differ;
            }
        if (differ > 1 || (after.back() == '\n') != (before.back() == '\n')) abort();
    } else if (n.size() == o.size() + 1) {
        size_t i = 0;
        while (i < o.size() && kept(i, i))
            ++i;
        if (!isEntry(n[i], entry)) abort();
        for (; i < o.size(); ++i)
            if (!kept(i, i + 1)) abort();
    } else if (n.size() == o.size() + 2) {
        for (size_t i = 0; i < o.size(); ++i)
            if (!kept(i, i)) abort();
        const std::string header = "[" + section + "]";
        if (!isEntry(n[o.size()], header) || !isEntry(n[o.size() + 1], entry)) abort();
    } else {
        abort();
    }
    return 0;
}
