// The "PROF_set" lines the desktop libraries add to the device's start-up script.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qem_export.h"

// The shell reads an unquoted value up to a blank or ")"; these characters keep every
// number, code and ID the types write in one piece and cannot start a nested command,
// a variable reference or a quoted text.
QEM_CAPI bool IsBatchWord(const char *text);

// The batch lines of one item, collected first and written only when every line is one
// the device's shell reads back as meant, so that a refused value never leaves half a
// block in the script. Each line reads "PROF_set %<prefix><id> <key> <rest>".
class QEM_API BatchLines {
public:
    // An ID that is not a batch word refuses the whole block (reason "ID").
    BatchLines(const char *prefix, const char *id);
    // padded: blanks before the value are allowed, as a fixed-width number has them;
    // the shell skips them.
    void value(const std::string &key, const std::string &value, bool padded = false);
    void quoted(const std::string &key, const std::string &text);
    void raw(const std::string &key, const std::string &rest);
    // A lookup the lines depend on failed: nothing is written. The first reason is kept.
    void fail(const std::string &why);
    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    // Writes every line when none was refused and the file is open: 1; else 0.
    int write(FILE *f) const;

private:
    std::string profile_;
    std::vector<std::string> lines_;
    bool ok_ = true;
    std::string why_;
};
