// fuzz-libs: qemmschn_objs kivmstack qemmsutl -rdynamic
// The bridge, counter, low-level, bit-wise, smart-module, thermocouple, simulated, virtual
// parameter, all three bus message, universal digital and high-level types on an arbitrary setup
// section: Load (checking or not),
// then Save, FilList, BatchKIV and the board image of whatever Load left, a copy and both
// Destroys; the virtual types under an arbitrary "QEMVersion" of the setup; and arbitrary
// name/value pairs as a smart module's user data. The sanitizers see every overrun, leak
// and double free.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "chan.h"
#include "genvirt.h"
#include "items_fuzz.h"
#include "qem_hardmods.h"
#include "qemlabels.h"
#include "xdcrtypes.h"

namespace {

// The entry points of one channel type, bound by OPS. It also holds the byte size of the zeroed
// board image buffer and the selector that OneType passes to whichever image call the type has.
struct Ops {
    const char *prefix;
    const char *conn;
    int32_t (*init)(_genchan *);
    int32_t (*copy)(_genchan *, _genchan *, int32_t);
    int32_t (*destroy)(_genchan *);
    int32_t (*load)(_genchan *, TQEMReadProfileState *, int32_t);
    int32_t (*save)(_genchan *, TQEMWriteProfileState *);
    int32_t (*filList)(_genchan *, FILE *);
    int32_t (*batchKIV)(_genchan *);
    int32_t (*setUnAvail)(_genchan *);
    int32_t (*chkLoadX)(_genchan *);
    int32_t (*analog)(_genchan *, int32_t, int32_t, void *);
    int32_t (*digital)(_genchan *, int32_t, void *);
    // Byte count of the image buffer. It is 0 for the simulated types, whose analog and digital
    // calls are both null, so no image call is made for them.
    size_t image;
    int32_t selector;
};

// Token pasting turns prefix P into its entry names, so XDMS_BRIDGE yields XDMS_BRIDGEInit,
// XDMS_BRIDGECopy and so on, and #P gives the prefix text. The order of the values must follow the
// order of the fields in Ops.
#define OPS(P, conn, analog, digital, image, selector)                                                                \
    Ops {                                                                                                              \
        #P, conn, P##Init, P##Copy, P##Destroy, P##Load, P##Save, P##FilList, P##BatchKIV, P##SetUnAvail,             \
            P##ChkLoadX, analog, digital, image, selector                                                              \
    }

// The position in this table is the selector value from byte 0, so reordering or inserting rows
// changes which type every existing seed reaches.
const Ops kTypes[] = {
    OPS(XDMS_BRIDGE, "B1.c03", XDMS_BRIDGEXdcrFile, nullptr, 7368, 2),
    OPS(XDMS_DIGPC, "M1.c02", nullptr, XDMS_DIGPCXdcrFile, 1024, 8),
    OPS(XDMS_DIOPC, "D1.bpc3", nullptr, XDMS_DIOPCXdcrFile, 2508, 16),
    OPS(XDMS_LOLEV, "L1.c02", XDMS_LOLEVXdcrFile, nullptr, 1384, 5),
    OPS(XDMS_DIGBWI, "M1.bwi", nullptr, XDMS_DIGBWIXdcrFile, 1024, 2),
    OPS(XDMS_DIOBWI, "D1.cbwi", nullptr, XDMS_DIOBWIXdcrFile, 2508, 2),
    OPS(XDMS_HLSS, "H1.c16", XDMS_HLSSXdcrFile, nullptr, 7560, 15),
    OPS(XDMS_ISOTC, "I1.t03", XDMS_ISOTCXdcrFile, nullptr, 1032, 2),
    OPS(XDMS_STDTC, "S1.b03", XDMS_STDTCXdcrFile, nullptr, 4104, 18),
    OPS(XDSIMMSG, "n/a", nullptr, nullptr, 0, 0),
    OPS(XDSIMFG, "n/a", nullptr, nullptr, 0, 0),
    OPS(XDSIMFIL, "n/a", nullptr, nullptr, 0, 0),
};
// 12 entries here, then 8 virtual, 2 level and 1 late virtual, which gives selectors 0 to 22.
// Selectors 23 to 31 fall through to the smart module user-data branch.
constexpr int kTypeCount = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);
// Chosen after the virtual types, so that the seeds of those keep their types.
const Ops kLevelTypes[] = {
    OPS(XDMS_UDBIN, "U1.pc03B", nullptr, XDMS_UDBINXdcrFile, 11552, 1 << 5),
    OPS(XDMS_HILEV, "HL1.c04", XDMS_HILEVXdcrFile, nullptr, 1992, 3),
};
constexpr int kLevelTypeCount = static_cast<int>(sizeof kLevelTypes / sizeof kLevelTypes[0]);

