// Tab-separated table read from an open file: the first line names the fields,
// every further line is one entry. The file is indexed once (the offset of every
// line) and a line is read again from disk for each lookup.
#pragma once

#include <stdio.h>

#include "qem_export.h"

// Status codes of CTabFile::ReadFieldValue.
enum {
    TABFILE_OK = 0,
    TABFILE_NO_FIELD = 1,    // the entry has no field at the tag's position
    TABFILE_BAD_TAG = 2,     // the tag is not one of the field tags
    TABFILE_BAD_ENTRY = 3,   // the entry index is not below the entry count
};

class QEM_API CTabFile {
public:
    // Indexes the file; the file is borrowed and stays open when the object goes.
    explicit CTabFile(FILE *file);
    virtual ~CTabFile();

    CTabFile(const CTabFile &) = delete;
    CTabFile &operator=(const CTabFile &) = delete;

    // Fills the tag array from a header line; returns the tag count.
    int ParseFieldTags(const char *header);
    // 1 and the field's text (cut to size - 1 characters), or 0 and the status.
    int ReadFieldValue(int entry, const char *tag, char *dest, int size, int *status);
    // 1 and the field at that position of the line, or 0 when the line has fewer fields.
    int ReadEntryFieldByPos(const char *line, int pos, char *dest, int size);
    // Index of the first entry whose field of that tag equals the value, or -1.
    int FindEntry(const char *tag, const char *value);
    // Number of entries (lines after the header); callers check a table has any.
    int EntryCount() const { return m_entryCount; }

private:
    void FreeTags();

    FILE *m_file;
    long *m_lineOffsets;
    char **m_tags;
    int m_entryCount;
    int m_tagCount;
};
