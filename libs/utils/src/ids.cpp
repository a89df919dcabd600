// Item IDs, channel lists and the small text and number helpers.
#include "qemids.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "ids_notify.h"
#include "qempcfile.h"
#include "shim.h"

using qemutl::kErrorOk;
using qemutl::kInfoOk;
using qemutl::message;
using qemutl::notify_text;

namespace {

// IDs are names in the device's batch script, so only ASCII letters count as letters,
// whatever the locale says.
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The function names of the expression calculator; an ID may not shadow one.
constexpr const char *kReserved[] = {
    "abs", "sin", "cos",   "tan", "asin",  "acos",  "atan", "sqrt", "log",
    "log10", "exp", "sgn", "float", "PI", "round", "floor", "ceil",
};

// One row of the type table: the code looked up, the long and short names GetDataTypeString copies
// out, and the byte size GetDataTypeSize returns.
struct DataType {
    int code;
    const char *longName;
    const char *shortName;
    int size;
};

constexpr DataType kDataTypes[] = {
    {32, "32 Bit Float", "Flt32", 4},       {0x108, "8 Bit Unsigned", "Uns8", 1},
    {0x110, "16 Bit Unsigned", "Uns16", 2}, {0x120, "32 Bit Unsigned", "Uns32", 4},
    {0x308, "8 Bit Integer", "Int8", 1},    {0x310, "16 Bit Integer", "Int16", 2},
    {0x320, "32 Bit Integer", "Int32", 4},
};
constexpr DataType kUnknownType = {0, "Undefined!", "???", 0};

// Linear scan of the seven rows; the first row whose code matches wins.
const DataType &data_type(int code) {
    for (const DataType &t : kDataTypes)
        if (t.code == code)
            return t;
    return kUnknownType;
}

}  // namespace

// Checks run in a fixed order and the first that fails notifies (only when show is set) and
// returns 0: empty, too long, bad first byte, bad later byte, reserved name. For example "1abc"
// stops at the first byte, "PI" is reserved, but "pi" passes because strcmp compares case.
QEM_CAPI int ValidIDName(const char *id, int show) {
    if (!id || !id[0]) {
        if (show)
            notify_text(message("TEXT_UTILS_NOIDFIELD"), kInfoOk);
        return 0;
    }
    if (strlen(id) > QEM_ID_MAXLEN) {
        if (show)
            notify_text(message("TEXT_IDTOOLONG", id, QEM_ID_MAXLEN), kInfoOk);
        return 0;
    }
    if (!is_letter(id[0])) {
        if (show)
            notify_text(message("TEXT_IDBAD1STCHAR", static_cast<int>(static_cast<unsigned char>(id[0]))), kInfoOk);
        return 0;
    }
    for (const char *p = id + 1; *p; ++p) {
        if (!is_letter(*p) && !is_digit(*p) && *p != '_') {
            if (show)
                notify_text(message("TEXT_IDBADCHAR", static_cast<int>(static_cast<unsigned char>(*p))), kInfoOk);
            return 0;
        }
    }
    for (const char *r : kReserved) {
        // Comparing first bytes skips the strcmp for most reserved names.
        if (r[0] == id[0] && strcmp(id, r) == 0) {
            if (show)
                notify_text(message("TEXT_IDRESERVEDSTR", id), kInfoOk);
            return 0;
        }
    }
    return 1;
}

// Works on a copy because StripOffPath takes a writable buffer. It accepts a base name shorter
// than 256 bytes whose extension is "qem" in any case. A null name or any other failure shows the
// error and returns 0.
QEM_CAPI int ValidQEMFileName(const char *fileName) {
    if (fileName) {
        std::string copy(fileName);
        char *base = StripOffPath(copy.data());
        const char *ext = GetFileExt(base);
        if (strlen(base) < 256 && ext && strcasecmp(ext, "qem") == 0)
            return 1;
    }
    notify_text(message("TEXT_UTILS_BADFILENAME"), kErrorOk);
    return 0;
}

// Accepts every string; both parameters are ignored.
QEM_CAPI int ValidString(const char *, int) {
    return 1;
}

// Frees each ID and then the array, and leaves *count at 0. With *count already 0 nothing is
// freed, not even the array.
QEM_CAPI void DeleteChanList(int *count, char **ids) {
    if (!count || *count == 0)
        return;
    if (ids) {
        for (int i = 0; i < *count; ++i)
            free(ids[i]);
        free(ids);
    }
    *count = 0;
}