// Boards of every kind the types look for, with free connectors.
struct Rack {
    // One board per prefix and ID below; every per-board array is sized by this.
    static constexpr int kBoards = 7;
    // 80 entries of 1 for each board. The board's Avail points into the vector's storage, so the
    // vector must never resize after the constructor runs.
    std::vector<int32_t> avail[kBoards];
    _diomod dio{};
    _hlssmod hlss{};
    _smartmod smart{};
    _genhard hard[kBoards]{};
    // Pointers into hard. The constructor installs them as g's board list, so g refers into this
    // Rack for as long as the Rack is in use.
    _genhard *items[kBoards]{};
    char prefixes[kBoards][16] = {"MS_BRIDGE", "MS_MPB", "MS_DIO", "MS_LOLEV", "MS_HLSS", "MS_UDB", "MS_HILEV"};
    const char *ids[kBoards] = {"B1", "M1", "D1", "L1", "H1", "U1", "HL1"};
    // Only hard[2] (D1) gets a module record, the DIO banks each with InputMask 0x0FFF. Only
    // hard[4] (H1) gets one too: an HLSS record with a smart module at index 15. The other boards
    // have no ModRec.
    explicit Rack(TSharedGlobal *g) {
        for (int i = 0; i < kBoards; ++i) {
            avail[i].assign(80, 1);
            _genhard &h = hard[i];
            h.Prefix = prefixes[i];
            snprintf(h.BoardID, sizeof h.BoardID, "%s", ids[i]);
            snprintf(h.NodeName, sizeof h.NodeName, "Node1");
            h.Avail = avail[i].data();
            h.Shared = g;
            items[i] = &h;
        }
        for (auto &b : dio.Bank)
            b.InputMask = 0x0FFF;
        hard[2].ModRec = &dio;
        snprintf(smart.SerialNum, sizeof smart.SerialNum, "FB-D-350-1");
        hlss.SmartType[15] = 1;
        hlss.Smart[15] = &smart;
        hard[4].ModRec = &hlss;
        g->HardItems = items;
        g->NumHard = kBoards;
    }
};

// Runs one type through its whole life in a fixed order. That order is Init, Load from the section
// file, Save, FilList, BatchKIV, SetUnAvail, ChkLoadX, the board image, Copy and Destroy of a
// copy, and Destroy of the channel.
void OneType(const Ops &t, TSharedGlobal &g, int check, const itemfuzz::SectionFile &file, FILE *sink) {
    char prefix[16] = {};
    snprintf(prefix, sizeof prefix, "%s", t.prefix);
    char section[] = "ChanItem_1";
    // calloc leaves every pointer the type does not set as null before Init and Destroy see it.
    auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
    if (c == nullptr)
        return;
    c->Prefix = prefix;
    c->Shared = &g;
    c->Section = section;
    // Init's result is ignored, so every later call also runs on a channel whose Init reported
    // failure.
    t.init(c);
    c->NumIDs = 1;
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
    snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "F1");
    snprintf(c->NodeName, sizeof c->NodeName, "Node1");
    snprintf(c->ConnID, sizeof c->ConnID, "%s", t.conn);
    c->SampleRate = 100;
    c->FSMax = 10;
    // While it runs, the channel is the shared channel list. The list is cleared again before
    // Destroy, so g never points at freed memory.
    g.ChanList = c;
    TQEMReadProfileState *read = nullptr;
    // A failed read (more sections than room) still hands back its state to destroy.
    if (CreateQEMReadProfiler(0, file.path(), 4, &read) && read != nullptr)
        t.load(c, read, check);
    DestroyQEMReadProfiler(read);
    TQEMWriteProfileState *write = nullptr;
    if (CreateQEMWriteProfiler(4, &write)) {
        t.save(c, write);
        DestroyQEMWriteProfiler(write);
    }
    t.filList(c, sink);
    // BatchKIV writes through g.BatchFile rather than a parameter, so the sink is installed only
    // around that call.
    g.BatchFile = sink;
    t.batchKIV(c);
    g.BatchFile = nullptr;
    t.setUnAvail(c);
    t.chkLoadX(c);
    // For example, the bridge gets a zeroed 7368-byte buffer and selector 2. Analog calls also get
    // 0 as their second argument.
    std::vector<uint8_t> image(t.image, 0);
    if (t.analog != nullptr)
        t.analog(c, 0, t.selector, image.data());
    else if (t.digital != nullptr)
        t.digital(c, t.selector, image.data());
    // The byte copy gives the fields that Copy does not set the values of c. Next is cleared, and
    // then the type's Copy runs with 2 as its third argument before the copy is destroyed and
    // freed.
    auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    if (copy != nullptr) {
        memcpy(copy, c, sizeof *copy);
        copy->Next = nullptr;
        t.copy(c, copy, 2);
        t.destroy(copy);
        free(copy);
    }
    g.ChanList = nullptr;
    t.destroy(c);
    free(c);
}

