// The resource lists kept in the shared global state for the life of the program: the
// digital filter families and the virtual configuration data bases.
#pragma once

#include <stdint.h>

struct _ptrList;
struct _tstrList;

// One filter of a family: names from the resource ini file, the rest from its table file.
typedef struct _filtertable {
    char IniName[32];  // underscores shown as blanks
    char Name[32];     // the name read from the table file
    char IniName2[32];
    char FileName[16];
    void *Entries;     // owned by the transducer library
    int32_t EntryCount;
} _filtertable;
#ifdef __cplusplus
static_assert(sizeof(void *) != 8 || sizeof(_filtertable) == 128, "the filter record is 128 bytes on 64-bit");
#endif

// A channel's FilterList answer: the count, then that many names owned by the shared
// filter tables (the analog types fill it, the test library reads it).
typedef struct TFilterFileList {
    int32_t Count;
    const char *Names[16];
} TFilterFileList;

// One data base folder of a virtual kind and its ".txt" files (without the extension).
typedef struct _virtdb {
    char Name[16];
    int32_t FileCount;
    struct _tstrList *Files;
} _virtdb;

typedef struct _virtdbdir {
    int32_t DBCount;
    struct _ptrList *DBs; // of _virtdb, owned
} _virtdbdir;