// Edits text in place, turning commas and semicolons into spaces, then splits on whitespace and
// checks each word with ValidIDName. For example "A1,B2; C3" with capacity 2 stores A1 and B2,
// then C3 reports TEXT_TOOMANYCHS, everything is freed and 0 is returned. On success *ids owns the
// array and each ID.
QEM_CAPI int MakeChanList(int capacity, char *text, int *count, char ***ids) {
    if (!count || !ids)
        return 0;
    *count = 0;
    *ids = nullptr;
    if (capacity < 0)
        capacity = 0;
    // One slot more than capacity, zero-filled, so the stored IDs are always followed by a null
    // pointer.
    char **array = static_cast<char **>(calloc(static_cast<size_t>(capacity) + 1, sizeof(char *)));
    if (!array)
        return 0;

    bool failed = false;
    if (text) {
        for (char *p = text; *p; ++p)
            if (*p == ',' || *p == ';')
                *p = ' ';
        const char *p = text;
        while (!failed) {
            while (*p && is_space(*p))
                ++p;
            if (!*p)
                break;
            const char *start = p;
            while (*p && !is_space(*p))
                ++p;
            std::string word(start, static_cast<size_t>(p - start));
            // ValidIDName tells the user about a word that is too long as well.
            if (!ValidIDName(word.c_str(), 1)) {
                failed = true;
            } else if (*count == capacity) {
                notify_text(message("TEXT_TOOMANYCHS", capacity), kInfoOk);
                failed = true;
            } else {
                // Each ID gets its own zeroed buffer of QEM_ID_SIZE bytes, which DeleteChanList
                // frees one by one.
                char *id = static_cast<char *>(calloc(1, QEM_ID_SIZE));
                if (!id) {
                    failed = true;
                    break;
                }
                memcpy(id, word.c_str(), word.size() + 1);
                array[(*count)++] = id;
            }
        }
    }
    // When no ID was stored, including when the very first word failed, the empty-field message is
    // shown too and only the bare array is freed.
    if (*count == 0) {
        notify_text(message("TEXT_EMPTYINCHSFIELD"), kInfoOk);
        free(array);
        return 0;
    }
    if (failed) {
        DeleteChanList(count, array);
        return 0;
    }
    *ids = array;
    return 1;
}

// Joins the IDs with single spaces, and a null ids or null entry counts as an empty ID. Each piece
// is checked to fit together with the terminating NUL. For example with size 6, "A1" then "B22"
// needs 2+4+1=7 bytes, so dest keeps "A1" and 0 is returned.
QEM_CAPI int MakeChanStr(int size, char *dest, int count, char **ids) {
    if (!dest || size <= 0)
        return 0;
    dest[0] = '\0';
    size_t len = 0;
    for (int i = 0; i < count; ++i) {
        const char *id = (ids && ids[i]) ? ids[i] : "";
        const size_t piece = (i > 0 ? 1 : 0) + strlen(id);
        if (len + piece + 1 > static_cast<size_t>(size)) {
            notify_text(message("TEXT_CHLISTTOOBIG"), kInfoOk);
            return 0;
        }
        if (i > 0)
            dest[len++] = ' ';
        memcpy(dest + len, id, strlen(id) + 1);
        len += strlen(id);
    }
    return 1;
}

// Without trailing digits it appends '2' ("CH" → "CH2"). Otherwise it increments the digits and
// keeps their width: "CH007" → "CH008", "CH09" → "CH10", "CH99" → "CH100". It returns 0, leaving
// id unchanged, when the result would pass QEM_ID_MAXLEN.
QEM_CAPI int IncrIDSuffix(char *id) {
    if (!id)
        return 0;
    const size_t len = strlen(id);
    size_t stemLen = len;
    while (stemLen > 0 && is_digit(id[stemLen - 1]))
        --stemLen;
    if (stemLen == len) {
        // Appending adds one byte, so the stem may be at most QEM_ID_MAXLEN-1 long.
        if (len > QEM_ID_MAXLEN - 1)
            return 0;
        id[len] = '2';
        id[len + 1] = '\0';
        return 1;
    }
    if (len > QEM_ID_MAXLEN)
        return 0;  // not an ID: its digits could not even be counted safely
    unsigned long long value = strtoull(id + stemLen, nullptr, 10) + 1;
    std::string number = std::to_string(value);
    const size_t oldDigits = len - stemLen;
    if (stemLen + number.size() > QEM_ID_MAXLEN)
        return 0;
    // Zero padding restores the old digit width, as in "007" → "8" → "008".
    if (number.size() < oldDigits)
        number.insert(0, oldDigits - number.size(), '0');
    memcpy(id + stemLen, number.c_str(), number.size() + 1);
    return 1;
}

// Rewrites "CON5" as "CON_05" and "DIG123" as "DIG_123". Anything that is not CON or DIG followed
// by 1 to 9 digits is left as it is. Nine digits keep atoi within int.
QEM_CAPI void XlatV1p0ConnID(char *connId) {
    if (!connId || (strncmp(connId, "CON", 3) != 0 && strncmp(connId, "DIG", 3) != 0))
        return;
    const char *digits = connId + 3;
    size_t n = strlen(digits);
    if (n == 0 || n > 9)
        return;
    for (size_t i = 0; i < n; ++i)
        if (!is_digit(digits[i]))
            return;
    char prefix[4] = {connId[0], connId[1], connId[2], '\0'};
    char out[32];
    int written = snprintf(out, sizeof out, "%s_%02d", prefix, atoi(digits));
    // The new form is longer than the old; it must still fit an ID's 13 bytes.
    if (written < 0 || written > QEM_ID_MAXLEN)
        return;
    memcpy(connId, out, static_cast<size_t>(written) + 1);
}