// The virtual parameter and bus message types: their image is the XdcrFileEx form.
struct VirtOps {
    // Like Ops, but the image call takes a fifth argument, an int32_t out value. The image size
    // and slot are named size and slot.
    const char *prefix;
    const char *conn;
    int32_t (*init)(_genchan *);
    int32_t (*copy)(_genchan *, _genchan *, int32_t);
    int32_t (*destroy)(_genchan *);
    int32_t (*load)(_genchan *, TQEMReadProfileState *, int32_t);
    int32_t (*save)(_genchan *, TQEMWriteProfileState *);
    int32_t (*filList)(_genchan *, FILE *);
    int32_t (*batchKIV)(_genchan *);
    int32_t (*setUnAvail)(_genchan *);
    int32_t (*chkLoadX)(_genchan *);
    int32_t (*image)(_genchan *, int32_t, int32_t, void *, int32_t *);
    size_t size;
    int32_t slot;
};

#define VOPS(P, conn, image, size, slot)                                                                              \
    VirtOps {                                                                                                          \
        #P, conn, P##Init, P##Copy, P##Destroy, P##Load, P##Save, P##FilList, P##BatchKIV, P##SetUnAvail,             \
            P##ChkLoadX, image, size, slot                                                                             \
    }

// Selectors 12 to 19. The two message types have no image call and size 0. For CAT PCM, slot 253
// fits within its board's 254 free entries, and slot 127 fits within the 128 entries of the other
// boards.
const VirtOps kVirtTypes[] = {
    VOPS(XDMS_VBUS, "V0.v5", XDMS_VBUSXdcrFileEx, kVirtImageSize, 127),
    VOPS(XDMS_CATPCM, "V1.v254", XDMS_CATPCMXdcrFileEx, kCatPcmImageSize, 253),
    VOPS(XDMS_CATECM, "V2.v1", XDMS_CATECMXdcrFileEx, kVirtImageSize, 0),
    VOPS(XDMS_MPBSER, "V3.v64", XDMS_MPBSERXdcrFileEx, kVirtImageSize, 63),
    VOPS(XDMS_DIOGPS, "V4.v2", XDMS_DIOGPSXdcrFileEx, kVirtImageSize, 1),
    VOPS(XDMS_DIOVBB, "V5.v128", XDMS_DIOVBBXdcrFileEx, kVirtImageSize, 127),
    VOPS(XDVBUSMSG, "V0", nullptr, 0, 0),
    VOPS(XDCATECMMSG, "V2.v3", nullptr, 0, 0),
};
constexpr int kVirtTypeCount = static_cast<int>(sizeof kVirtTypes / sizeof kVirtTypes[0]);
// Chosen after the universal digital and high-level types, so that every older seed keeps
// its type: the DIO board's vehicle bus bank as a message channel.
const VirtOps kLateVirtTypes[] = {
    VOPS(XDDIOVBMMSG, "V5", nullptr, 0, 0),
};
constexpr int kLateVirtTypeCount = static_cast<int>(sizeof kLateVirtTypes / sizeof kLateVirtTypes[0]);

