// Tab-separated table file.
#include "qemtabfile.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Lines are read in pieces of this size; a longer line counts as several, both
// while indexing and while reading, so the offsets always match what is read.
constexpr int kLineBuf = 2048;

// End of the field that starts at p: a tab, a line feed or the end of the text;
// a carriage return just before the line end is not part of the field.
const char *field_end(const char *p, bool *atTab) {
    const char *e = p;
    while (*e && *e != '\t' && *e != '\n')
        ++e;
    *atTab = (*e == '\t');
    if (!*atTab && e > p && e[-1] == '\r')
        --e;
    return e;
}

void copy_cut(char *dest, int size, const char *src, size_t len) {
    if (!dest || size <= 0)
        return;
    if (len > static_cast<size_t>(size - 1))
        len = static_cast<size_t>(size - 1);
    memcpy(dest, src, len);
    dest[len] = '\0';
}

}  // namespace

CTabFile::CTabFile(FILE *file)
    : m_file(file), m_lineOffsets(nullptr), m_tags(nullptr), m_entryCount(0), m_tagCount(0) {
    if (!m_file)
        return;
    char buf[kLineBuf];
    rewind(m_file);
    long lines = 0;
    while (fgets(buf, sizeof buf, m_file))
        ++lines;
    if (lines <= 1 || lines - 1 > 0x7FFFFFFF)
        return;
    m_lineOffsets = static_cast<long *>(calloc(static_cast<size_t>(lines), sizeof(long)));
    if (!m_lineOffsets)
        return;
    rewind(m_file);
    long n = 0;
    for (; n < lines; ++n) {
        m_lineOffsets[n] = ftell(m_file);
        if (!fgets(buf, sizeof buf, m_file))
            break;
        if (n == 0)
            ParseFieldTags(buf);
    }
    // A file that shrank between the two passes keeps only the lines indexed.
    m_entryCount = static_cast<int>(n - 1);
}

CTabFile::~CTabFile() {
    free(m_lineOffsets);
    FreeTags();
}

void CTabFile::FreeTags() {
    for (int i = 0; i < m_tagCount; ++i)
        free(m_tags[i]);
    free(m_tags);
    m_tags = nullptr;
    m_tagCount = 0;
}

int CTabFile::ParseFieldTags(const char *header) {
    FreeTags();
    if (!header)
        return 0;
    size_t slots = 0;
    for (const char *p = header; *p; ++p)
        if (*p == '\t' || *p == '\n')
            ++slots;
    if (slots == 0)
        return 0;
    m_tags = static_cast<char **>(calloc(slots, sizeof(char *)));
    if (!m_tags)
        return 0;
    const char *p = header;
    while (*p && static_cast<size_t>(m_tagCount) < slots) {
        const char *e = p;
        while (*e && *e != '\t' && *e != '\n')
            ++e;
        if (!*e)
            break;  // text after the last tab of a header without a line feed
        size_t len = static_cast<size_t>(e - p);
        if (*e == '\n' && len > 0 && p[len - 1] == '\r')
            --len;
        char *tag = static_cast<char *>(malloc(len + 1));
        if (!tag)
            break;
        memcpy(tag, p, len);
        tag[len] = '\0';
        m_tags[m_tagCount++] = tag;
        if (*e == '\n')
            break;
        p = e + 1;
    }
    return m_tagCount;
}

int CTabFile::ReadEntryFieldByPos(const char *line, int pos, char *dest, int size) {
    if (!line || pos < 0)
        return 0;
    const char *p = line;
    for (int i = 0;; ++i) {
        bool atTab = false;
        const char *e = field_end(p, &atTab);
        if (i == pos) {
            copy_cut(dest, size, p, static_cast<size_t>(e - p));
            return 1;
        }
        if (!atTab)
            return 0;
        p = e + 1;
    }
}

int CTabFile::ReadFieldValue(int entry, const char *tag, char *dest, int size, int *status) {
    int dummy;
    if (!status)
        status = &dummy;
    *status = TABFILE_OK;
    if (entry < 0 || entry >= m_entryCount || !m_lineOffsets) {
        *status = TABFILE_BAD_ENTRY;
        return 0;
    }
    int pos = -1;
    for (int i = 0; tag && i < m_tagCount; ++i) {
        if (strcmp(m_tags[i], tag) == 0) {
            pos = i;
            break;
        }
    }
    if (pos < 0) {
        *status = TABFILE_BAD_TAG;
        return 0;
    }
    char buf[kLineBuf];
    if (fseek(m_file, m_lineOffsets[entry + 1], SEEK_SET) != 0 || !fgets(buf, sizeof buf, m_file)) {
        *status = TABFILE_NO_FIELD;
        return 0;
    }
    if (!ReadEntryFieldByPos(buf, pos, dest, size)) {
        *status = TABFILE_NO_FIELD;
        return 0;
    }
    return 1;
}

int CTabFile::FindEntry(const char *tag, const char *value) {
    if (!value)
        return -1;
    // As large as a line piece, so that no field is cut before it is compared: a cut
    // field would match a value that is only its beginning.
    char buf[kLineBuf];
    for (int i = 0; i < m_entryCount; ++i) {
        int status;
        if (ReadFieldValue(i, tag, buf, sizeof buf, &status) && strcmp(buf, value) == 0)
            return i;
    }
    return -1;
}