// dest must have room for the chosen name; the longest, "16 Bit Unsigned", needs 16 bytes.
QEM_CAPI char *GetDataTypeString(char *dest, int code, int shortName) {
    if (!dest)
        return nullptr;
    const DataType &t = data_type(code);
    strcpy(dest, shortName ? t.shortName : t.longName);
    return dest;
}

QEM_CAPI int GetDataTypeSize(int code) {
    return data_type(code).size;
}

// Slot 0 is null so that kind indexes the table directly; only kinds 1 to 6 return a string.
QEM_CAPI const char *GetVirtHardNameStr(int kind) {
    static constexpr const char *kKeys[] = {
        nullptr,
        "TEXT_VIRTHARD_VEHBUS",
        "TEXT_VIRTHARD_CATPCM",
        "TEXT_VIRTHARD_CATECM",
        "TEXT_VIRTHARD_MPBSER",
        "TEXT_VIRTHARD_DIOGPS",
        "TEXT_VIRTHARD_DIOVBB",
    };
    if (kind < 1 || kind > 6)
        return nullptr;
    return _get_string_entry(kKeys[kind]);
}

QEM_CAPI const char *GetGenTCHardNameStr(int kind) {
    if (kind == 11)
        return _get_string_entry("TEXT_TCHARD_ISOTC");
    if (kind == 12)
        return _get_string_entry("TEXT_TCHARD_STDTC");
    return nullptr;
}

// Skips only ' ', not tabs or other whitespace.
QEM_CAPI char *SkipLeadingSpaces(char *text) {
    if (!text)
        return nullptr;
    while (*text == ' ')
        ++text;
    return text;
}

// Lowers ASCII letters in place; other bytes stay as they are.
QEM_CAPI char *ConvertToLower(char *text) {
    if (!text)
        return nullptr;
    for (char *p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

QEM_CAPI void SprintCommaDWord(uint32_t value, char *dest) { SprintCommaQWord(value, dest); }

// snprintf gives the digits, and a comma goes before digit i whenever the digits left, n-i, are a
// multiple of three. For example 1234567 (n=7) gets commas at i=1 and i=4: "1,234,567". The
// largest value needs 27 bytes of dest.
QEM_CAPI void SprintCommaQWord(uint64_t value, char *dest) {
    if (!dest)
        return;
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    char *out = dest;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            *out++ = ',';
        *out++ = digits[i];
    }
    *out = '\0';
}

// Splits in place at each '|'. array needs one slot per piece and gets no terminating null; "a|b|"
// gives "a", "b" and "".
QEM_CAPI void MakeResStrArray(char *text, char **array) {
    if (!text || !array)
        return;
    int n = 0;
    array[n++] = text;
    for (char *p = text; *p; ++p) {
        if (*p == '|') {
            *p = '\0';
            array[n++] = p + 1;
        }
    }
}

// Returns second/first rounded to the nearest integer when the quotient is within 1e-6 of it and
// fits int32, otherwise 0. For example 2.5 and 7.5 give 3. A true multiple of 0 also returns 0.
QEM_CAPI int32_t ChkIntMultiple(double first, double second) {
    const double q = second / first;
    const double r = floor(q + 0.5);
    // Written as a negated test so that NaN fails. That covers 0/0, and first zero with second
    // nonzero, where inf minus floor(inf) is NaN.
    if (!(fabs(q - r) <= 1e-6))
        return 0;
    if (r < -2147483648.0 || r > 2147483647.0)
        return 0;
    return static_cast<int32_t>(r);
}

QEM_CAPI int FloatsEqual(const float *first, const float *second, float tolerance) {
    if (!first || !second)
        return 0;
    // The band is relative to the reference's magnitude, so a negative reference
    // gives a band around it rather than an empty one.
    const float band = fabsf(*first) * tolerance;
    // For example a reference of 100 with tolerance 0.01 accepts 99 to 101; a reference of 0
    // accepts only 0.
    return (*second >= *first - band && *second <= *first + band) ? 1 : 0;
}

QEM_CAPI int DoublesEqual(const double *first, const double *second, double tolerance) {
    if (!first || !second)
        return 0;
    // The same relative band as FloatsEqual, in double precision.
    const double band = fabs(*first) * tolerance;
    return (*second >= *first - band && *second <= *first + band) ? 1 : 0;
}

QEM_CAPI void TickWait(uint32_t milliseconds) {
    TAPI_Unix_Wait(milliseconds);
}

// A null text gives 0.0; a text with no number also gives 0.0, so the two cannot be told apart.
QEM_CAPI double _ttof(const char *text) {
    return text ? strtod(text, nullptr) : 0.0;
}

// memmove allows dest and source to overlap; the text is copied unchanged and a null source gives
// an empty string.
QEM_CAPI char *pcStrToKIVstr(char *dest, const char *source) {
    if (!dest)
        return nullptr;
    if (!source) {
        dest[0] = '\0';
        return dest;
    }
    memmove(dest, source, strlen(source) + 1);
    return dest;
}
