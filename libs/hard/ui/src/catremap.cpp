// A Cat PCM channel sits on the connector numbered after its data base row, and takes its
// bit position and frame from that row: when the module's data base changes, channels
// made from another one are moved onto the new rows that describe the same parameter, or
// go.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "format.h"
#include "hardui.h"
#include "kivboards.h"
#include "qem_xdcrrecs.h"
#include "qempcfile.h"
#include "virtdb.h"
#include "virtif.h"

namespace {

// The data base kind passed to opening and naming the data base file.
constexpr int kCatPcmKind = 2;
// The transducer type passed to VirtualConnIDParse.
constexpr int kCatPcmXdcrType = 108;
// Size of the connector table; rows at or above it can never receive a moved channel.
constexpr int kConnectors = 254;

// One per channel of this module. position is its index in the whole setup channel list, and
// foreign means its record names another data base or checksum. verdict starts at 3 when foreign,
// else 1.
struct Collected {
    _genchan *chan;
    _genvirtxdcr *rec;
    long position;
    int32_t connector;
    bool foreign;
    int verdict; // 1 unchanged, 2 moved onto `row`, 3 to delete
    int row;
};

// Corrupt or NotMergeable stops the scan and leads to a message with nothing changed.
enum class Scan { Ok, Corrupt, NotMergeable };

// Success is judged only from the nonzero return; the status is not looked at.
bool field(CTabFile *t, int row, const char *tag, char *dest, int size) {
    int status = 0;
    return t->ReadFieldValue(row, tag, dest, size, &status) != 0;
}

} // namespace

