// fuzz-libs: qemmschn_objs kivmstack qemmsutl -rdynamic
// Arbitrary bytes as a parameter data base file: the table over it, every row read as each
// of the six kinds and as a Cat ECM message row, a channel of the kind made from every row
// that reads, and that channel's parameter text. It ends, the table never counts more rows than the file has
// lines, the texts stay inside their fields, and the number conversions stay defined.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "scratch_file.h"

#include "genvirt.h"
#include "virtdb.h"

namespace {

const std::string &scratch() { return fuzzscratch::path("virtdb_fuzz"); }

struct Kind {
    const char *prefix;
    int32_t (*init)(_genchan *);
};
const Kind kKinds[] = {{"XDMS_VBUS", XDMS_VBUSInit},     {"XDMS_CATPCM", XDMS_CATPCMInit},
                       {"XDMS_CATECM", XDMS_CATECMInit}, {"XDMS_MPBSER", XDMS_MPBSERInit},
                       {"XDMS_DIOGPS", XDMS_DIOGPSInit}, {"XDMS_DIOVBB", XDMS_DIOVBBInit}};

// Rows looked at per kind: enough for every shape of row, few enough to stay quick.
constexpr int kRows = 48;

bool Terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

void MakeChannel(const Kind &k, TSharedGlobal &g, _virtdbparm &e) {
    char prefix[16] = {};
    snprintf(prefix, sizeof prefix, "%s", k.prefix);
    char section[] = "ChanItem_1";
    _genchan c{};
    c.Prefix = prefix;
    c.Shared = &g;
    c.Section = section;
    if (k.init(&c) != 1) abort();
    GenVirtXdcrFromDBParm(&e, &c);
    char text[2048];
    if (!VirtDBInfoText(&c, text, sizeof text)) abort();
    if (strlen(text) >= sizeof text) abort();
    GenVirtXdcrDestroy(&c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = scratch();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    size_t lines = size > 0 && data[size - 1] != '\n' ? 1 : 0;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';

    static TSharedGlobal g{};
    _virtdbfile db{};
    if (!AdoptVirtDataBase(fopen(path.c_str(), "rb"), &db)) abort();
    const int count = db.Table->EntryCount();
    // A line longer than a read piece counts as several; never more than one per byte.
    if (count < 0 || static_cast<size_t>(count) > size) abort();
    if (size < 2048 && count > 0 && static_cast<size_t>(count) + 1 > lines) abort();
    for (int kind = 1; kind <= 6; ++kind) {
        for (int row = 0; row < count && row < kRows; ++row) {
            _virtdbparm e;
            const char *missing = nullptr;
            const int r = ReadVirtDBRow(kind, db.Table, row, &e, &missing);
            if ((r == VIRTDB_ROW_MISSING) != (missing != nullptr)) abort();
            if (!Terminated(e.Description, sizeof e.Description) || !Terminated(e.ID, sizeof e.ID) ||
                !Terminated(e.Interface, sizeof e.Interface) || !Terminated(e.DataFormat, sizeof e.DataFormat) ||
                !Terminated(e.Measurand, sizeof e.Measurand) || !Terminated(e.SigUnits, sizeof e.SigUnits))
                abort();
            if (r != VIRTDB_ROW_OK)
                continue;
            if (e.BitLength < 0 || e.BitLength > 32) abort();
            int32_t bits = 0;
            ReadVirtDBLong(db.Table, row, "srcbitsize", &bits);
            VirtPow2Minus1(bits);
            MakeChannel(kKinds[kind - 1], g, e);
        }
    }
    for (int row = 0; row < count && row < kRows; ++row) {
        // Device and connector belong to the connection ID: the row leaves them alone.
        _msgdbparm m;
        memset(&m, 'x', sizeof m);
        m.Device[sizeof m.Device - 1] = '\0';
        m.Connector[sizeof m.Connector - 1] = '\0';
        const char *missing = nullptr;
        const int r = ReadVirtDBMsgRow(db.Table, row, &m, &missing);
        if ((r == 0) != (missing != nullptr)) abort();
        if (!Terminated(m.Description, sizeof m.Description) || !Terminated(m.Interface, sizeof m.Interface) ||
            !Terminated(m.ID, sizeof m.ID))
            abort();
        if (strlen(m.Device) != sizeof m.Device - 1 || strlen(m.Connector) != sizeof m.Connector - 1) abort();
        const int message = VirtDBRowIsMessage(db.Table, row);
        if (message != 0 && message != 1) abort();
    }
    CloseVirtDataBase(&db);
    return 0;
}