// One virtual board of each kind, each with a J1708, a CAN and a CAT PCM link interface.
struct VirtRack {
    // Each board has its own three interfaces, chained through links[0] to links[2]. All three
    // share one data base name, one checksum and a query rate of 10. Only CAN (iface[1]) gets the
    // baud value as Settings, and only Link (iface[2]) gets the pcm pair.
    struct Board {
        _virtmod mod{};
        TVirtAvail avail{};
        std::vector<int32_t> free;
        _hardinterface iface[3]{};
        _ptrList links[3]{};
        _tstrList db{};
        uint32_t sum = 0x177451;
        float baud = 500000.0f;
        int16_t pcm[2] = {1, 0};
    };
    Board boards[6];
    _genhard hard[6]{};
    _genhard *items[6]{};
    char prefixes[6][16] = {"MS_VBUS", "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"};
    char dbName[16] = "j1708.txt";
    explicit VirtRack(TSharedGlobal *g) {
        for (int i = 0; i < 6; ++i) {
            Board &b = boards[i];
            // 254 entries of 1. The count handed to avail is 254 for board 1 (CAT PCM) and 128 for
            // the others, so no slot runs past the vector.
            b.free.assign(254, 1);
            b.avail = {i == 1 ? 254 : 128, b.free.data(), 1};
            b.db.text = dbName;
            const char *names[3] = {"J1708", "CAN", "Link"};
            for (int k = 0; k < 3; ++k) {
                snprintf(b.iface[k].Name, sizeof b.iface[k].Name, "%s", names[k]);
                b.iface[k].NumDBs = 1;
                b.iface[k].DBs = &b.db;
                b.iface[k].Checksums = &b.sum;
                b.iface[k].QueryRate = 10.0f;
                // Only the J1708 interface is marked passive.
                b.iface[k].Passive = k == 0;
                b.links[k].data = &b.iface[k];
                b.links[k].next = k < 2 ? &b.links[k + 1] : nullptr;
            }
            b.iface[1].Settings = &b.baud;
            b.iface[2].Settings = b.pcm;
            b.mod.NumInterfaces = 3;
            b.mod.Interfaces = &b.links[0];
            _genhard &h = hard[i];
            h.Prefix = prefixes[i];
            snprintf(h.BoardID, sizeof h.BoardID, "V%d", i);
            snprintf(h.NodeName, sizeof h.NodeName, "Node1");
            h.ModRec = &b.mod;
            // Avail is declared int32_t*, but here it points at the board's TVirtAvail.
            h.Avail = reinterpret_cast<int32_t *>(&b.avail);
            h.Shared = g;
            items[i] = &h;
        }
        // This replaces the list installed by Rack. Once a VirtRack exists, g lists only these six
        // virtual boards, while the Rack's boards stay alive but unlisted.
        g->HardItems = items;
        g->NumHard = 6;
    }
};

// The same sequence as OneType, except that the channel is never put in g.ChanList. The image is
// made through the XdcrFileEx form, and only when the type has one.
void OneVirtType(const VirtOps &t, TSharedGlobal &g, int check, const itemfuzz::SectionFile &file, FILE *sink) {
    char prefix[16] = {};
    snprintf(prefix, sizeof prefix, "%s", t.prefix);
    char section[] = "ChanItem_1";
    auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
    if (c == nullptr)
        return;
    c->Prefix = prefix;
    c->Shared = &g;
    c->Section = section;
    t.init(c);
    c->NumIDs = 1;
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
    snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "F1");
    snprintf(c->NodeName, sizeof c->NodeName, "Node1");
    snprintf(c->ConnID, sizeof c->ConnID, "%s", t.conn);
    c->SampleRate = 100;
    c->FSMax = 10;
    TQEMReadProfileState *read = nullptr;
    if (CreateQEMReadProfiler(0, file.path(), 4, &read) && read != nullptr)
        t.load(c, read, check);
    DestroyQEMReadProfiler(read);
    TQEMWriteProfileState *write = nullptr;
    if (CreateQEMWriteProfiler(4, &write)) {
        t.save(c, write);
        DestroyQEMWriteProfiler(write);
    }
    t.filList(c, sink);
    g.BatchFile = sink;
    t.batchKIV(c);
    g.BatchFile = nullptr;
    t.setUnAvail(c);
    t.chkLoadX(c);
    if (t.image != nullptr) {
        std::vector<uint8_t> image(t.size, 0);
        int32_t overridden = 0;
        // The overridden value is written by the call but not checked here.
        t.image(c, 0, t.slot, image.data(), &overridden);
    }
    auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    if (copy != nullptr) {
        memcpy(copy, c, sizeof *copy);
        copy->Next = nullptr;
        t.copy(c, copy, 2);
        t.destroy(copy);
        free(copy);
    }
    t.destroy(c);
    free(c);
}

} // namespace

