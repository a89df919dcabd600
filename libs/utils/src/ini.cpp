// Ini files: the reader of the Linux build, the writer a windowed program turns on, and
// the user's "win.ini". Reader and writer share one line scanner, so that a write
// replaces the very line a later read answers from.
#include "ini.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "qemini.h"
#include "qempcfile.h"
#include "shim.h"

namespace {

// The reader's line buffer is 1024 bytes: fgets fills at most 1023 of them.
constexpr size_t kIniPiece = 1023;

// Off until TAPI_Unix_EnableProfileWrites turns it on. Until then both writers return TRUE without
// touching any file.
bool g_writesEnabled = false;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Equal only at the same length, compared without case: "Port" matches "PORT" but not "Ports".
bool sameName(std::string_view a, const char *b) {
    const size_t n = strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// Backslashes become slashes so Windows-style paths open; a null path becomes "".
std::string unixPath(const char *path) {
    std::string p = path != nullptr ? path : "";
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

// The whole file; false when it cannot be read, unless it is missing and that may read
// as an empty file.
bool readFile(const std::string &path, std::string *out, bool missingIsEmpty = true) {
    out->clear();
    FILE *f = fopen(path.c_str(), "rb");
    // Only a missing file may read as empty text; any other open failure is false.
    if (f == nullptr) return missingIsEmpty && errno == ENOENT;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// Copies at most size-1 bytes and always ends dest with a NUL. For example "hello" into size 4
// gives "hel" and *copied 3. A null dest or zero size copies nothing.
void copyOut(const std::string_view value, LPSTR dest, DWORD size, DWORD *copied) {
    *copied = 0;
    if (dest == nullptr || size == 0) return;
    const size_t n = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(dest, value.data(), n);
    dest[n] = '\0';
    *copied = static_cast<DWORD>(n);
}

// A directory that already exists counts as success.
bool makeDir(const std::string &dir) { return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

namespace qemutl {

// Each line runs up to and including its '\n'. Blanks and line ends are trimmed before the kind is
// chosen, and the key loses trailing blanks, the value leading ones. For example "  Port = 5 \r\n"
// is a Key with name "Port" and value "5". name and value view into text, which must outlive the
// result.
std::vector<IniLine> ini_lines(std::string_view text) {
    std::vector<IniLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        IniLine line;
        line.begin = at;
        line.end = nl == std::string_view::npos ? text.size() : nl + 1;
        at = line.end;
        std::string_view seen = text.substr(line.begin, line.end - line.begin);
        if (seen.size() > kIniPiece) seen = seen.substr(0, kIniPiece);
        if (const size_t nul = seen.find('\0'); nul != std::string_view::npos) seen = seen.substr(0, nul);
        while (!seen.empty() && isBlank(seen.front()))
            seen.remove_prefix(1);
        while (!seen.empty() && (isBlank(seen.back()) || seen.back() == '\r' || seen.back() == '\n'))
            seen.remove_suffix(1);
        if (seen.empty()) {
            line.kind = IniLine::Blank;
        } else if (seen.front() == ';') {
            line.kind = IniLine::Other;
        } else if (seen.front() == '[') {
            const size_t close = seen.find(']');
            if (close != std::string_view::npos) {
                line.kind = IniLine::Section;
                // The name lies between '[' and the first ']' and is not trimmed: "[ a ]" has the
                // name " a ".
                line.name = seen.substr(1, close - 1);
            }
        } else if (const size_t eq = seen.find('='); eq != std::string_view::npos) {
            line.kind = IniLine::Key;
            std::string_view key = seen.substr(0, eq);
            while (!key.empty() && isBlank(key.back()))
                key.remove_suffix(1);
            std::string_view value = seen.substr(eq + 1);
            while (!value.empty() && isBlank(value.front()))
                value.remove_prefix(1);
            line.name = key;
            line.value = value;
        }
        lines.push_back(line);
    }
    return lines;
}

// Each section header switches inside on or off, so keys before any header never match. Keys in a
// later header of the same name are searched as well, and the first match in the file wins.
long ini_find_key(const std::vector<IniLine> &lines, const char *section, const char *key) {
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine &l = lines[i];
        if (l.kind == IniLine::Section) inside = sameName(l.name, section);
        else if (inside && l.kind == IniLine::Key && sameName(l.name, key)) return static_cast<long>(i);
    }
    return -1;
}

std::string win_ini_path() {
    const char *config = getenv("XDG_CONFIG_HOME");
    std::string dir;
    if (config != nullptr && config[0] == '/') {
        dir = config;
    } else {
        const char *home = getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        dir = std::string(home) + "/.config";
    }
    return dir + "/vesk/win.ini";
}

}  // namespace qemutl

using qemutl::IniLine;

// Gives the default when section, key or file is null, the file cannot be read, or the key is
// absent; a missing file reads as empty and so also gives the default. value views into text or
// def, both still alive at copyOut. The return value is the number of bytes copied.
DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR dest, DWORD size, LPCSTR file) {
    std::string_view value = def != nullptr ? def : "";
    std::string text;
    std::vector<IniLine> lines;
    if (section != nullptr && key != nullptr && file != nullptr && readFile(unixPath(file), &text)) {
        lines = qemutl::ini_lines(text);
        const long at = qemutl::ini_find_key(lines, section, key);
        if (at >= 0) value = lines[static_cast<size_t>(at)].value;
    }
    DWORD copied;
    copyOut(value, dest, size, &copied);
    return copied;
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!g_writesEnabled) return TRUE;
    if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return FALSE;
    // The format has no escapes. A line break would start lines of its own; a key that
    // is empty, holds '=', starts as a section or a comment does, or has blanks at its
    // ends would never read back as itself (and "[x]y" would open a section); a ']' in
    // a section name would end the name early.
    const std::string_view k(key);
    if (strpbrk(section, "\r\n]") != nullptr || strpbrk(value, "\r\n") != nullptr ||
        strpbrk(key, "\r\n=") != nullptr || k.empty() || k.front() == '[' || k.front() == ';' ||
        isBlank(k.front()) || isBlank(k.back()))
        return FALSE;
    std::string text;
    // A missing file reads as empty, so the write creates it.
    if (!readFile(unixPath(file), &text)) return FALSE;
    const std::vector<IniLine> lines = qemutl::ini_lines(text);
    // New lines end as the file's first line does.
    const bool crlf = !lines.empty() && lines[0].end >= 2 && text[lines[0].end - 1] == '\n' &&
                      text[lines[0].end - 2] == '\r';
    const std::string eol = crlf ? "\r\n" : "\n";
    const std::string entry = std::string(key) + "=" + value;
    const auto endsLine = [&](const IniLine &l) { return l.end > l.begin && text[l.end - 1] == '\n'; };

    std::string out;
    const long found = qemutl::ini_find_key(lines, section, key);
    if (found >= 0) {
        // The line keeps its own ending.
        const IniLine &l = lines[static_cast<size_t>(found)];
        std::string ending;
        if (endsLine(l)) ending = (l.end - l.begin >= 2 && text[l.end - 2] == '\r') ? "\r\n" : "\n";
        out = text.substr(0, l.begin) + entry + ending + text.substr(l.end);
    } else {
        // The first header of that name gets the new key, matching where the reader looks first.
        long header = -1;
        for (size_t i = 0; i < lines.size() && header < 0; ++i)
            if (lines[i].kind == IniLine::Section && sameName(lines[i].name, section)) header = static_cast<long>(i);
        if (header >= 0) {
            // After the section's last line that is not blank.
            size_t last = static_cast<size_t>(header);
            // Blank lines at the section's end stay after the new entry. For example
            // "[s]\nA=1\n\n[t]" becomes "[s]\nA=1\nB=2\n\n[t]".
            for (size_t i = last + 1; i < lines.size() && lines[i].kind != IniLine::Section; ++i)
                if (lines[i].kind != IniLine::Blank) last = i;
            const IniLine &l = lines[last];
            // A last line without '\n', at the file's end, first gets an end of line so the entry
            // starts a line of its own.
            out = text.substr(0, l.end) + (endsLine(l) ? "" : eol) + entry + eol + text.substr(l.end);
        } else {
            // With no such section a header and the entry are added at the end of the file.
            out = text;
            if (!out.empty() && out.back() != '\n') out += eol;
            out += "[" + std::string(section) + "]" + eol + entry + eol;
        }
    }
    return ReplacePCFileNoFollow(file, out.data(), static_cast<uint32_t>(out.size())) ? TRUE : FALSE;
}

// Without a usable config or home directory only the default is copied out.
DWORD GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR dest, DWORD size) {
    const std::string path = qemutl::win_ini_path();
    if (path.empty()) {
        DWORD copied;
        copyOut(def != nullptr ? def : "", dest, size, &copied);
        return copied;
    }
    return GetPrivateProfileString(section, key, def, dest, size, path.c_str());
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    if (!g_writesEnabled) return TRUE;
    const std::string path = qemutl::win_ini_path();
    if (path.empty()) return FALSE;
    // Removing "/win.ini" and then "/vesk" gives the two directories. The config directory is made
    // before "vesk" because mkdir makes one level at a time.
    const std::string vesk = path.substr(0, path.rfind('/'));
    if (!makeDir(vesk.substr(0, vesk.rfind('/'))) || !makeDir(vesk)) return FALSE;
    return WritePrivateProfileString(section, key, value, path.c_str());
}

