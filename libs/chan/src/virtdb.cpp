// Parameter data bases: a tab table per interface and data base name, installed with the
// desktop and fetched from the devices. Their rows become the records channels are made
// from; their files are outside input, checked by name before they are opened.
#include "virtdb.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "chan.h"
#include "format.h"
#include "kivboards.h"
#include "shim.h"

using namespace chan;

// Decides, for ReadVirtDBRow and VirtDBInfoText, whether the mask, value and request columns
// belong to the kind; any kind other than 1, 4, 5 and 6 gives 0.
int VirtKindQueries(int kind) { return kind == 1 || kind == 4 || kind == 5 || kind == 6; }
// Kinds 2 and 3 make ReadVirtDBRow require the dataframesize column.
int VirtKindConnectorBound(int kind) { return kind == 2 || kind == 3; }

// A null db gives 0 before anything is touched. Otherwise the table already open in db is closed
// first, so a failed open leaves db empty rather than still holding the previous file.
int OpenVirtDataBase(int kind, const TSharedGlobal *shared, const char *iface, const char *name, _virtdbfile *db) {
    if (db == nullptr)
        return 0;
    CloseVirtDataBase(db);
    char path[QEM_PATH_LEN + 128];
    // VirtDataBaseFile both builds the path and writes Relative, so Relative names what was looked
    // for even when the name is refused or the open fails.
    if (!VirtDataBaseFile(kind, shared, iface, name, path, sizeof path, db->Relative, sizeof db->Relative))
        return 0;
    // A file that does not open reaches AdoptVirtDataBase as null, which returns 0 with db already
    // closed.
    return AdoptVirtDataBase(_hack_fopen(path, "rb"), db);
}

// On success the file belongs to db, and CloseVirtDataBase later closes it. A null file gives 0
// after db is cleared, so the fopen result can be handed straight in.
int AdoptVirtDataBase(FILE *file, _virtdbfile *db) {
    if (db == nullptr)
        return 0;
    CloseVirtDataBase(db);
    if (file == nullptr)
        return 0;
    db->File = file;
    db->Table = new CTabFile(file);
    return 1;
}

void CloseVirtDataBase(_virtdbfile *db) {
    if (db == nullptr)
        return;
    // The table is deleted before the file it was built over is closed. Both pointers are reset,
    // so a second close, or a close of a zeroed db, does nothing.
    delete db->Table;
    db->Table = nullptr;
    if (db->File != nullptr)
        fclose(db->File);
    db->File = nullptr;
}

