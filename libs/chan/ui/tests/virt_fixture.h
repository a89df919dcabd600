// The virtual channels' dialog tests: virtual modules with their interfaces, data bases
// and free connectors, and channels of the six types as a data base row makes them.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "dlg_fixture.h"
#include "genvirt.h"
#include "qem_hardmods.h"
#include "virtdb.h"
#include "virtdlg.h"

// Builds the shared fixture for the virtual channel dialog tests. Each of the six type codes maps
// to its channel prefix, board kind and init function. virtBoard registers a module of that kind
// with its free-connector table and its interfaces. virt places a channel whose record is filled
// as a data base row would fill it, so boards must exist before the channels placed on them.
// Everything virtBoard allocates lives in fixture-owned deques and is released in TearDown, before
// the base class tears down.
QEM_CAPI int32_t XDMS_VBUSInit(_genchan *c);
QEM_CAPI int32_t XDMS_CATPCMInit(_genchan *c);
QEM_CAPI int32_t XDMS_CATECMInit(_genchan *c);
QEM_CAPI int32_t XDMS_MPBSERInit(_genchan *c);
QEM_CAPI int32_t XDMS_DIOGPSInit(_genchan *c);
QEM_CAPI int32_t XDMS_DIOVBBInit(_genchan *c);

namespace virttest {

struct VirtType {
    int code;
    const char *prefix, *board;
    int32_t (*init)(_genchan *);
};
// Each type code's channel prefix, board kind and init entry; every lookup by code goes through
// TypeOf.
inline const VirtType kVirtTypes[] = {
    {107, "XDMS_VBUS", "MS_VBUS", XDMS_VBUSInit},       {108, "XDMS_CATPCM", "MS_CATPCM", XDMS_CATPCMInit},
    {109, "XDMS_CATECM", "MS_CATECM", XDMS_CATECMInit}, {111, "XDMS_MPBSER", "MS_MPBSER", XDMS_MPBSERInit},
    {117, "XDMS_DIOGPS", "MS_DIOGPS", XDMS_DIOGPSInit}, {119, "XDMS_DIOVBB", "MS_DIOVBB", XDMS_DIOVBBInit},
};
inline const VirtType &TypeOf(int code) {
    for (const VirtType &t : kVirtTypes)
        if (t.code == code) return t;
    // An unknown code falls back to the first entry, so TypeOf(999) yields the 107 vehicle bus
    // type.
    return kVirtTypes[0];
}

class VirtTest : public dlgtest::DlgTest {
protected:
    void TearDown() override {
        for (_virtmod &m : mods) {
            // Each interface's data base list and checksum array are freed before PtrListDest,
            // because the list nodes hold the only pointers to them.
            for (_ptrList *p = m.Interfaces; p != nullptr; p = p->next) {
                auto *e = static_cast<_hardinterface *>(p->data);
                TStrListDest(&e->DBs);
                free(e->Checksums);
                free(e);
            }
            PtrListDest(&m.Interfaces);
        }
        DlgTest::TearDown();
    }
    // A virtual module of the type's board kind on "Node1" with its free connectors
    // (numbers from 1) and interfaces, each with its data bases.
    _genhard *virtBoard(int code, const char *id, std::vector<int> free,
                        std::vector<std::pair<std::string, std::vector<std::string>>> interfaces = {}) {
        const VirtType &t = TypeOf(code);
        _genhard *h = bridgeBoard(id, {}, "Node1", t.board);
        // Code 108's board gets 254 connector slots, every other type 128; free numbers count from
        // 1, so number 1 marks index 0 and each must lie in 1..n.
        const int n = code == 108 ? 254 : 128;
        frees.emplace_back(static_cast<size_t>(n), 0);
        for (int f : free) frees.back()[static_cast<size_t>(f - 1)] = 1;
        virtAvails.push_back(TVirtAvail{n, frees.back().data(), 1});
        // The board points into the deques, whose appended elements keep their addresses, so
        // earlier boards stay valid as more are added.
        h->Avail = reinterpret_cast<int32_t *>(&virtAvails.back());
        _virtmod &m = mods.emplace_back();
        // Zeroing leaves Interfaces empty and NumInterfaces at 0 before the loop adds to them.
        memset(&m, 0, sizeof m);
        m.KindCode = VirtKindOfXdcrType(code);
        for (const auto &[name, dbs] : interfaces) {
            auto *e = static_cast<_hardinterface *>(calloc(1, sizeof(_hardinterface)));
            snprintf(e->Name, sizeof e->Name, "%s", name.c_str());
            for (const std::string &db : dbs) TStrListAdd(&e->DBs, db.c_str());
            e->NumDBs = static_cast<int32_t>(dbs.size());
            // Zeroed with one slot more than the data bases, so an interface with none still gets
            // an array.
            e->Checksums = static_cast<uint32_t *>(calloc(dbs.size() + 1, sizeof(uint32_t)));
            PtrListAdd(&m.Interfaces, e);
            ++m.NumInterfaces;
        }
        h->ModRec = &m;
        return h;
    }
    // A channel of the type as a data base row of format "U" 12 bits leaves it, on a
    // connector of module `board`.
    _genchan *virt(int code, const char *id, const char *conn) {
        const VirtType &t = TypeOf(code);
        _genchan *c = placedChan(t.prefix, t.init, id, conn, t.board, 10.0f, "Pressure", "kPa");
        auto *r = static_cast<_genvirtxdcr *>(c->XdcrRec);
        snprintf(r->HardInterface, sizeof r->HardInterface, "CAN");
        snprintf(r->DataBase, sizeof r->DataBase, "engine");
        snprintf(r->DataFormat, sizeof r->DataFormat, "U");
        r->DataBitLength = 12;
        r->SigDataType = 272;
        r->SigDataMin = 0.0f;
        r->SigDataMax = 65535.0f;
        r->SigDataScale = 1.0f;
        r->Expires = 5.0f;
        r->Invalid = 65535.0f;
        r->SrcDataBitLength = 12;
        // Both calibration steps carry equal values (0 and 0, 1 and 1) with slope 1, so the
        // calibration maps each value to itself.
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1.0f, 1.0f};
        r->Gen.CalSlope = 1.0f;
        c->FSMin = 0.0f;
        c->FSMax = 100.0f;
        return c;
    }
    static _genvirtxdcr *rec(_genchan *c) { return static_cast<_genvirtxdcr *>(c->XdcrRec); }

    std::deque<std::vector<int32_t>> frees;
    std::deque<TVirtAvail> virtAvails;
    std::deque<_virtmod> mods;
};

} // namespace virttest
