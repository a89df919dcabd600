/*
 * Collects device script lines of the form "PROF_set %<profile> <key> <rest>", checking each word
 * against a narrow character set before it joins. The constructor fixes the profile name; raw,
 * value and quoted each add one line. fail keeps the first reason, and write then writes nothing.
 */
#include "qembatch.h"

// A null or empty text is no word. Only letters, digits and _ . + - pass, so no blank, quote or %
// can reach a line through a checked word.
bool IsBatchWord(const char *text) {
    if (text == nullptr || *text == '\0')
        return false;
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '+' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace {
// The device reads at most 254 characters of a script line.
constexpr size_t kMaxBatchLine = 254;
} // namespace

BatchLines::BatchLines(const char *prefix, const char *id) {
    if (!IsBatchWord(id)) {
        fail("ID");
        return;
    }
    profile_ = std::string(prefix != nullptr ? prefix : "") + id;
}

void BatchLines::raw(const std::string &key, const std::string &rest) {
    if (!IsBatchWord(key.c_str())) {
        fail(key);
        return;
    }
    std::string l = "PROF_set %" + profile_ + " " + key + " " + rest;
    // The limit counts the line without the line feed that write adds.
    if (l.size() > kMaxBatchLine) {
        fail(key);
        return;
    }
    lines_.push_back(std::move(l));
}

void BatchLines::value(const std::string &key, const std::string &v, bool padded) {
    // A padded value may start with blanks. They are skipped for the check but kept in the line,
    // and an all-blank value fails.
    const size_t start = padded ? v.find_first_not_of(' ') : 0;
    if (start == std::string::npos || !IsBatchWord(v.c_str() + start)) {
        fail(key);
        return;
    }
    raw(key, v);
}

void BatchLines::quoted(const std::string &key, const std::string &text) {
    // A quote or line break would end the quoted text or the line early.
    if (text.find_first_of("\"\r\n") != std::string::npos || text.find('\0') != std::string::npos) {
        fail(key);
        return;
    }
    raw(key, "\"" + text + "\"");
}

void BatchLines::fail(const std::string &why) {
    // Only the first reason is kept; later failures change nothing but ok_.
    if (ok_)
        why_ = why;
    ok_ = false;
}

int BatchLines::write(FILE *f) const {
    if (!ok_ || f == nullptr)
        return 0;
    for (const std::string &l : lines_) {
        fputs(l.c_str(), f);
        fputc('\n', f);
    }
    return 1;
}