namespace {

// Field texts are cut at their line piece; a number never needs more.
constexpr int kFieldBuf = 2048;

// True when the table reports the column present for the row. The status it writes is discarded.
bool Text(CTabFile *t, int row, const char *tag, char *dest, size_t size) {
    int status = 0;
    return t->ReadFieldValue(row, tag, dest, static_cast<int>(size), &status) != 0;
}

// A double held to a float: beyond the float's range it becomes the infinity of its sign.
float ToFloat(double v) {
    // Out-of-range doubles are clamped here rather than converted directly: 1e39 becomes +infinity
    // and -1e39 becomes -infinity. A NaN fails both tests and stays NaN.
    if (v > FLT_MAX)
        return INFINITY;
    if (v < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(v);
}

// The leading number of the text as "%g" reads it; false when there is none.
bool ParseNumber(const char *text, float *value) {
    char *end = nullptr;
    // strtod skips leading spaces and stops at the first character it cannot use, so "12.5 V"
    // gives 12.5. Only a text with no number at its start, such as "abc", leaves end at text.
    const double v = strtod(text, &end);
    if (end == text)
        return false;
    *value = ToFloat(v);
    return true;
}

// Keeps a missing column (false, value untouched) apart from one that is present but not numeric
// (true, value 0, *parsed false).
bool Number(CTabFile *t, int row, const char *tag, float *value, bool *parsed = nullptr) {
    char buf[kFieldBuf];
    if (!Text(t, row, tag, buf, sizeof buf))
        return false;
    float v = 0.0f;
    const bool ok = ParseNumber(buf, &v);
    if (parsed != nullptr)
        *parsed = ok;
    *value = ok ? v : 0.0f;
    return true;
}

// Integers as "%ld" reads them, held to 32 bits.
bool Integer(CTabFile *t, int row, const char *tag, int32_t *value) {
    char buf[kFieldBuf];
    if (!Text(t, row, tag, buf, sizeof buf))
        return false;
    // strtol reads "abc" as 0 and clamps overflow to LONG_MAX or LONG_MIN. The second clamp then
    // bounds a 64-bit long to 32 bits, so "5000000000" stores INT32_MAX.
    const long v = strtol(buf, nullptr, 10);
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    return true;
}

bool Unsigned(CTabFile *t, int row, const char *tag, uint32_t *value) {
    char buf[kFieldBuf];
    if (!Text(t, row, tag, buf, sizeof buf))
        return false;
    // strtoul negates a leading minus, so "-1" reads as ULONG_MAX and is then clamped to
    // UINT32_MAX.
    const unsigned long v = strtoul(buf, nullptr, 10);
    *value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    return true;
}

} // namespace

// The value is written only on success, so a caller may pass null just to test that the column
// exists, or pre-set a default that survives a missing column.
int ReadVirtDBLong(CTabFile *table, int row, const char *tag, int32_t *value) {
    int32_t v = 0;
    if (table == nullptr || tag == nullptr || !Integer(table, row, tag, &v))
        return 0;
    if (value != nullptr)
        *value = v;
    return 1;
}

int ReadVirtDBFloat(CTabFile *table, int row, const char *tag, float *value) {
    float v = 0.0f;
    if (table == nullptr || tag == nullptr || !Number(table, row, tag, &v))
        return 0;
    if (value != nullptr)
        *value = v;
    return 1;
}

int VirtDBRowIsMessage(CTabFile *table, int row) {
    int32_t bits = 0;
    // A missing bitlength means the row is no message, but a non-numeric one reads as 0 and so
    // counts as one.
    return ReadVirtDBLong(table, row, "bitlength", &bits) && bits == 0 ? 1 : 0;
}

// Only the three text fields are cleared; Device and Connector keep what the caller put there. A
// null missing is pointed at a local, so every path can write the tag.
int ReadVirtDBMsgRow(CTabFile *t, int row, _msgdbparm *e, const char **missing) {
    const char *dummy = nullptr;
    if (missing == nullptr)
        missing = &dummy;
    *missing = nullptr;
    if (e == nullptr)
        return 0;
    memset(e->Description, 0, sizeof e->Description);
    memset(e->Interface, 0, sizeof e->Interface);
    memset(e->ID, 0, sizeof e->ID);
    // A null table is reported as a missing description, the first column checked.
    if (t == nullptr || !Text(t, row, "description", e->Description, sizeof e->Description)) {
        *missing = "description";
        return 0;
    }
    if (!Text(t, row, "interface", e->Interface, sizeof e->Interface)) {
        *missing = "interface";
        return 0;
    }
    // An absent id is no error; the entry keeps an empty ID.
    if (!Text(t, row, "id", e->ID, sizeof e->ID))
        e->ID[0] = '\0';
    return 1;
}

int ReadVirtDBRow(int kind, CTabFile *t, int row, _virtdbparm *e, const char **missing) {
    const char *dummy = nullptr;
    if (missing == nullptr)
        missing = &dummy;
    *missing = nullptr;
    if (e == nullptr)
        return VIRTDB_ROW_MISSING;
    // Clearing the whole entry makes every absent optional column read as zero or empty, including
    // Min, Max and InvalidDefined.
    memset(e, 0, sizeof *e);
    const bool queries = VirtKindQueries(kind), cat = VirtKindConnectorBound(kind), pcm = kind == 2;
    // Only the first missing tag is recorded. Together with the short-circuiting chain below,
    // reading stops at that column and the later ones are never read.
    auto need = [&](const char *tag, bool found) {
        if (!found && *missing == nullptr)
            *missing = tag;
        return found;
    };
    if (t == nullptr) {
        *missing = "description";
        return VIRTDB_ROW_MISSING;
    }
    // Required columns in their order; the first one missing ends the row.
    if (!need("description", Text(t, row, "description", e->Description, sizeof e->Description)) ||
        !need("interface", Text(t, row, "interface", e->Interface, sizeof e->Interface)) ||
        !need("units", Text(t, row, "units", e->Units, sizeof e->Units)) ||
        !need("dataformat", Text(t, row, "dataformat", e->DataFormat, sizeof e->DataFormat)) ||
        !need("bitlength", Integer(t, row, "bitlength", &e->BitLength)) ||
        !need("bitpos", Integer(t, row, "bitpos", &e->BitPosition)) ||
        !need("offset", Number(t, row, "offset", &e->Offset)) ||
        !need("scale", Number(t, row, "scale", &e->Scale)) ||
        (queries && !need("mask", Text(t, row, "mask", e->AcceptMask, sizeof e->AcceptMask))) ||
        (queries && !need("value", Text(t, row, "value", e->AcceptValue, sizeof e->AcceptValue))) ||
        (cat && !need("dataframesize", Unsigned(t, row, "dataframesize", &e->DataFrameSize))) ||
        (pcm && !need("framerate", Number(t, row, "framerate", &e->FrameRate))))
        return VIRTDB_ROW_MISSING;
    // A negative length is no more a length than one above 32.
    const char letter = e->DataFormat[0];
    // Only the first letter of the format is checked, so "U8" passes, and a bit length of 0 is
    // accepted. The fields already read stay filled for the caller's message. Example: format "F"
    // with bitlength 64 gives VIRTDB_ROW_UNSUPPORTED.
    if ((letter != 'U' && letter != 'S' && letter != 'F') || e->BitLength < 0 || e->BitLength > 32)
        return VIRTDB_ROW_UNSUPPORTED;

    // From here on the columns are optional: a failed read leaves the zeroed value, or the default
    // set just before it.
    Text(t, row, "id", e->ID, sizeof e->ID);
    Text(t, row, "measurand", e->Measurand, 16);
    float lo = 0.0f, hi = 0.0f;
    bool loOk = false, hiOk = false;
    // Both bounds are kept only when both columns exist, both parse and min is below max. Min 10
    // with max 5, or a max of "n/a", leaves both at 0.
    const bool loThere = Number(t, row, "min", &lo, &loOk), hiThere = Number(t, row, "max", &hi, &hiOk);
    if (loThere && hiThere && loOk && hiOk && lo < hi) {
        e->Min = lo;
        e->Max = hi;
    }
    // Cat PCM rows default to 1 and the others to 5. A present expires column replaces the default
    // even when its text is no number, which stores 0.
    e->Expires = pcm ? 1.0f : 5.0f;
    Number(t, row, "expires", &e->Expires);
    bool invalidOk = false;
    float invalid = 0.0f;
    // Unlike expires, invalid counts only when its text parses, so "none" leaves InvalidDefined at
    // 0.
    if (Number(t, row, "invalid", &invalid, &invalidOk) && invalidOk) {
        e->InvalidDefined = 1;
        e->Invalid = invalid;
    }
    if (queries) {
        Text(t, row, "request", e->Request, sizeof e->Request);
        Number(t, row, "requestwait", &e->RequestWait);
    }
    // Defaults are set before each optional read, so only a present column replaces them: AVTCal
    // 1, units "A/D Counts", a 16-bit source.
    if (pcm) {
        e->AVTCal = 1;
        Integer(t, row, "avtcal", &e->AVTCal);
        snprintf(e->SigUnits, sizeof e->SigUnits, "A/D Counts");
        Text(t, row, "sigunits", e->SigUnits, sizeof e->SigUnits);
        e->SrcBitSize = 16;
        Integer(t, row, "srcbitsize", &e->SrcBitSize);
        Integer(t, row, "manualcal", &e->ManualCal);
        // Manual calibration is on only when manualcal is present and non-zero. Then all seven
        // calibration columns are required, and the first absent one is reported the same way as
        // the required columns above.
        if (e->ManualCal != 0 &&
            (!need("caled", Integer(t, row, "caled", &e->CalDefined)) ||
             !need("calmode1", Integer(t, row, "calmode1", &e->CalMode[0])) ||
             !need("calmode2", Integer(t, row, "calmode2", &e->CalMode[1])) ||
             !need("caleng1", Number(t, row, "caleng1", &e->CalEngValue[0])) ||
             !need("caleng2", Number(t, row, "caleng2", &e->CalEngValue[1])) ||
             !need("calsig1", Number(t, row, "calsig1", &e->CalSigValue[0])) ||
             !need("calsig2", Number(t, row, "calsig2", &e->CalSigValue[1]))))
            return VIRTDB_ROW_MISSING;
    }
    return VIRTDB_ROW_OK;
}

// ldexp gives exact powers of two, so 16 gives 65535 and 32 gives 4294967295 with no integer
// overflow.
double VirtPow2Minus1(int32_t bits) { return ldexp(1.0, bits) - 1.0; }

// Leading zeros are accepted, so "xid_00042" gives 42. The limit is tested after each digit, so v
// cannot overflow; "xid_32768" or a bare "xid_" gives 0.
int ParseVirtXid(const char *id, int *number) {
    const size_t n = strlen(kVirtXidPrefix);
    if (id == nullptr || strncmp(id, kVirtXidPrefix, n) != 0 || id[n] == '\0')
        return 0;
    long v = 0;
    for (const char *p = id + n; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        v = v * 10 + (*p - '0');
        if (v > 32767)
            return 0;
    }
    if (number != nullptr)
        *number = static_cast<int>(v);
    return 1;
}

// Every ID of every channel is scanned, not only the first; null channels and null ID lists are
// skipped.
int HighestVirtXid(const TSharedGlobal *shared) {
    int high = 0;
    for (uint32_t i = 0; i < ChanCount(shared); ++i) {
        const _genchan *c = shared->ChanItems[i];
        if (c == nullptr || c->IDs == nullptr)
            continue;
        for (int32_t k = 0; k < c->NumIDs; ++k) {
            int n = 0;
            if (ParseVirtXid(c->IDs[k], &n) && n > high)
                high = n;
        }
    }
    return high;
}

// A null or invalid ID counts as taken, so NextVirtXid steps past it. Without shared only the
// earlier list is checked, and null entries in it are skipped.
int VirtIDTaken(TSharedGlobal *shared, const char *id, const char *const *earlier, int earlierCount) {
    if (id == nullptr || !ValidIDName(id, 0))
        return 1;
    if (shared != nullptr && (ChanIDExists(id, shared) || SoftIDExists(id, shared)))
        return 1;
    for (int i = 0; earlier != nullptr && i < earlierCount; ++i)
        if (earlier[i] != nullptr && strcmp(earlier[i], id) == 0)
            return 1;
    return 0;
}

int NextVirtXid(TSharedGlobal *shared, int *number, const char *const *earlier, int earlierCount,
                char id[QEM_ITEM_ID_SIZE]) {
    if (number == nullptr || id == nullptr)
        return 0;
    // The number is raised before it is tried, so *number itself is never reused, and a negative
    // start counts as 0. Example: *number 41 with xid_00042 taken gives xid_00043 and sets *number
    // to 43. From 32767 up the loop does not run.
    for (int n = *number < 0 ? 0 : *number; n < 32767;) {
        ++n;
        char name[QEM_ITEM_ID_SIZE];
        // %05d pads to five digits, so 7 becomes xid_00007.
        snprintf(name, sizeof name, "%s%05d", kVirtXidPrefix, n);
        if (VirtIDTaken(shared, name, earlier, earlierCount))
            continue;
        *number = n;
        memcpy(id, name, sizeof name);
        return 1;
    }
    return 0;
}

int VirtDBInfoText(const _genchan *c, char *text, size_t size) {
    // The text is emptied first, so a failure still leaves an empty string when there is room for
    // one.
    if (text != nullptr && size > 0)
        text[0] = '\0';
    if (c == nullptr || c->XdcrRec == nullptr || text == nullptr)
        return 0;
    const auto *r = static_cast<const _genvirtxdcr *>(c->XdcrRec);
    const int kind = VirtKindOfXdcrType(r->Gen.XdcrType);
    std::string s;
    auto line = [&s](const std::string &text) { s += text + "\r\n"; };
    // strnlen bounds each fixed-size record field, so a field that fills its array with no
    // terminator is cut at the array's end.
    auto field = [](const char *text, size_t size) { return std::string(text, strnlen(text, size)); };
    line(FormatString("Hardware Interface = %s", field(r->HardInterface, sizeof r->HardInterface).c_str()));
    line(FormatString("Data Base File = %s", field(r->DataBase, sizeof r->DataBase).c_str()));
    line(FormatString("Data Base Checksum = 0x%08lX", static_cast<unsigned long>(r->DBChecksum)));
    line("");
    if (VirtKindQueries(kind)) {
        line(FormatString("mask = %s", field(r->AcceptMask, sizeof r->AcceptMask).c_str()));
        line(FormatString("value = %s", field(r->AcceptValue, sizeof r->AcceptValue).c_str()));
    }
    line(FormatString("dataformat = %s", field(r->DataFormat, sizeof r->DataFormat).c_str()));
    line(FormatString("bitlength = %ld", static_cast<long>(r->DataBitLength)));
    line(FormatString("bitpos = %ld", static_cast<long>(r->DataBitPosition)));
    line(FormatString("offset = %g", static_cast<double>(r->SigDataOffset)));
    line(FormatString("scale = %g", static_cast<double>(r->SigDataScale)));
    line(FormatString("min = %g", static_cast<double>(r->SigDataMin)));
    line(FormatString("max = %g", static_cast<double>(r->SigDataMax)));
    if (VirtKindQueries(kind))
        line(FormatString("request = %s", field(r->Request, sizeof r->Request).c_str()));
    if (kind == 2) {
        line(FormatString("avt name = %s", field(r->PCMAVTName, sizeof r->PCMAVTName).c_str()));
        line(FormatString("avt cal defined = %s", r->PCMAVTCal ? "true" : "false"));
        line(FormatString("man cal defined = %s", r->ManualCal ? "true" : "false"));
        line(FormatString("sig units = %s", field(r->Gen.SigUnits, sizeof r->Gen.SigUnits).c_str()));
        line(FormatString("bit size = %ld", static_cast<long>(r->SrcDataBitLength)));
        line(FormatString("sig min = %g", 0.0));
        // A Cat PCM signal runs from 0 to the largest value of its source bits; for example, 16
        // bits give 65535.
        line(FormatString("sig max = %g", VirtPow2Minus1(r->SrcDataBitLength)));
    }
    // The terminator needs one more byte, so a 100-character text fits only when size is at least
    // 101. Nothing is copied when it does not fit.
    if (s.size() >= size)
        return 0;
    memcpy(text, s.c_str(), s.size() + 1);
    return 1;
}