void TAPI_Unix_EnableProfileWrites(int enable) { g_writesEnabled = enable != 0; }

namespace {

// ASCII-only lowering so that the map keys compare without case, as sameName does.
std::string lowered(std::string_view t) {
    std::string out(t);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Unlike the profile reader, a missing file makes Load fail.
bool QemIniFile::Load(const char *path) {
    std::string text;
    if (!readFile(unixPath(path), &text, false)) return false;
    Parse(std::move(text));
    return true;
}

// Each value is kept under the lowered section, a '\n' and the lowered key. No name can hold '\n',
// since lines split there. emplace keeps the first value, as the reader answers from the first
// line. sections_ gets each name once, in its first spelling and in file order. Keys before any
// header are dropped.
void QemIniFile::Parse(std::string_view text) {
    values_.clear();
    sections_.clear();
    std::unordered_map<std::string, bool> seen;
    std::string section;
    bool inside = false;
    for (const IniLine &l : qemutl::ini_lines(text)) {
        if (l.kind == IniLine::Section) {
            section = lowered(l.name);
            inside = true;
            if (seen.emplace(section, true).second) sections_.emplace_back(l.name);
        } else if (inside && l.kind == IniLine::Key) {
            // The reader answers from the first such line in the file.
            values_.emplace(section + '\n' + lowered(l.name), std::string(l.value));
        }
    }
}

// Null section or key finds nothing. value may be null to test only whether the key exists.
bool QemIniFile::Find(const char *section, const char *key, std::string *value) const {
    if (section == nullptr || key == nullptr) return false;
    const auto it = values_.find(lowered(section) + '\n' + lowered(key));
    if (it == values_.end()) return false;
    if (value != nullptr) *value = it->second;
    return true;
}
