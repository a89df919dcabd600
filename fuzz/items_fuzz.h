// The parts the desktop item library fuzzers share: a scratch file for one setup
// section, silent notes, and the record calls made on whatever Load left.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "msgtable.h"
#include "qemprofile.h"

namespace itemfuzz {

inline int silent(HWND, const char *, const char *, UINT) { return 1; }

// A file in /tmp that holds the section under test, removed at exit.
class SectionFile {
public:
    explicit SectionFile(const char *stem) {
        std::string tmpl = std::string("/tmp/") + stem + "XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd >= 0)
            close(fd);
        path_ = tmpl;
    }
    ~SectionFile() { unlink(path_.c_str()); }
    SectionFile(const SectionFile &) = delete;
    SectionFile &operator=(const SectionFile &) = delete;
    const char *path() const { return path_.c_str(); }
    // "[section]" and the bytes as its lines; false when the file cannot be written.
    bool write(const char *section, const uint8_t *data, size_t size) const {
        std::string text = "[";
        text.append(section).append("]\n").append(reinterpret_cast<const char *>(data), size);
        FILE *f = fopen(path_.c_str(), "wb");
        if (f == nullptr)
            return false;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return true;
    }

private:
    std::string path_;
};

// Save, FilList and BatchKIV of the record, the lists and script into the sink.
template <class Item, class Ops> void writeOut(Item *item, const Ops &ops, TSharedGlobal &g, FILE *sink) {
    TQEMWriteProfileState *write = nullptr;
    if (CreateQEMWriteProfiler(4, &write)) {
        ops.save(item, write);
        DestroyQEMWriteProfiler(write);
    }
    ops.filList(item, sink);
    g.BatchFile = sink;
    ops.batch(item);
    g.BatchFile = nullptr;
}

// Copy of the record into a shallow twin, then Destroy of the twin.
template <class Item, class Ops> void copyAndDestroy(Item *item, const Ops &ops) {
    Item copy;
    memcpy(&copy, item, sizeof copy);
    copy.Next = nullptr;
    ops.copy(item, &copy);
    ops.destroy(&copy);
}

} // namespace itemfuzz
