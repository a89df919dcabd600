// The parameter data bases of the virtual channel kinds: opening one, reading a row into
// the record a channel is made from, the IDs given to rows whose own cannot be used, and
// the text that shows a channel's data base parameters.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "genvirt.h"
#include "qemtabfile.h"

// Kinds are the group add numbers: 1 vehicle bus, 2 Cat PCM, 3 Cat ECM, 4 processor
// board serial, 5 DIO GPS, 6 DIO vehicle bus.
QEM_CAPI int VirtKindOfXdcrType(int xdcrType);
QEM_CAPI int VirtXdcrTypeOfKind(int kind);
// The kinds that ask the bus for their values (request columns, active query).
QEM_CAPI int VirtKindQueries(int kind);
// Cat PCM and Cat ECM: a row always sits on the connector numbered after it.
QEM_CAPI int VirtKindConnectorBound(int kind);

// An open data base: the file, read in binary, and its table over it.
typedef struct _virtdbfile {
    FILE *File;
    CTabFile *Table;
    char Relative[512]; // the file from the data base directory on, for messages
} _virtdbfile;

// Opens data base `name` of interface `iface` of the kind: 1 and the table; 0 when the
// name is refused or the file does not open, Relative then naming what was looked for.
QEM_CAPI int OpenVirtDataBase(int kind, const TSharedGlobal *shared, const char *iface, const char *name,
                              _virtdbfile *db);
// Takes over a file already open (a test's or a fuzz target's bytes).
QEM_CAPI int AdoptVirtDataBase(FILE *file, _virtdbfile *db);
QEM_CAPI void CloseVirtDataBase(_virtdbfile *db);

// Results of reading a row.
enum {
    VIRTDB_ROW_OK = 0,
    VIRTDB_ROW_MISSING = 1,      // a required column is missing; its tag in *missing
    VIRTDB_ROW_UNSUPPORTED = 2,  // data format or bit length not supported
};

// Clears the entry and fills it from the row: the kind's required columns in order, the
// data type check, the optional columns and, for a Cat PCM row with manual calibration,
// its calibration columns. The description is read first, so it is there for a message
// whatever the result.
QEM_CAPI int ReadVirtDBRow(int kind, CTabFile *table, int row, _virtdbparm *entry, const char **missing);

// One chosen message row of a Cat ECM data base, as its group add makes a channel from
// it: device and connector come from the connection ID offered for the row.
typedef struct _msgdbparm {
    char Interface[16];
    char Device[256];
    char Connector[13];
    char ID[13];
    char Description[64];
} _msgdbparm;

// 1 when the row is a message entry: its bit length is there and 0.
QEM_CAPI int VirtDBRowIsMessage(CTabFile *table, int row);
// Fills description, interface and ID of the entry from a message row (the ID is empty
// when the row has none), leaving device and connector alone: 1, or 0 with the tag of
// the first missing column in *missing.
QEM_CAPI int ReadVirtDBMsgRow(CTabFile *table, int row, _msgdbparm *entry, const char **missing);

// One column of a row read as an integer ("%ld", held to 32 bits) or a number ("%g",
// held to a float). 1 when the column is there (a text that is no number reads as 0);
// 0 when it is missing.
QEM_CAPI int ReadVirtDBLong(CTabFile *table, int row, const char *tag, int32_t *value);
QEM_CAPI int ReadVirtDBFloat(CTabFile *table, int row, const char *tag, float *value);

// 2 to the power of the bits, less 1, in floating point: any stored length has a value.
QEM_CAPI double VirtPow2Minus1(int32_t bits);

// "xid_" followed by digits only, at most 32767: 1 and the number.
QEM_CAPI int ParseVirtXid(const char *id, int *number);
// The highest such number among the setup's channel IDs; 0 when there is none.
QEM_CAPI int HighestVirtXid(const TSharedGlobal *shared);
// An ID a new channel cannot keep: not a valid ID, a channel's or computed channel's ID
// of the setup, or one of the IDs of the earlier new channels.
QEM_CAPI int VirtIDTaken(TSharedGlobal *shared, const char *id, const char *const *earlier, int earlierCount);
// The next generated ID ("xid_" and five digits) after *number that is not taken;
// *number follows it. 0, and nothing written, once the numbers up to 32767 are used:
// they never wrap.
QEM_CAPI int NextVirtXid(TSharedGlobal *shared, int *number, const char *const *earlier, int earlierCount,
                         char id[QEM_ITEM_ID_SIZE]);

// The data base parameters of a virtual channel, one line each, lines ending in CR LF;
// 0 when the text does not fit.
QEM_CAPI int VirtDBInfoText(const _genchan *channel, char *text, size_t size);

// The prefix of generated IDs.
constexpr const char *kVirtXidPrefix = "xid_";

// An open data base for as long as the object lives.
class VirtDataBase {
public:
    VirtDataBase() = default;
    ~VirtDataBase() { CloseVirtDataBase(&db_); }
    VirtDataBase(const VirtDataBase &) = delete;
    VirtDataBase &operator=(const VirtDataBase &) = delete;
    bool Open(int kind, const TSharedGlobal *shared, const char *iface, const char *name) {
        return OpenVirtDataBase(kind, shared, iface, name, &db_) != 0;
    }
    void Close() { CloseVirtDataBase(&db_); }
    CTabFile *Table() const { return db_.Table; }
    int Count() const { return db_.Table != nullptr ? db_.Table->EntryCount() : 0; }
    const char *Relative() const { return db_.Relative; }

private:
    _virtdbfile db_{};
};
