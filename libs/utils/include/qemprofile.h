// Setup profile files ("qem" setups and other profile files): named sections of
// key=value lines, read whole into memory and answered key by key with a resuming
// cursor, or collected in memory and written whole. Names, keys and values are
// compared exactly. Both states own every string, list and array in them.
//
// File syntax as read: a line of 2 characters or fewer (after removing one LF and one
// CR before it) is ignored; "[name]" starts a section (blanks included in the name);
// any other line with '=' is key=value, both untrimmed, the key before the first
// '='; empty keys, lines without '=' and key lines before the first section are
// ignored. Sections and keys may repeat and are never merged.
#pragma once

#include <stdint.h>

#include "qem_export.h"
#include "qemlists.h"

struct TQEMReadProfileState {
    uint32_t knownCount;        // known sections read
    _strList **keys;            // one key list per known section
    _strList **values;          // paired with keys, element by element
    char **names;               // known section names, without the brackets
    uint32_t cursorSection;     // known section of the last lookup
    _strList *cursorKey;        // key element after the last key found (null: start)
    _strList *cursorValue;      // value element paired with cursorKey
    uint32_t apartCount;        // set-apart sections read
    _strList **apartKeys;
    _strList **apartValues;
    char **apartNames;
    uint32_t capacity;          // the most sections each of the two tables holds
};

struct TQEMWriteProfileState {
    uint32_t capacity;          // the most sections the state can hold
    uint32_t count;             // sections added so far
    _strList **keys;
    _strList **values;
    char **names;
    uint32_t cursorSection;     // section of the last write
    int32_t overflow;           // 1 once a section was refused for lack of capacity
};

// Reads the whole file. The state is created and handed out before the file is
// opened, so the caller owns it whatever the result and destroys it. With setApart
// nonzero only "Main", "IdenInfo" and the item sections ("NetNode_", "HardItem_",
// "ChanItem_", "SoftItem_", "DataItem_", "SmartItem_") are known sections; the others
// go to the set-apart table. 1 when the whole file was read, else 0 after a message.
QEM_CAPI int CreateQEMReadProfiler(int setApart, const char *fileName, uint32_t capacity,
                                   TQEMReadProfileState **state);
// The value of the key in the known section, or the default, cut to size - 1
// characters. Lookups in file order cost one comparison each.
QEM_CAPI void GetQEMProfileString(const char *section, const char *key, const char *def, char *dest,
                                  uint32_t size, TQEMReadProfileState *state);
// The same lookup, with the cursor moved alike, answering the value where the state
// holds it (valid until the state is destroyed), or null where the default would be
// answered: callers that take the text as it stands are spared a copy.
QEM_CAPI const char *GetQEMProfileValue(const char *section, const char *key, TQEMReadProfileState *state);
// The state's own text of the known section a lookup of that name would read now
// (valid until the state is destroyed), or null when there is none. The cursor moves
// to that section as a lookup in it would before reading a key (to its first key when
// it stood on another section). Lookups that name the section by this very text
// answer as by any copy of the name, and find it at once while the cursor stays on
// it: an item load asks for many keys of one section.
QEM_CAPI const char *GetQEMProfileSectionName(const char *section, TQEMReadProfileState *state);
// The key and value lists of the first known section of that name (owned by the
// state), or two nulls; the cursor is not moved.
QEM_CAPI void GetQEMProfileSection(const char *section, TQEMReadProfileState *state, _strList **keys,
                                   _strList **values);
// Frees the state; the caller's pointer is left as it is.
QEM_CAPI void DestroyQEMReadProfiler(TQEMReadProfileState *state);

QEM_CAPI int CreateQEMWriteProfiler(uint32_t capacity, TQEMWriteProfileState **state);
// A write state holding copies of the read state's known sections in their order.
QEM_CAPI int LoadQEMWriteProfiler(uint32_t capacity, TQEMReadProfileState *read, TQEMWriteProfileState **state);
// Sets the key's value in the section, adding the section or the key when new.
// 1 when stored; 0 when the section was refused for lack of capacity (the overflow
// flag is set) or when a line end in the text, an '=' in the key or an empty section
// name would change the file's structure.
QEM_CAPI int WriteQEMProfileSBCSStr(const char *section, const char *key, const char *value,
                                    TQEMWriteProfileState *state);
QEM_CAPI int WriteQEMProfileString(const char *section, const char *key, const char *value,
                                   TQEMWriteProfileState *state);
// Writes the whole file ("[name]", "key=value" lines, a blank line between sections);
// the file is replaced only once the new content is complete. 1, or 0 after a message;
// with sections refused the file holds those that fitted and the result is 0.
QEM_CAPI int FlushQEMWriteProfiler(const char *fileName, TQEMWriteProfileState *state);
// Frees the state; the caller's pointer is left as it is.
QEM_CAPI void DestroyQEMWriteProfiler(TQEMWriteProfileState *state);