// Entry point: byte 0 chooses the type and the flags, and the rest is either the channel's setup
// section or, for the highest selector values, the smart module's user data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One section file for the whole process. Each branch rewrites it before the type loads from
    // it.
    static itemfuzz::SectionFile file("xdcrtypes_fuzz");
    static bool once = [] {
        SetUserNotifyProc(itemfuzz::silent);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    // A fresh zeroed global per input. Rack, and any VirtRack, point into it, and both are
    // destroyed before it at the end of this scope.
    TSharedGlobal g{};
    AssignSetupKeyStrings(&g);
    g.MasterSampleRate = (data[0] & 0x80) ? 98304.0f : 100000.0f;
    g.AutoSetCorrect = (data[0] >> 6) & 1;
    g.FileIsCurrent = 1;
    Rack rack(&g);
    FILE *sink = fopen("/dev/null", "w");
    if (sink == nullptr)
        return 0;
    // Bits 0-3 and 5 choose the type, bit 4 checking, bit 6 auto set, bit 7 the rate.
    const int which = (data[0] & 0x0F) | ((data[0] >> 1) & 0x10);
    const int check = (data[0] >> 4) & 1;
    // The virtual boards, made by the branch that needs them, live until the input is done.
    std::unique_ptr<VirtRack> virt;
    // For example, the input "4.2\nA=1" becomes "QEMVersion=4.2\n[ChanItem_1]\nA=1". Input without
    // a newline becomes the version alone, with an empty section. The whole body is written under
    // the name "Main".
    auto VirtualInput = [&](const uint8_t *in, size_t n, const itemfuzz::SectionFile &f) {
        // The first line is the setup's "QEMVersion", the rest the channel's section.
        const std::string text(reinterpret_cast<const char *>(in), n);
        const size_t nl = text.find('\n');
        const std::string version = text.substr(0, nl);
        const std::string rest = nl == std::string::npos ? std::string() : text.substr(nl + 1);
        const std::string body = "QEMVersion=" + version + "\n[ChanItem_1]\n" + rest;
        // The virtual boards are built before the write, so they exist even when the write fails.
        // They stay alive in virt until the input is done.
        virt = std::make_unique<VirtRack>(&g);
        return f.write("Main", reinterpret_cast<const uint8_t *>(body.data()), body.size());
    };
    // Each branch subtracts the counts of the tables before it. For example, which 20 gives
    // kLevelTypes[0], the universal digital type, and 22 gives the single late virtual type.
    if (which < kTypeCount) {
        if (file.write("ChanItem_1", data + 1, size - 1))
            OneType(kTypes[which], g, check, file, sink);
    } else if (which < kTypeCount + kVirtTypeCount) {
        if (VirtualInput(data + 1, size - 1, file))
            OneVirtType(kVirtTypes[which - kTypeCount], g, check, file, sink);
    } else if (which < kTypeCount + kVirtTypeCount + kLevelTypeCount) {
        if (file.write("ChanItem_1", data + 1, size - 1))
            OneType(kLevelTypes[which - kTypeCount - kVirtTypeCount], g, check, file, sink);
    } else if (which < kTypeCount + kVirtTypeCount + kLevelTypeCount + kLateVirtTypeCount) {
        if (VirtualInput(data + 1, size - 1, file))
            OneVirtType(kLateVirtTypes[which - kTypeCount - kVirtTypeCount - kLevelTypeCount], g, check, file, sink);
    } else {
        // Pairs of "name=value" lines as the module's user data.
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        // Each line is split at its first '=', so a value may itself contain '='. Lines without
        // '=' are skipped. A last line with no newline is still taken, and end + 1 then passes the
        // text's size and ends the loop.
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                KeyValueListAdd(&rack.smart.CharData, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
            at = end + 1;
        }
        // A bare zeroed channel with only Shared set, loaded by name from the H1 board's smart
        // module data.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        if (c != nullptr) {
            c->Shared = &g;
            int32_t match = 0;
            // Destroy runs only when the load reports success. The channel struct itself is freed
            // either way.
            if (LoadHlssSmartUserData("Node1:H1.c16", c, &match))
                HlssXdcrDestroy(c);
            free(c);
        }
        // The user data list belongs to this input's Rack, so it is emptied before the Rack goes
        // out of scope.
        KeyValueListDest(&rack.smart.CharData);
    }
    fclose(sink);
    return 0;
}