int RemapCatPCMChannels(CWnd *owner, _genhard *item, const _hardinterface *iface, int32_t *remapped,
                        int32_t *deleted, long **positions) {
    // Outputs are zeroed first, so every return leaves them defined.
    if (remapped != nullptr)
        *remapped = 0;
    if (deleted != nullptr)
        *deleted = 0;
    if (positions != nullptr)
        *positions = nullptr;
    TSharedGlobal *g = item != nullptr ? item->Shared : nullptr;
    // Without shared data, a channel list or a first data base with its checksum, nothing is done
    // and 1 is returned.
    if (g == nullptr || g->ChanList == nullptr || iface == nullptr || iface->NumDBs < 1 || iface->DBs == nullptr ||
        iface->Checksums == nullptr)
        return 1;
    const char *dbName = iface->DBs->text;
    const uint32_t checksum = iface->Checksums[0];

    std::vector<Collected> chans;
    long position = 0;
    // position counts every channel, including skipped ones, so it indexes the full list.
    for (_genchan *c = g->ChanList; c != nullptr; c = c->Next, ++position) {
        // Only channels with this prefix, a record and this item's node, on this item's board, are
        // collected.
        if (c->Prefix == nullptr || strcmp(c->Prefix, "XDMS_CATPCM") != 0 || c->XdcrRec == nullptr ||
            strcmp(c->NodeName, item->NodeName) != 0)
            continue;
        char board[QEM_ITEM_ID_SIZE + 8] = "";
        int32_t connector = -1;
        if (!VirtualConnIDParse(kCatPcmXdcrType, c->ConnID, board, &connector) || strcmp(board, item->BoardID) != 0)
            continue;
        auto *rec = static_cast<_genvirtxdcr *>(c->XdcrRec);
        const bool foreign = rec->DBChecksum != checksum || strcmp(rec->DataBase, dbName) != 0;
        chans.push_back({c, rec, position, connector, foreign, foreign ? 3 : 1, -1});
    }
    bool anyForeign = false;
    for (const Collected &c : chans)
        anyForeign = anyForeign || c.foreign;
    // With no foreign channel nothing is asked and no data base is opened.
    if (!anyForeign)
        return 1;

    VirtDataBase db;
    // An open failure reports the full path when one can be built, else the data base's relative
    // name, and returns 0.
    if (!db.Open(kCatPcmKind, g, iface->Name, dbName)) {
        char path[QEM_PATH_LEN + 128];
        if (!VirtDataBaseFile(kCatPcmKind, g, iface->Name, dbName, path, sizeof path, nullptr, 0))
            snprintf(path, sizeof path, "%s", db.Relative());
        PCFilOpenErrMsg(path);
        return 0;
    }
    CTabFile *t = db.Table();
    const int rows = db.Count();

    // A row's connector can hold one channel: those that keep theirs hold them first,
    // then each moved channel the one it moves to.
    std::vector<bool> taken(kConnectors, false);
    // Kept channels reserve their connectors first, so no foreign channel can move onto one.
    for (const Collected &c : chans)
        if (!c.foreign && c.connector >= 0 && c.connector < kConnectors)
            taken[c.connector] = true;

    // Each row is read once, when a channel's scan first reaches it: the scans visit the
    // rows in the same order, so the first fault found is the one a fresh scan would find.
    struct RowFields {
        Scan read = Scan::Ok;
        char description[64], hardIf[16], format[32], sigUnits[16];
        int32_t srcBits = 0;
    };
    std::vector<RowFields> cache;
    int32_t frameSize = 0;
    float frameRate = 0.0f;
    // Reads rows in order up to r and caches them, so later channels reuse them. Row 0 also reads
    // the frame size and rate. A missing description or interface marks a row Corrupt; a missing
    // format, source bits or signal units marks it NotMergeable.
    auto rowAt = [&](int r) -> const RowFields & {
        while (static_cast<int>(cache.size()) <= r) {
            const int at = static_cast<int>(cache.size());
            RowFields &f = cache.emplace_back();
            if (at == 0 && (!ReadVirtDBLong(t, 0, "dataframesize", &frameSize) ||
                            !ReadVirtDBFloat(t, 0, "framerate", &frameRate)))
                f.read = Scan::Corrupt;
            else if (!field(t, at, "description", f.description, sizeof f.description) ||
                     !field(t, at, "interface", f.hardIf, sizeof f.hardIf))
                f.read = Scan::Corrupt;
            else if (!field(t, at, "dataformat", f.format, sizeof f.format) ||
                     !ReadVirtDBLong(t, at, "srcbitsize", &f.srcBits) ||
                     !field(t, at, "sigunits", f.sigUnits, sizeof f.sigUnits))
                f.read = Scan::NotMergeable;
        }
        return cache[static_cast<size_t>(r)];
    };
    Scan scan = Scan::Ok;
    for (Collected &c : chans) {
        if (!c.foreign)
            continue;
        // A record whose name is "?" cannot be matched, and it stops the whole merge.
        if (strcmp(c.rec->PCMAVTName, "?") == 0) {
            scan = Scan::NotMergeable;
            break;
        }
        // The first free matching row wins. Channels go in list order, so of two identical
        // channels the earlier takes the lower row and the later takes the next match or is
        // deleted.
        for (int r = 0; r < rows; ++r) {
            const RowFields &f = rowAt(r);
            if (f.read != Scan::Ok) {
                scan = f.read;
                break;
            }
            // All five fields must match exactly.
            const bool same = strcmp(c.rec->HardInterface, f.hardIf) == 0 &&
                              strcmp(c.rec->PCMAVTName, f.description) == 0 && c.rec->SrcDataBitLength == f.srcBits &&
                              strcmp(c.rec->DataFormat, f.format) == 0 && strcmp(c.rec->Gen.SigUnits, f.sigUnits) == 0;
            // Two channels on one connector would both read the same frame words.
            if (same && r < kConnectors && !taken[r]) {
                taken[r] = true;
                c.verdict = 2;
                c.row = r;
                break;
            }
        }
        if (scan != Scan::Ok)
            break;
    }

    // After either fault nothing has changed, 1 is returned and the outputs stay zero.
    if (scan == Scan::Corrupt) {
        HrdMessage(owner,
                   FormatString("An unexpected error occurred in reading the data base file <%s>. It appears to be corrupt!",
                                dbName),
                   kHrdCaption, MB_OK | MB_ICONERROR);
        return 1;
    }
    if (scan == Scan::NotMergeable) {
        HrdMessage(owner,
                   FormatString("There are Cat PCM channels defined that did not originate from the selected data base "
                                "file <%s>. However, either the Qem setup file was created, or the original data base "
                                "file or the selected data base file was imported, prior to the Qem V3.6.4 release. None "
                                "of the existing channel information can be merged.",
                                dbName));
        return 1;
    }

    long moved = 0, gone = 0;
    for (const Collected &c : chans) {
        moved += c.verdict == 2;
        gone += c.verdict == 3;
    }
    const std::string ask = FormatString(
        "There are %ld Cat PCM channels defined that did not originate from the selected data base file <%s>.\n\n%ld of "
        "these can be merged.\n%ld of these need to be deleted.\n\nDo you want Qem to update the channels list now?",
        moved + gone, dbName, moved, gone);
    // Answering No leaves every channel and output untouched.
    if (HrdMessage(owner, ask, kHrdCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 1;

    long *drop = nullptr;
    if (gone > 0) {
        drop = static_cast<long *>(malloc(static_cast<size_t>(gone) * sizeof(long)));
        // If the position array cannot be allocated, nothing is changed.
        if (drop == nullptr)
            return 1;
    }
    // The frame size is clamped to the 16-bit field's range.
    const int16_t frameWords = frameSize > INT16_MAX ? INT16_MAX : frameSize < INT16_MIN ? INT16_MIN
                                                                                          : static_cast<int16_t>(frameSize);
    long n = 0;
    for (const Collected &c : chans) {
        // Positions come out in list order, because chans was built in that order.
        if (c.verdict == 3)
            drop[n++] = c.position;
        if (c.verdict != 2)
            continue;
        c.rec->DBChecksum = checksum;
        snprintf(c.rec->DataBase, sizeof c.rec->DataBase, "%s", dbName);
        c.rec->DataFrameRate = frameRate;
        c.rec->DataFrameSize = frameWords;
        // Row 3, for example, gives bit 96, matching the 48 plus 16 per row used when the data
        // base is written. The connector id is rebuilt from the row.
        c.rec->DataBitPosition = c.row * 16 + 48;
        FormVirtualConnID(item->BoardID, c.row, c.chan->ConnID);
    }
    if (remapped != nullptr)
        *remapped = static_cast<int32_t>(moved);
    if (deleted != nullptr)
        *deleted = static_cast<int32_t>(gone);
    // The caller takes ownership of the array. Otherwise it is freed here, and it is null when
    // nothing is deleted.
    if (positions != nullptr)
        *positions = drop;
    else
        free(drop);
    return 1;
}
