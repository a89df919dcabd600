// The virtual parameter and bus message channel types reached by name through the host:
// their keys, listings, batch lines, board images, checks against the virtual boards'
// interface entries, channels made from a data base row, and the group reading of their
// calibration against the fake device.
#include "chan_fixture.h"

#include "../src/genvirt.h"

namespace {

using namespace chantest;

// The operations are called through these pointer types, so each must match the signature of the
// operation looked up with it.
typedef int32_t (*Op1)(_genchan *);
typedef int32_t (*OpLoad)(_genchan *, TQEMReadProfileState *, int32_t);
typedef int32_t (*OpSave)(_genchan *, TQEMWriteProfileState *);
typedef int32_t (*OpFil)(_genchan *, FILE *);
typedef int32_t (*OpCopy)(_genchan *, _genchan *, int32_t);
typedef int32_t (*OpImage)(_genchan *, int32_t, int32_t, void *, int32_t *);
typedef int32_t (*OpAvail)(_genchan *, int32_t *);
typedef int32_t (*OpDisplay)(_genchan *, _netnode *, long, int32_t, float, int32_t);
typedef int32_t (*OpGrpEdit)(_ptrList *);

// Little-endian read of the four bytes from at; at + 4 must not exceed b.size().
uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Reinterprets the bits of U32 as a float through memcpy.
float F32(const std::vector<uint8_t> &b, size_t at) {
    const uint32_t v = U32(b, at);
    float f = 0;
    memcpy(&f, &v, sizeof f);
    return f;
}
// Reads up to the first zero byte from at, so the bytes from at must hold a zero before the end of
// b.
std::string Str(const std::vector<uint8_t> &b, size_t at) { return reinterpret_cast<const char *>(&b[at]); }

// The six channel prefixes that take a board slot; the three message prefixes follow.
const char *const kVirtPrefixes[] = {"XDMS_VBUS", "XDMS_CATPCM", "XDMS_CATECM", "XDMS_MPBSER", "XDMS_DIOGPS",
                                     "XDMS_DIOVBB"};
const char *const kMsgPrefixes[] = {"XDVBUSMSG", "XDDIOVBMMSG", "XDCATECMMSG"};

// One interface entry of a virtual board as the hardware library makes it.
struct Iface {
    // Copied into the entry's Name.
    std::string name;
    // Data base names, added to the entry's list in order; NumDBs is their count.
    std::vector<std::string> dbs;
    // Checksums in step with dbs; copied only when present, otherwise the entry's array stays
    // null.
    std::vector<uint32_t> sums;
    // Copied into the entry's Passive.
    int passive = 0;
    // The entry's query rate, against which a channel's query rate is checked in the image tests.
    float queryRate = 0;
    int srcOverride = 0;
    uint8_t srcAddr = 0;
    // Used only for entries named CAN or PWM, stored as a single float in Settings.
    float baud = 0;            // CAN and PWM
    // Stored in Settings only when the board prefix is MS_CATPCM and the entry is neither CAN nor
    // PWM.
    int16_t pcm[2] = {0, 0};   // CAT PCM: word length type, input type
};

// Channels made by make and interface entries made by vboard are owned by the fixture and released
// in TearDown; the deques keep their elements in place as more are added, so pointers into them
// stay valid.
class Virt : public ChanTest {
protected:
    // The operation name is the prefix followed by the operation, e.g. "XDMS_VBUS" and "Init" give
    // "XDMS_VBUSInit".
    template <typename F> static F op(const std::string &prefix, const char *name) {
        return Host::function<F>((prefix + name).c_str());
    }
    // The channel starts zeroed by calloc, and Init must return 1 before the id, node and
    // connector are set, so these values replace whatever Init left there.
    _genchan *make(const char *prefix, const char *id, const char *conn) {
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        prefixes.emplace_back(prefix);
        // The prefix string lives in the deque, whose elements do not move, so this pointer stays
        // valid for the channel's life.
        c->Prefix = prefixes.back().data();
        c->Shared = g.get();
        c->Section = section;
        EXPECT_EQ(op<Op1>(prefix, "Init")(c), 1);
        c->NumIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        // Sample rate 100 and full scale 0 to 100 kPa are the defaults behind spec texts such as
        // "[Flt32] FS=0/100 kPa".
        c->SampleRate = 100;
        c->FSMax = 100;
        snprintf(c->Units, sizeof c->Units, "kPa");
        owned.push_back(c);
        return c;
    }
    // A virtual board of the kind with its interface entries and availability record.
    _genhard *vboard(const char *prefix, const char *id, std::vector<Iface> list, int channels = 128) {
        // The board's ModRec is sized for the virtual module record that holds the interface list.
        _genhard *h = board(prefix, id, "QX.01-1", sizeof(_virtmod));
        auto *m = static_cast<_virtmod *>(h->ModRec);
        for (const Iface &i : list) {
            auto *e = static_cast<_hardinterface *>(calloc(1, sizeof(_hardinterface)));
            snprintf(e->Name, sizeof e->Name, "%s", i.name.c_str());
            e->NumDBs = static_cast<int32_t>(i.dbs.size());
            for (const std::string &d : i.dbs)
                TStrListAdd(&e->DBs, d.c_str());
            // With no sums given, Checksums stays null from calloc, which the free in TearDown
            // accepts.
            if (!i.sums.empty()) {
                e->Checksums = static_cast<uint32_t *>(calloc(i.sums.size(), sizeof(uint32_t)));
                memcpy(e->Checksums, i.sums.data(), i.sums.size() * sizeof(uint32_t));
            }
            e->Passive = i.passive;
            e->QueryRate = i.queryRate;
            e->SrcAddrOverride = i.srcOverride;
            e->SrcAddr = i.srcAddr;
            // The entry's Settings depends on its name first and the board kind second; any other
            // entry keeps Settings null.
            if (i.name == "CAN" || i.name == "PWM") {
                e->Settings = malloc(sizeof(float));
                memcpy(e->Settings, &i.baud, sizeof(float));
            } else if (std::string(prefix) == "MS_CATPCM") {
                e->Settings = malloc(sizeof i.pcm);
                memcpy(e->Settings, i.pcm, sizeof i.pcm);
            }
            PtrListAdd(&m->Interfaces, e);
            ++m->NumInterfaces;
        }
        // Every connector starts free (1), as does the board's message connector; availOf reads
        // the record back through the same cast.
        auto &a = avails.emplace_back();
        a.NumChans = channels;
        // The free list has one int32 per channel; its data pointer stays valid while the vector
        // lives in the deque.
        freeLists.emplace_back(static_cast<size_t>(channels), 1);
        a.Free = freeLists.back().data();
        a.MsgFree = 1;
        h->Avail = reinterpret_cast<int32_t *>(&a);
        return h;
    }
    TVirtAvail *availOf(_genhard *h) { return reinterpret_cast<TVirtAvail *>(h->Avail); }

    // Each owned channel is destroyed by its own type's Destroy before being freed, and each
    // board's entries with their names, checksums and settings are freed before the base TearDown.
    void TearDown() override {
        for (_genchan *c : owned) {
            op<Op1>(c->Prefix, "Destroy")(c);
            free(c);
        }
        for (_genhard &h : boards) {
            auto *m = static_cast<_virtmod *>(h.ModRec);
            for (_ptrList *p = m->Interfaces; p != nullptr; p = p->next) {
                auto *e = static_cast<_hardinterface *>(p->data);
                TStrListDest(&e->DBs);
                free(e->Checksums);
                free(e->Settings);
                free(e);
            }
            PtrListDest(&m->Interfaces);
        }
        ChanTest::TearDown();
    }
    // Writes the channel through a write profiler to out.qem and returns the file's text; Save's
    // own result is not checked.
    std::string save(_genchan *c) {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        op<OpSave>(c->Prefix, "Save")(c, state);
        const std::string path = tmp + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }
    // before: sections ahead of the channel's ("[Main]" and its version).
    int load(_genchan *c, const std::string &keys, int check = 1, const std::string &before = "") {
        const std::string path = tmp + "/in.qem";
        std::ofstream(path) << before << "[ChanItem_1]\n" << keys;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        const int r = op<OpLoad>(c->Prefix, "Load")(c, state, check);
        DestroyQEMReadProfiler(state);
        return r;
    }
    std::string listing(_genchan *c) {
        MemFile f;
        op<OpFil>(c->Prefix, "FilList")(c, f.file());
        return f.text();
    }
    // The batch output goes to a memory file only for the length of the call, and BatchFile is
    // cleared again after it.
    std::string batch(_genchan *c, int *result = nullptr) {
        MemFile f;
        g->BatchFile = f.file();
        const int r = op<Op1>(c->Prefix, "BatchKIV")(c);
        if (result != nullptr)
            *result = r;
        g->BatchFile = nullptr;
        return f.text();
    }
    // Tests take a mark before a call and read only the log text written since it.
    size_t logMark() { return log.text().size(); }
    std::string logSince(size_t mark) { return log.text().substr(mark); }
    // Both casts view the same XdcrRec; rec is right for the XDMS_ prefixes and msg for the
    // message prefixes.
    static _genvirtxdcr *rec(_genchan *c) { return static_cast<_genvirtxdcr *>(c->XdcrRec); }
    static _vbusmsgxdcr *msg(_genchan *c) { return static_cast<_vbusmsgxdcr *>(c->XdcrRec); }

    // Every channel made here gets this section name, which shows up in log entries as
    // "[ChanItem_1 E1]".
    char section[16] = "ChanItem_1";
    std::deque<std::string> prefixes;
    std::vector<_genchan *> owned;
    std::deque<TVirtAvail> avails;
    std::deque<std::vector<int32_t>> freeLists;
};

// ---- the operation contract ----

TEST_F(Virt, EveryOperationOfTheMatrixResolvesByName) {
    // Twelve operations every type must export; the channel types add XdcrFileEx and the message
    // types Display and GrpEdit.
    const std::vector<std::string> common = {"Init",     "Copy",       "Destroy",  "Load",      "Save",   "FilList",
                                             "BatchKIV", "SetUnAvail", "ChkLoadX", "AvailConn", "CheckRate", "Chk4Run"};
    for (const char *p : kVirtPrefixes) {
        for (const std::string &o : common)
            EXPECT_NE(Host::find((std::string(p) + o).c_str()), nullptr) << p << o;
        EXPECT_NE(Host::find((std::string(p) + "XdcrFileEx").c_str()), nullptr) << p;
    }
    for (const char *p : kMsgPrefixes)
        for (std::string o : {"Display", "GrpEdit"})
            EXPECT_NE(Host::find((std::string(p) + o).c_str()), nullptr) << p << o;
    for (const char *p : kMsgPrefixes)
        for (const std::string &o : common)
            EXPECT_NE(Host::find((std::string(p) + o).c_str()), nullptr) << p << o;
    for (const char *name :
         {"XdcrVirtHardNameStr", "ChkInvalidValue", "XDVirtualBldSpecStr", "GenVirtXdcrCopy", "GenVirtXdcrDestroy",
          "GenVirtXdcrHardIF", "GenVirtXdcrConstruct", "GenVirtAmplConstruct", "GetVirtUserDataBases",
          "XDVBusMsgBldSpecStr", "GetGrpGenVirtCalValues", "GetGenVirtCalValueCurrentXdcrType", "GenVirtCalRun",
          "GenVirtCalCheck", "GenVirtGrpZeroAdj", "_GenGenVirtCurrentXdcrType"})
        EXPECT_NE(Host::find(name), nullptr) << name;
    // Code 107 names the vehicle bus; 110, a thermocouple code, has no virtual name and gives
    // null.
    EXPECT_NE(std::string(CHN(XdcrVirtHardNameStr)(107)).find("Vehicle Bus"), std::string::npos);
    EXPECT_EQ(CHN(XdcrVirtHardNameStr)(110), nullptr);
}

TEST_F(Virt, InitGivesEachKindItsBoardAndDefaults) {
    // A code of 0 marks a message type: its record is checked for the date "n/a" instead of a
    // transducer type code.
    const struct {
        const char *prefix, *board;
        int code, dataType, valid, message;
        float fsMax;
    } cases[] = {{"XDMS_VBUS", "MS_VBUS", 107, 32, 1, 0, 0},       {"XDMS_CATPCM", "MS_CATPCM", 108, 32, 1, 0, 0},
                 {"XDMS_CATECM", "MS_CATECM", 109, 32, 1, 0, 0},   {"XDMS_MPBSER", "MS_MPBSER", 111, 32, 1, 0, 0},
                 {"XDMS_DIOGPS", "MS_DIOGPS", 117, 32, 1, 0, 0},   {"XDMS_DIOVBB", "MS_DIOVBB", 119, 32, 1, 0, 0},
                 {"XDVBUSMSG", "MS_VBUS", 0, 264, 0, 1, 255},      {"XDDIOVBMMSG", "MS_DIOVBB", 0, 264, 0, 1, 255},
                 {"XDCATECMMSG", "MS_CATECM", 0, 264, 0, 1, 255}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.prefix);
        // A zeroed channel on the stack; Destroy must leave XdcrRec null.
        _genchan c{};
        c.Shared = g.get();
        ASSERT_EQ(op<Op1>(k.prefix, "Init")(&c), 1);
        EXPECT_STREQ(c.HardType, k.board);
        EXPECT_EQ(c.ChanDataType, k.dataType);
        EXPECT_EQ(c.HasValidFlags, k.valid);
        EXPECT_EQ(c.IsMessage, k.message);
        EXPECT_EQ(c.FSMax, k.fsMax);
        EXPECT_EQ(c.MaxIDs, 1);
        EXPECT_EQ(c.NumIDs, 0);
        if (k.code != 0)
            EXPECT_EQ(static_cast<_genxdcr *>(c.XdcrRec)->XdcrType, k.code);
        else
            EXPECT_STREQ(c.CalDate, "n/a");
        op<Op1>(k.prefix, "Destroy")(&c);
        EXPECT_EQ(c.XdcrRec, nullptr);
    }
}

// b starts as a byte copy of a, so it shares a's allocations until Copy gives it its own;
// destroying and freeing a afterwards proves b no longer depends on them, as it must still save
// the same text.
TEST_F(Virt, ACopyOutlivesItsSource) {
    for (const char *prefix : {"XDMS_CATPCM", "XDCATECMMSG"}) {
        SCOPED_TRACE(prefix);
        _genchan *a = make(prefix, "SRC", "CP1.v3");
        ASSERT_EQ(load(a, "VB_HardInterface=Link\nVB_DataBase=pcm.txt\nVB_DBChecksum=ABC\n", 0), 1);
        const std::string before = save(a);
        auto *b = static_cast<_genchan *>(malloc(sizeof(_genchan)));
        memcpy(b, a, sizeof *b);
        EXPECT_EQ(op<OpCopy>(prefix, "Copy")(a, b, 2), 1);
        // a leaves the owned list before it is destroyed here, so TearDown does not destroy it a
        // second time.
        owned.erase(std::find(owned.begin(), owned.end(), a));
        op<Op1>(prefix, "Destroy")(a);
        free(a);
        owned.push_back(b);
        EXPECT_STREQ(b->IDs[0], "SRC");
        EXPECT_EQ(save(b), before);
    }
}

// ---- keys ----

// The calibration keys of an uncalibrated channel, and of one calibrated on a date.
const char *const kSteps = "CalSlope=2\nCalIntercept=-1\nCalExpSpan=0\nCalSteps=2\n"
                           "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\n"
                           "CalEngValue_2=2\nCalSigValue_2=1\nPrerunZeroMode=Never\n";
// kCal is kSteps with a date in front; loads that start with CalDate get no second copy of the
// steps.
const std::string kCal = std::string("CalDate=01/02/26\n") + kSteps;

// For every type, a loaded record saved, reloaded and saved again must give the same text, the
// same record bytes and the same listing.
TEST_F(Virt, LoadSaveLoadSaveIsStableForEveryType) {
    const std::string body = "VB_HardInterface=CAN\nVB_DataBase=engine.txt\nVB_DBChecksum=1A2B3C\n"
                             "VB_AcceptMask=0x00FFFF00\nVB_AcceptValue=0x00F00400\nVB_Request=0x18EA00F9\n"
                             "VB_DataFormatStr=U16\nVB_DataBitLength=16\nVB_DataBitPosition=24\nVB_DataFrameSize=12\n"
                             "VB_DataFrameRate=50\nVB_SigDataType=272\nVB_SigDataOffset=-40\nVB_SigDataScale=0.125\n"
                             "VB_SigDataMin=-40\nVB_SigDataMax=8151.88\nVB_ActiveQuery=1\nVB_QueryRate=2.5\n"
                             "VB_Expires=1.5\nVB_RequestWait=0.2\nVB_Invalid=8151.88\n";
    const struct {
        const char *prefix, *conn, *keys;
    } cases[] = {
        {"XDMS_VBUS", "VB1.v005", "VB_SigUnits=rpm\n"},
        {"XDMS_CATPCM", "CP1.v200",
         "VB_PCMAVTName=Boost Pressure\nVB_RawSigUnits=Counts\nVB_SrcDataBitLength=12\nVB_PCMAVTCal=0\n"
         "VB_ManualCal=1\n"},
        {"XDMS_CATECM", "CE1.v7", "VB_SigUnits=C\n"},
        {"XDMS_MPBSER", "MS1.v1", ""},
        {"XDMS_DIOGPS", "DG1.v2", "VB_SigUnits=deg\n"},
        {"XDMS_DIOVBB", "DV1.v128", "VB_SigUnits=V\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.prefix);
        _genchan *a = make(k.prefix, "P1", k.conn);
        // Loaded without checks, so no board or limit rule can refuse the keys.
        ASSERT_EQ(load(a, std::string(kCal) + k.keys + body, 0), 1);
        const std::string first = save(a);
        _genchan *b = make(k.prefix, "P1", k.conn);
        ASSERT_EQ(load(b, first.substr(first.find('\n') + 1), 0), 1);
        EXPECT_EQ(save(b), first);
        EXPECT_EQ(memcmp(a->XdcrRec, b->XdcrRec, sizeof(_genvirtxdcr)), 0);
        EXPECT_EQ(listing(a), listing(b));
        // The obsolete key is never written back, whatever was loaded.
        EXPECT_EQ(first.find("VB_DataFormatEnum"), std::string::npos);
    }
    for (const char *prefix : kMsgPrefixes) {
        SCOPED_TRACE(prefix);
        _genchan *a = make(prefix, "M1", "VB1");
        ASSERT_EQ(load(a, "VB_HardInterface=J1939\nVB_DataBase=ecm.txt\nVB_DBChecksum=ff01\n", 0), 1);
        const std::string first = save(a);
        _genchan *b = make(prefix, "M1", "VB1");
        ASSERT_EQ(load(b, first.substr(first.find('\n') + 1), 0), 1);
        EXPECT_EQ(save(b), first);
        // Only the CAT ECM message type keeps a data base.
        EXPECT_EQ(first.find("VB_DBChecksum=FF01\n") != std::string::npos, std::string(prefix) == "XDCATECMMSG")
            << first;
    }
}

// With only two keys loaded, every other key is written with its default, e.g. VB_PCMAVTName=?,
// VB_PCMAVTCal=1 and VB_Expires=5; only the tail is compared because the general keys come first.
TEST_F(Virt, CatPcmSaveWritesItsOwnKeysInOrder) {
    _genchan *c = make("XDMS_CATPCM", "P1", "CP1.v1");
    ASSERT_EQ(load(c, "VB_HardInterface=Link\nVB_SrcDataBitLength=10\n", 0), 1);
    const std::string saved = save(c);
    const std::string expect = "VB_PCMAVTName=?\nVB_RawSigUnits=A/D Counts\nVB_SrcDataBitLength=10\nVB_PCMAVTCal=1\n"
                               "VB_ManualCal=0\nVB_HardInterface=Link\nVB_DataBase=\nVB_DBChecksum=0\nVB_AcceptMask=\n"
                               "VB_AcceptValue=\nVB_Request=\nVB_DataFormatStr=\nVB_DataBitLength=0\n"
                               "VB_DataBitPosition=0\nVB_DataFrameSize=0\nVB_DataFrameRate=0\nVB_SigDataType=0\n"
                               "VB_SigDataOffset=0\nVB_SigDataScale=0\nVB_SigDataMin=0\nVB_SigDataMax=0\n"
                               "VB_ActiveQuery=0\nVB_QueryRate=0\nVB_Expires=5\nVB_RequestWait=0\nVB_Invalid=0\n";
    ASSERT_GE(saved.size(), expect.size());
    EXPECT_EQ(saved.substr(saved.size() - expect.size()), expect) << saved;
    EXPECT_EQ(saved.find("VB_SigUnits"), std::string::npos);
}

// The checksum abc is listed as 0x00000ABC, and the 12-bit source size gives a signal maximum of
// 2^12 - 1 = 4095.
TEST_F(Virt, ListingAndBatchGolden) {
    _genchan *c = make("XDMS_CATPCM", "PCM1", "CP1.v12");
    ASSERT_EQ(load(c,
                   kCal +
                       "VB_PCMAVTName=Oil Temp\nVB_RawSigUnits=Counts\nVB_SrcDataBitLength=12\nVB_PCMAVTCal=1\n"
                       "VB_ManualCal=0\nVB_HardInterface=Link\nVB_DataBase=pcm.txt\nVB_DBChecksum=abc\n"
                       "VB_AcceptMask=0xFF\nVB_AcceptValue=0x01\nVB_DataFormatStr=U12\nVB_DataBitLength=12\n"
                       "VB_DataBitPosition=4\nVB_DataFrameSize=64\nVB_DataFrameRate=12.5\nVB_ActiveQuery=0\n"
                       "VB_Invalid=7\n",
                   0),
              1);
    const std::string list = listing(c);
    const std::string tail = "    Hard Interface  = Link\n"
                             "    Data Base File  = pcm.txt\n"
                             "    D.B. Checksum   = 0x00000ABC\n"
                             "    Accept Mask     = 0xFF\n"
                             "    Accept Value    = 0x01\n"
                             "    Request         = \n"
                             "    Data Format     = U12\n"
                             "    Data Bit Length = 12\n"
                             "    Data Bit Pos    = 4\n"
                             "    Data Frame Size = 64 words\n"
                             "    Data Frame Rate = 12.5 Hz\n"
                             "    DataBase Offset = 0\n"
                             "    DataBase Scale  = 0\n"
                             "    DataBase Min    = 0\n"
                             "    DataBase Max    = 0\n"
                             "    Active Querying = No\n"
                             "    Query Rate      = 0 Hz\n"
                             "    Expiration Time = 5 secs\n"
                             "    Invalid Value   = 7\n"
                             "    Request Wait    = 0 secs\n"
                             "    AVT Name        = Oil Temp\n"
                             "    Signal Units    = Counts\n"
                             "    Src Data Size   = 12 bits\n"
                             "    Signal Min      = 0\n"
                             "    Signal Max      = 4095\n"
                             "    AVT Cal Defined = Yes\n"
                             "    Man Cal Defined = No\n";
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(list.substr(list.size() - tail.size()), tail) << list;
    int result = 0;
    // Connector v12 gives DeviceID 11, one less than the number in the connector.
    EXPECT_EQ(batch(c, &result),
              "PROF_set %ch_PCM1 CalSlope 2\nPROF_set %ch_PCM1 CalIntercept -1\nPROF_set %ch_PCM1 DeviceID 11\n");
    EXPECT_EQ(result, 1);
    // The spec text comes from make's defaults: full scale 0 to 100 kPa.
    EXPECT_STREQ(c->SpecText, "[Flt32] FS=0/100 kPa");
    // A connector no virtual board has: nothing of the channel, 0.
    snprintf(c->ConnID, sizeof c->ConnID, "CP1.v255");
    EXPECT_EQ(batch(c, &result), "");
    EXPECT_EQ(result, 0);
}

// entry null means no log text at all may appear; then, when set, checks the record after the
// load.
TEST_F(Virt, LoadEdgeTable) {
    struct Case {
        const char *prefix;
        const char *conn;
        int dataType;
        std::string keys;
        int check;
        int result;
        const char *entry; // expected in the log, or null for none
        std::function<void(_genchan *)> then;
    };
    const std::string limits = "VB_SigDataMin=-100\nVB_SigDataMax=100\n";
    const Case cases[] = {
        {"XDMS_VBUS", "VB1.v7", 32, "", 1, 1, nullptr, [](_genchan *c) {
             EXPECT_STREQ(c->ConnID, "VB1.v007");
             EXPECT_EQ(rec(c)->Expires, 5.0f);
         }},
        {"XDMS_VBUS", "VB1.v0", 32, "", 1, 1, nullptr, [](_genchan *c) { EXPECT_STREQ(c->ConnID, "VB1.v0"); }},
        {"XDMS_VBUS", "VB1.v129", 32, "", 1, 1, nullptr, [](_genchan *c) { EXPECT_STREQ(c->ConnID, "VB1.v129"); }},
        {"XDMS_VBUS", "VB1.v12345", 32, "", 1, 1, nullptr, [](_genchan *c) { EXPECT_STREQ(c->ConnID, "VB1.v12345"); }},
        // 13 characters would not fit the connector: left as it is.
        {"XDMS_VBUS", "VBUSBRD1.v7", 32, "", 1, 1, nullptr,
         [](_genchan *c) { EXPECT_STREQ(c->ConnID, "VBUSBRD1.v7"); }},
        {"XDMS_MPBSER", "MS1.v7", 32, "", 1, 1, nullptr, [](_genchan *c) { EXPECT_STREQ(c->ConnID, "MS1.v7"); }},
        {"XDMS_VBUS", "VB1.v1", 784, limits, 1, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(rec(c)->Invalid, 100.0f); }}, // empty: the maximum
        {"XDMS_VBUS", "VB1.v1", 784, limits + "VB_Invalid=150\n", 1, 0, "<[[TEXT_INVALID_VALUE_EXCEEDS_LIMITS]]>",
         nullptr},
        {"XDMS_VBUS", "VB1.v1", 784, limits + "VB_Invalid=-150\n", 0, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(rec(c)->Invalid, -150.0f); }},
        {"XDMS_VBUS", "VB1.v1", 32, limits + "VB_Invalid=150\n", 1, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(rec(c)->Invalid, 150.0f); }},
        {"XDMS_CATECM", "CE1.v1", 32, "VB_DataFormatEnum=2\n", 1, 0, "<[[TEXT_VEHBUS_OBSOLETE_DATABASE]]>", nullptr},
        {"XDMS_CATECM", "CE1.v1", 32, "VB_DataFormatEnum=2\n", 0, 1, nullptr, nullptr},
        {"XDMS_DIOGPS", "DG1.v1", 24, "", 1, 0, "[ChanDataType] <[[TEXT_INVALID_XDUCER_TYPE]]>", nullptr},
        {"XDMS_DIOGPS", "DG1.v1", 24, "", 0, 1, nullptr, nullptr},
        {"XDMS_CATPCM", "CP1.v1", 264, "VB_SrcDataBitLength=33\n", 1, 0, "[VB_SrcDataBitLength]", nullptr},
        {"XDMS_CATPCM", "CP1.v1", 264, "VB_SrcDataBitLength=0\n", 1, 0, "[VB_SrcDataBitLength]", nullptr},
        {"XDMS_CATPCM", "CP1.v1", 264, "VB_SrcDataBitLength=99\n", 0, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(rec(c)->SrcDataBitLength, 99); }},
        // A CAT PCM channel of 12 bits checks its full scale against 0 to 4095.
        {"XDMS_CATPCM", "CP1.v1", 264, kCal + "VB_SrcDataBitLength=12\n", 1, 1,
         "<[[TEXT_FULL_SCALE_EXCEEDS]]>", [](_genchan *c) { EXPECT_EQ(c->FSMax, 10000.0f); }},
        {"XDMS_CATPCM", "CP1.v1", 264, kCal + "VB_SrcDataBitLength=14\n", 1, 1, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.conn + " " + k.keys);
        _genchan *c = make(k.prefix, "E1", k.conn);
        // The data type and full scale are set before Load so its checks see them.
        c->ChanDataType = k.dataType;
        c->FSMin = 0;
        // Worked numbers: with slope 2 and intercept -1 from kCal, full scale 10000 needs a signal
        // of (10000 + 1) / 2 = 5000.5, beyond 2^12 - 1 = 4095 but within 2^14 - 1 = 16383; the
        // 12-bit case logs the warning yet still loads with FSMax unchanged.
        c->FSMax = 10000; // signal 5000.5 at slope 2: outside 12 bits, inside 14
        const size_t mark = logMark();
        // Steps are prepended unless the keys already begin with the date and steps of kCal.
        EXPECT_EQ(load(c, (k.keys.rfind("CalDate", 0) == 0 ? "" : kSteps) + k.keys, k.check), k.result);
        const std::string entries = logSince(mark);
        if (k.entry != nullptr) {
            EXPECT_NE(entries.find(k.entry), std::string::npos) << entries;
            // Every entry names the section and the channel id it came from.
            EXPECT_NE(entries.find("[ChanItem_1 E1]"), std::string::npos) << entries;
        } else {
            EXPECT_EQ(entries, "");
        }
        if (k.then)
            k.then(c);
    }
}

// Worked case from the table: a J1708 channel from V3.8.6 or earlier with mask 0x12345678, value
// 0xABCDEF01 and position 48 becomes 0x3456, 0xCDEF and 32, its checksum becomes 0x177451,
// LoadModified is set and TEXT_J1708CHANNELS_UPDATED is logged; V3.8.7 and later leave it, keeping
// the loaded checksum 55 as 0x55.
TEST_F(Virt, J1708UpdateByTheSetupVersion) {
    struct Case {
        const char *version; // null: no "Main" section
        const char *mask, *value;
        int pos;
        int result;
        const char *newMask, *newValue;
        int newPos;
        uint32_t sum;
        const char *entry;
    };
    // The value 0x8000EE00 at position 40 is not converted: the load returns 0 with
    // TEXT_J1708DATABASE_CHANGED and every field stays as loaded.
    const Case cases[] = {
        {"V3.8.6", "0x12345678", "0xABCDEF01", 48, 1, "0x3456", "0xCDEF", 32, 0x177451, "TEXT_J1708CHANNELS_UPDATED"},
        {"V3.8.7", "0x12345678", "0xABCDEF01", 48, 1, "0x12345678", "0xABCDEF01", 48, 0x55, nullptr},
        {"V3.9.0", "0x12345678", "0xABCDEF01", 48, 1, "0x12345678", "0xABCDEF01", 48, 0x55, nullptr},
        {"V3.10.0", "0x12345678", "0xABCDEF01", 48, 1, "0x12345678", "0xABCDEF01", 48, 0x55, nullptr},
        {"V3.8.6", "0xFF00FFFF", "0x80007C01", 32, 1, "0x00FFFF", "0x00FF7C", 24, 0x177451,
         "TEXT_J1708CHANNELS_UPDATED"},
        {"V3.8.6", "0xFF00FFFF", "0x80007F01", 32, 1, "0x00FFFF", "0x00FF7F", 24, 0x177451,
         "TEXT_J1708CHANNELS_UPDATED"},
        {"V3.8.6", "0xFF00FFFF", "0x8000EE00", 40, 0, "0xFF00FFFF", "0x8000EE00", 40, 0x55,
         "TEXT_J1708DATABASE_CHANGED"},
        // No version: "V1.1.1". A version without its parts counts them 0.
        {nullptr, "0x12345678", "0x9", 48, 1, "0x3456", "0x", 32, 0x177451, "TEXT_J1708CHANNELS_UPDATED"},
        {"V3", "0x12345678", "0xABCDEF01", 48, 1, "0x3456", "0xCDEF", 32, 0x177451, "TEXT_J1708CHANNELS_UPDATED"},
        {"V3.8.", "0x12345678", "0xABCDEF01", 48, 1, "0x3456", "0xCDEF", 32, 0x177451, "TEXT_J1708CHANNELS_UPDATED"},
        {"", "0x12345678", "0xABCDEF01", 48, 1, "0x3456", "0xCDEF", 32, 0x177451, "TEXT_J1708CHANNELS_UPDATED"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.version != nullptr ? k.version : "none") + " " + k.mask + " " + k.value);
        _genchan *c = make("XDMS_VBUS", "J1", "VB1.v001");
        // Cleared before each case so the flag seen afterwards comes from this load alone.
        g->LoadModified = 0;
        const std::string before = k.version != nullptr ? std::string("[Main]\nQEMVersion=") + k.version + "\n" : "";
        const size_t mark = logMark();
        EXPECT_EQ(load(c,
                       std::string(kSteps) + "VB_HardInterface=J1708\nVB_DBChecksum=55\nVB_AcceptMask=" + k.mask +
                           "\nVB_AcceptValue=" + k.value + "\nVB_DataBitPosition=" + std::to_string(k.pos) + "\n",
                       1, before),
                  k.result);
        // A short value shrinks with the rest: 0x9 ends as bare "0x".
        EXPECT_STREQ(rec(c)->AcceptMask, k.newMask);
        EXPECT_STREQ(rec(c)->AcceptValue, k.newValue);
        EXPECT_EQ(rec(c)->DataBitPosition, k.newPos);
        EXPECT_EQ(rec(c)->DBChecksum, k.sum);
        EXPECT_EQ(g->LoadModified, k.entry != nullptr ? 1u : 0u);
        const std::string entries = logSince(mark);
        if (k.entry != nullptr)
            EXPECT_NE(entries.find(k.entry), std::string::npos) << entries;
        else
            EXPECT_EQ(entries, "");
    }
    // Without the check flag, and on another interface, nothing is converted.
    for (const char *keys : {"VB_HardInterface=J1708\nVB_AcceptMask=0x12345678\n",
                             "VB_HardInterface=CAN\nVB_AcceptMask=0x12345678\n"}) {
        // J1708 loaded with check 0 and CAN loaded with check 1, both under V3.8.6: neither mask
        // is changed.
        _genchan *c = make("XDMS_VBUS", "J2", "VB1.v002");
        EXPECT_EQ(load(c, std::string(kSteps) + keys, std::string(keys).find("CAN") != std::string::npos ? 1 : 0,
                       "[Main]\nQEMVersion=V3.8.6\n"),
                  1);
        EXPECT_STREQ(rec(c)->AcceptMask, "0x12345678");
    }
}

// ---- board images ----

class VirtImage : public Virt {
protected:
    // Gives every field a distinct value so each position in the image can be told apart; the
    // 40-character description cannot fit its 32-byte field.
    _genchan *channel(const char *prefix, const char *conn) {
        _genchan *c = make(prefix, "IMG_CHANNEL1", conn);
        snprintf(c->Type, sizeof c->Type, "Pressure");
        snprintf(c->Description, sizeof c->Description, "%s", std::string(40, 'd').c_str());
        c->SampleRate = 0.5f;
        c->FSMin = -10;
        c->FSMax = 250;
        c->ChanDataType = 784;
        _genvirtxdcr *r = rec(c);
        snprintf(r->HardInterface, sizeof r->HardInterface, "CAN");
        snprintf(r->AcceptMask, sizeof r->AcceptMask, "0x00FFFF00");
        snprintf(r->AcceptValue, sizeof r->AcceptValue, "0x00F00400");
        snprintf(r->Request, sizeof r->Request, "0x18EA00F9");
        snprintf(r->DataFormat, sizeof r->DataFormat, "S16");
        r->DataBitLength = 16;
        r->DataBitPosition = 24;
        r->DataFrameSize = 0x1234;
        r->SigDataOffset = -40;
        r->SigDataScale = 0.5f;
        r->SigDataMin = -100;
        r->SigDataMax = 300;
        r->Expires = 2;
        r->Invalid = 299;
        r->RequestWait = 0.25f;
        r->ActiveQuery = 1;
        r->QueryRate = 20;
        r->SrcDataBitLength = 12;
        r->Gen.PrerunZeroMode = 2;
        r->Gen.PrerunZeroValue = 1.5f;
        return c;
    }
    // over receives whether the channel's query rate went over the interface's.
    int fill(_genchan *c, int slot, std::vector<uint8_t> &image, int32_t *over) {
        return op<OpImage>(c->Prefix, "XdcrFileEx")(c, 1, slot, image.data(), over);
    }
};

// The image begins with mask words, one bit per slot; slot blocks of 295 bytes start at 32 and
// amplifier blocks of 28 bytes at 37792 = 32 + 295 * 128, so slot 40 is at x = 11832 and its
// amplifier block at a = 38912.
TEST_F(VirtImage, VehicleBusSlotBlockByteByByte) {
    vboard("MS_VBUS", "VB1", {{"J1708", {}, {}, 0, 0, 0, 0, 1000}, {"CAN", {}, {}, 0, 50, 1, 0x2A, 500000}});
    _genchan *c = channel("XDMS_VBUS", "VB1.v041");
    std::vector<uint8_t> image(kVirtImageSize, 0);
    int32_t over = -1;
    ASSERT_EQ(fill(c, 40, image, &over), 1);
    EXPECT_EQ(over, 0); // 20 Hz within the interface's 50 Hz
    EXPECT_EQ(U32(image, 0), 0u);
    EXPECT_EQ(U32(image, 4), 1u << 8); // slot 40: bit 8 of the second word
    for (size_t w = 2; w < 8; ++w)
        EXPECT_EQ(U32(image, 4 * w), 0u);
    const size_t x = 32 + 295 * 40, a = 37792 + 28 * 40;
    std::string expect;
    // Each text field keeps at most n - 1 characters and is zero-padded to n, so the description
    // becomes 31 d's and a zero.
    auto text = [&](const std::string &s, size_t n) {
        std::string t = s.substr(0, n - 1);
        t.resize(n, '\0');
        expect += t;
    };
    auto word = [&](uint32_t v) { expect += u32(v); };
    auto flt = [&](float v) { expect += f32(v); };
    text("IMG_CHANNEL1", 16);
    text("Pressure", 16);
    text("kPa", 16);
    text(std::string(40, 'd'), 32);
    flt(0.5f);
    word(100000); // master divisor 200000 at 0.5 Hz: 100000 and 2
    word(2);
    word(2);
    flt(1.5f);
    word(784);
    word(1);
    flt(20);
    text("CAN", 16);
    text("0x00FFFF00", 32);
    text("0x00F00400", 32);
    text("S16", 16);
    word(16);
    word(24);
    flt(-40);
    flt(0.5f);
    flt(-100);
    flt(300);
    text("0x18EA00F9", 32);
    word(1);
    flt(2);
    flt(299);
    flt(0.25f);
    word(1);                              // 280: source address override
    expect += u8(0x2A);                   // 284: source address
    flt(500000);                          // 285: the CAN interface's baud rate
    expect += u16(0x1234) + u16(0) + u16(0); // 289, 291, 293
    ASSERT_EQ(expect.size(), 295u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&image[x]), 295), expect);
    // Uncalibrated: slope 0 and the full-scale maximum as intercept, in the image and the
    // record; a channel of 784 takes the data base's scale and offset.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&image[a]), 28),
              f32(-10) + f32(250) + f32(0) + f32(250) + f32(250) + f32(0.5f) + f32(-40));
    EXPECT_EQ(rec(c)->Gen.CalSlope, 0.0f);
    EXPECT_EQ(rec(c)->Gen.CalIntercept, 250.0f);
    // Nothing outside the slot's block, amplifier block and mask word.
    size_t nonzero = 0;
    // Every byte outside the slot's block, its amplifier block and the mask word must still be
    // zero.
    for (size_t i = 0; i < image.size(); ++i)
        if (image[i] != 0 && !(i >= x && i < x + 295) && !(i >= a && i < a + 28) && !(i >= 4 && i < 8))
            ++nonzero;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(fill(c, 128, image, &over), 0); // no slot 128 on a bus board
}

// A passive interface reports over as 1 and turns querying off, leaving the rate at 20; a rate of
// 20 on the 10 Hz PWM entry is cut to 10.
TEST_F(VirtImage, QueryOverridesBaudAndScaleByKind) {
    vboard("MS_VBUS", "VB1", {{"CAN", {}, {}, 1, 50, 0, 0, 250000}, {"PWM", {}, {}, 0, 10, 0, 0, 41600}});
    vboard("MS_DIOVBB", "DV1", {{"CAN", {}, {}, 0, 100, 0, 0, 125000}});
    vboard("MS_MPBSER", "MS1", {{"CAN", {}, {}, 0, 100, 0, 0, 125000}});
    const struct {
        const char *prefix, *conn, *iface;
        float rate;
        int dataType;
        int active, over;
        float query, baud, scale, offset;
    } cases[] = {
        {"XDMS_VBUS", "VB1.v1", "CAN", 20, 784, 0, 1, 20, 250000, 0.5f, -40}, // passive: no querying
        {"XDMS_VBUS", "VB1.v1", "PWM", 20, 784, 1, 1, 10, 41600, 0.5f, -40},  // limited to 10 Hz
        {"XDMS_VBUS", "VB1.v1", "PWM", 5, 32, 1, 0, 5, 41600, 1, 0},
        {"XDMS_DIOVBB", "DV1.v1", "CAN", 20, 784, 1, 0, 20, 125000, 0.5f, -40},
        {"XDMS_MPBSER", "MS1.v1", "CAN", 20, 784, 1, 0, 20, 0, 0.5f, -40}, // no baud rate outside the bus kinds
        {"XDMS_VBUS", "VB1.v1", "J1939", 20, 784, 1, 0, 20, 0, 0.5f, -40}, // no such interface
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.iface + " " + std::to_string(k.rate));
        _genchan *c = channel(k.prefix, k.conn);
        snprintf(rec(c)->HardInterface, sizeof rec(c)->HardInterface, "%s", k.iface);
        rec(c)->QueryRate = k.rate;
        c->ChanDataType = k.dataType;
        std::vector<uint8_t> image(kVirtImageSize, 0);
        int32_t over = -1;
        ASSERT_EQ(fill(c, 0, image, &over), 1);
        EXPECT_EQ(over, k.over);
        // Slot 0's fields at their positions in the block: active flag at 104, query rate at 108
        // and baud rate at 285, with the amplifier's scale at 20 and offset at 24.
        EXPECT_EQ(U32(image, 32 + 104), static_cast<uint32_t>(k.active));
        EXPECT_EQ(F32(image, 32 + 108), k.query);
        EXPECT_EQ(F32(image, 32 + 285), k.baud);
        EXPECT_EQ(F32(image, 37792 + 20), k.scale);
        // Data type 784 takes the data base's scale 0.5 and offset -40; type 32 gets 1 and 0.
        EXPECT_EQ(F32(image, 37792 + 24), k.offset);
    }
}

// A CAT PCM board of 254 slots: slot blocks start at 64 and amplifier blocks at 74996, so slot 253
// is at x = 74699 and a = 74996 + 7084 = 82080.
TEST_F(VirtImage, CatPcmLastSlotAndItsInterfaceWords) {
    Iface link{"Link", {"pcm.txt"}, {7}};
    link.pcm[0] = 1; // word length type
    link.pcm[1] = 2; // input type
    vboard("MS_CATPCM", "CP1", {link}, 254);
    _genchan *c = channel("XDMS_CATPCM", "CP1.v254");
    snprintf(rec(c)->HardInterface, sizeof rec(c)->HardInterface, "Link");
    snprintf(c->CalDate, sizeof c->CalDate, "01/02/26");
    rec(c)->Gen.CalSlope = 3;
    rec(c)->Gen.CalIntercept = 4;
    std::vector<uint8_t> image(kCatPcmImageSize, 0xEE);
    std::fill(image.begin(), image.end(), 0);
    int32_t over = 0;
    ASSERT_EQ(fill(c, 253, image, &over), 1);
    // 253 = 7 * 32 + 29.
    EXPECT_EQ(U32(image, 4 * 7), 1u << 29); // slot 253: bit 29 of the eighth word
    const size_t x = 64 + 295 * 253, a = 74996 + 28 * 253;
    // The slot blocks end at 74994 and the two bytes before the amplifier blocks stay zero.
    EXPECT_EQ(x + 295, 74994u);
    EXPECT_EQ(image[74994], 0);
    EXPECT_EQ(image[74995], 0);
    EXPECT_EQ(a + 28, kCatPcmImageSize);
    EXPECT_EQ(Str(image, x), "IMG_CHANNEL1");
    // The record's offset -40, scale 0.5 and limits -100 to 300 are not written; CAT PCM writes
    // the raw range of its source size instead.
    EXPECT_EQ(F32(image, x + 216), 0.0f);    // CAT PCM: offset 0
    EXPECT_EQ(F32(image, x + 220), 1.0f);    // scale 1
    EXPECT_EQ(F32(image, x + 224), 0.0f);    // minimum 0
    EXPECT_EQ(F32(image, x + 228), 4095.0f); // 2^12 - 1
    EXPECT_EQ(F32(image, x + 285), 0.0f);
    // The interface's second word lands at 291 and its first at 293.
    EXPECT_EQ(image[x + 291] | image[x + 292] << 8, 2); // input type
    EXPECT_EQ(image[x + 293] | image[x + 294] << 8, 1); // word length type
    // Calibrated with a date, the record's slope 3 and intercept 4 go into the amplifier block.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&image[a]), 28),
              f32(-10) + f32(250) + f32(3) + f32(4) + f32(4) + f32(1) + f32(0));
    // Slots run 0 to 253, so 254 is refused.
    EXPECT_EQ(fill(c, 254, image, &over), 0);
}

// ---- checks against the virtual boards ----

TEST_F(Virt, HardConfigChecksTable) {
    // CP2's entry lists two data bases, CE1's two as well, so a channel naming either of them is
    // refused.
    vboard("MS_CATPCM", "CP1", {{"Link", {"pcm.txt"}, {0xABC}}}, 254);
    vboard("MS_CATPCM", "CP2", {{"Link", {"pcm.txt", "other.txt"}, {0xABC, 1}}}, 254);
    vboard("MS_VBUS", "VB1", {{"CAN", {}, {}, 0, 0, 0, 0, 500000}});
    vboard("MS_CATECM", "CE1", {{"J1939", {"ecm.txt", "ecm2.txt"}, {5, 6}}});
    struct Case {
        const char *prefix, *conn, *iface, *db;
        uint32_t sum;
        int result;
        const char *entry; // null: no message
    };
    const Case cases[] = {
        {"XDMS_CATPCM", "CP1.v1", "Link", "pcm.txt", 0xABC, 1, nullptr},
        {"XDMS_CATPCM", "CP1.v1", "Link", "pcm.txt", 0xABD, 0, "[VB_DBChecksum] <[[TEXT_GENVIRT_BADDBCHKSUM]]>"},
        {"XDMS_CATPCM", "CP1.v1", "Link", "old.txt", 0xABC, 0, "[VB_DataBase] <[[TEXT_GENVIRT_BADDBFILE]]>"},
        // Two data bases: refused even though the first one matches.
        {"XDMS_CATPCM", "CP2.v1", "Link", "pcm.txt", 0xABC, 0, "[VB_DataBase] <[[TEXT_GENVIRT_BADDBFILE]]>"},
        {"XDMS_CATPCM", "CP1.v1", "Serial", "pcm.txt", 0xABC, 0, "[VB_HardInterface] <[[TEXT_GENVIRT_INT_NOCONFIG]]>"},
        {"XDMS_CATPCM", "CP9.v1", "Link", "pcm.txt", 0xABC, 0, nullptr}, // no board: no message
        {"XDMS_VBUS", "VB1.v001", "CAN", "anything", 7, 1, nullptr},    // data bases only for the CAT links
        {"XDMS_VBUS", "CP1.v1", "Link", "pcm.txt", 0xABC, 0, nullptr},  // a board of another kind
        {"XDVBUSMSG", "VB1", "CAN", "", 0, 1, nullptr},
        {"XDVBUSMSG", "VB1", "PWM", "", 0, 0, "[VB_HardInterface] <[[TEXT_GENVIRT_INT_NOCONFIG]]>"},
        {"XDDIOVBMMSG", "VB1", "CAN", "", 0, 0, "[VB_HardInterface] <[[TEXT_GENVIRT_INT_NOCONFIG]]>"},
        {"XDCATECMMSG", "CE1.v3", "J1939", "ecm.txt", 5, 0, "[VB_DataBase] <[[TEXT_GENVIRT_BADDBFILE]]>"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.conn + " " + k.iface + " " + k.db);
        _genchan *c = make(k.prefix, "H1", k.conn);
        // A prefix without XDMS_ is a message type, whose checks go through its own ChkLoadX and
        // Chk4Run and whose fields sit in the message record.
        const bool message = std::string(k.prefix).rfind("XDMS_", 0) != 0;
        if (message) {
            snprintf(msg(c)->HardInterface, sizeof msg(c)->HardInterface, "%s", k.iface);
            snprintf(msg(c)->DataBase, sizeof msg(c)->DataBase, "%s", k.db);
            msg(c)->DBChecksum = k.sum;
        } else {
            snprintf(rec(c)->HardInterface, sizeof rec(c)->HardInterface, "%s", k.iface);
            snprintf(rec(c)->DataBase, sizeof rec(c)->DataBase, "%s", k.db);
            rec(c)->DBChecksum = k.sum;
        }
        const size_t mark = logMark();
        // Notices are cleared per case so the count below belongs to this case alone.
        host.clearRecords();
        if (message) {
            EXPECT_EQ(op<Op1>(k.prefix, "ChkLoadX")(c), k.result);
        } else {
            EXPECT_EQ(CHN(ChkGenVirtHardConfig)(nullptr, c, 0), k.result);
        }
        const std::string entries = logSince(mark);
        if (k.entry != nullptr) {
            EXPECT_NE(entries.find(k.entry), std::string::npos) << entries;
        } else {
            EXPECT_EQ(entries, "");
        }
        // With a window the same refusal is a message box and no log entry.
        if (message) {
            // With a window the result must match, and a refusal gives exactly one notice.
            EXPECT_EQ(op<Op1>(k.prefix, "Chk4Run")(c), k.result);
        } else {
            EXPECT_EQ(CHN(ChkGenVirtHardConfig)(QEM_MAIN_WND, c, 0), k.result);
        }
        EXPECT_EQ(logSince(mark), entries);
        EXPECT_EQ(host.notices().size(), k.entry != nullptr ? 1u : 0u);
    }
}

// Connectors count from 1 and the free list from 0: v005 clears Free[4] on VB1 and CE1.v3 clears
// Free[2]; a bus message on VB1 takes the board's message connector instead.
TEST_F(Virt, SetUnAvailMarksOnlyItsOwnConnector) {
    _genhard *vb = vboard("MS_VBUS", "VB1", {});
    _genhard *ce = vboard("MS_CATECM", "CE1", {});
    _genhard *other = vboard("MS_MPBSER", "MS1", {});
    op<Op1>("XDMS_VBUS", "SetUnAvail")(make("XDMS_VBUS", "A", "VB1.v005"));
    op<Op1>("XDVBUSMSG", "SetUnAvail")(make("XDVBUSMSG", "B", "VB1"));
    op<Op1>("XDCATECMMSG", "SetUnAvail")(make("XDCATECMMSG", "C", "CE1.v3"));
    op<Op1>("XDMS_VBUS", "SetUnAvail")(make("XDMS_VBUS", "D", "MS1.v007")); // a board of another kind
    op<Op1>("XDMS_VBUS", "SetUnAvail")(make("XDMS_VBUS", "E", "VB1.v129")); // no such channel
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(availOf(vb)->Free[i], i == 4 ? 0 : 1) << i;
        EXPECT_EQ(availOf(ce)->Free[i], i == 2 ? 0 : 1) << i;
        EXPECT_EQ(availOf(other)->Free[i], 1) << i;
    }
    EXPECT_EQ(availOf(vb)->MsgFree, 0);
    EXPECT_EQ(availOf(ce)->MsgFree, 1);
    EXPECT_EQ(availOf(other)->MsgFree, 1);
}

TEST_F(Virt, UserDataBasesOfOneKindInBoardOrder) {
    vboard("MS_VBUS", "VB1", {{"CAN", {"a.txt", "b.txt"}, {1, 2}}, {"J1708", {"j.txt"}, {3}}});
    vboard("MS_CATPCM", "CP1", {{"Link", {"pcm.txt"}, {4}}}, 254);
    vboard("MS_VBUS", "VB2", {{"PWM", {}, {}}, {"CAN", {"c.txt"}, {5}}});
    _tstrList *list = nullptr;
    // Returns the count of data bases on MS_VBUS boards, each as "node : board : interface : file"
    // in board and entry order; the CAT PCM board's entry is left out.
    EXPECT_EQ(CHN(GetVirtUserDataBases)("MS_VBUS", g.get(), &list), 4);
    std::string all;
    for (_tstrList *p = list; p != nullptr; p = p->next)
        all += std::string(p->text) + "\n";
    EXPECT_EQ(all, "Node1 : VB1 : CAN : a.txt\nNode1 : VB1 : CAN : b.txt\nNode1 : VB1 : J1708 : j.txt\n"
                   "Node1 : VB2 : CAN : c.txt\n");
    TStrListDest(&list);
    // A kind with no boards returns 0 and leaves the list null.
    EXPECT_EQ(CHN(GetVirtUserDataBases)("MS_DIOGPS", g.get(), &list), 0);
    EXPECT_EQ(list, nullptr);
}

// Invalid value 2 lies outside -1 to 1: mode 1 refuses silently, mode 2 refuses with one notice,
// mode 3 accepts; inside the range mode 1 accepts, and data type 32 is not checked even with 5.
TEST_F(Virt, InvalidValueCheckModes) {
    _genchan *c = make("XDMS_VBUS", "I1", "VB1.v1");
    c->ChanDataType = 784;
    rec(c)->SigDataMin = -1;
    rec(c)->SigDataMax = 1;
    rec(c)->Invalid = 2;
    EXPECT_EQ(CHN(ChkInvalidValue)(QEM_MAIN_WND, c, 1), 0);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_EQ(CHN(ChkInvalidValue)(QEM_MAIN_WND, c, 2), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(CHN(ChkInvalidValue)(QEM_MAIN_WND, c, 3), 1);
    rec(c)->Invalid = 1;
    EXPECT_EQ(CHN(ChkInvalidValue)(QEM_MAIN_WND, c, 1), 1);
    rec(c)->Invalid = 5;
    c->ChanDataType = 32;
    EXPECT_EQ(CHN(ChkInvalidValue)(QEM_MAIN_WND, c, 2), 1);
    EXPECT_EQ(host.notices().size(), 1u);
}

// ---- channels from a data base row ----

TEST_F(Virt, ChannelFromADataBaseRow) {
    // The signal limits come from the row's format and bit length through its scale and offset;
    // Min and Max matter only where the table shows them taken.
    struct Case {
        const char *prefix;
        const char *format;
        int bits;
        float min, max;
        int invalidDefined;
        float invalid;
        uint32_t sigType;
        float sigMin, sigMax, inv;
        int dataType;
    };
    // Worked numbers: U8 gives 0 * 0.5 - 40 = -40 to 255 * 0.5 - 40 = 87.5, keeping the defined
    // invalid 10; S8 gives -128 * 0.5 - 40 = -104 to 23.5, and its invalid 1000 becomes the
    // maximum 23.5.
    const Case cases[] = {
        {"XDMS_VBUS", "U12", 12, 0, 0, 0, 0, 272, -40, 65535 * 0.5f - 40, 65535 * 0.5f - 40, 32},
        {"XDMS_VBUS", "U8", 8, 0, 0, 1, 10, 264, -40, 255 * 0.5f - 40, 10, 32},
        {"XDMS_CATECM", "S8", 8, 0, 0, 1, 1000, 776, -128 * 0.5f - 40, 127 * 0.5f - 40, 127 * 0.5f - 40, 776},
        {"XDMS_CATECM", "S32", 32, -5, 5, 1, -5, 800, -5, 5, -5, 800},
        {"XDMS_DIOGPS", "F32", 32, 0, 0, 1, 0, 32, 0, 0, 0, 32}, // "F" takes the row's limits anyway
        {"XDMS_DIOVBB", "U40", 40, 0, 0, 0, 0, 0, 0, 0, 0, 32},  // above 32 bits: unchanged
        {"XDMS_MPBSER", "X16", 16, 1, 2, 0, 0, 0, 0, 0, 0, 32},  // no known letter: unchanged
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.format);
        _genchan *c = make(k.prefix, "old", "x");
        _virtdbparm e{};
        snprintf(e.Interface, sizeof e.Interface, "CAN");
        snprintf(e.NodeName, sizeof e.NodeName, "Node2");
        snprintf(e.ConnID, sizeof e.ConnID, "VB1.v009");
        snprintf(e.ID, sizeof e.ID, "EngineSpeed1");
        snprintf(e.Measurand, sizeof e.Measurand, "Rotational Speed X");
        snprintf(e.Description, sizeof e.Description, "Engine speed");
        snprintf(e.Units, sizeof e.Units, "rpm");
        snprintf(e.AcceptMask, sizeof e.AcceptMask, "0xFF");
        snprintf(e.DataFormat, sizeof e.DataFormat, "%s", k.format);
        e.BitLength = k.bits;
        e.Offset = -40;
        e.Scale = 0.5f;
        e.Min = k.min;
        e.Max = k.max;
        e.InvalidDefined = k.invalidDefined;
        e.Invalid = k.invalid;
        e.Expires = 3;
        ASSERT_EQ(CHN(GenVirtXdcrFromDBParm)(&e, c), 1);
        _genvirtxdcr *r = rec(c);
        EXPECT_STREQ(c->IDs[0], "EngineSpeed1");
        EXPECT_STREQ(c->NodeName, "Node2");
        EXPECT_STREQ(c->ConnID, "VB1.v009");
        // The measurand is cut to 15 characters.
        EXPECT_STREQ(c->Type, "Rotational Spee"); // 15 characters
        EXPECT_STREQ(c->Units, "rpm");
        EXPECT_STREQ(r->Gen.SigUnits, "rpm");
        EXPECT_STREQ(r->HardInterface, "CAN");
        EXPECT_EQ(r->SigDataType, k.sigType);
        EXPECT_FLOAT_EQ(r->SigDataMin, k.sigMin);
        EXPECT_FLOAT_EQ(r->SigDataMax, k.sigMax);
        EXPECT_FLOAT_EQ(r->Invalid, k.inv);
        // After the call the row reads as having an invalid value, whatever it held before.
        EXPECT_EQ(e.InvalidDefined, 1);
        EXPECT_EQ(c->ChanDataType, k.dataType);
        EXPECT_EQ(c->FSMin, r->SigDataMin);
        EXPECT_EQ(c->FSMax, r->SigDataMax);
        EXPECT_EQ(r->Expires, 3.0f);
        // Every row case gives slope 1, intercept 0, a defined value and a defined span at 1, and
        // a date.
        EXPECT_EQ(r->Gen.CalSlope, 1.0f);
        EXPECT_EQ(r->Gen.CalIntercept, 0.0f);
        EXPECT_EQ(r->Gen.Step[0].Mode, 2);
        EXPECT_EQ(r->Gen.Step[1].Mode, 3);
        EXPECT_EQ(r->Gen.Step[1].EngValue, 1.0f);
        EXPECT_NE(c->CalDate[0], '\0');
    }
}

TEST_F(Virt, CatPcmChannelFromADataBaseRowTakesItsCalibration) {
    struct Case {
        int manual, defined;
        int m1, m2;
        float e1, s1, e2, s2;
        int result;
        float slope, intercept, span;
        bool dated;
    };
    // Worked numbers: readings of 100 for 10 and 300 for 30 give slope 20 / 200 = 0.1 and
    // intercept 10 - 0.1 * 100 = 0, span 20; an external span of 50 at 500 then a defined 5 at 10
    // give slope 0.1 and intercept 5 - 0.1 * 10 = 4; equal signals 100 and 100 refuse with 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 1, 0.25f, 10, 0, true},         // the row's scale and offset
        {1, 1, 0, 0, 10, 100, 30, 300, 1, 0.1f, 0, 20, true},    // two readings: their span
        {1, 1, 2, 2, 10, 100, 30, 300, 1, 0.1f, 0, 0, true},     // two defined points
        {1, 1, 1, 2, 50, 500, 5, 10, 1, 0.1f, 4, 50, true},      // external span first
        {1, 0, 2, 3, 5, 10, 50, 500, 1, 0.1f, 4, 0, false},      // not defined: no date
        {1, 1, 0, 0, 10, 100, 30, 100, 0, 0, 0, 0, false},       // equal signals: refused
    };
    // Without manual calibration the slope and intercept are the row's scale 0.25 and offset 10.
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.manual) + " " + std::to_string(k.m1) + " " + std::to_string(k.m2));
        _genchan *c = make("XDMS_CATPCM", "old", "x");
        _virtdbparm e{};
        snprintf(e.DataFormat, sizeof e.DataFormat, "U12");
        snprintf(e.Description, sizeof e.Description, "Fuel Rate");
        snprintf(e.SigUnits, sizeof e.SigUnits, "Counts");
        snprintf(e.Units, sizeof e.Units, "l/h");
        e.BitLength = 12;
        e.Scale = 0.25f;
        e.Offset = 10;
        e.SrcBitSize = 12;
        e.AVTCal = 1;
        e.ManualCal = k.manual;
        e.CalDefined = k.defined;
        e.CalMode[0] = k.m1;
        e.CalMode[1] = k.m2;
        e.CalEngValue[0] = k.e1;
        e.CalSigValue[0] = k.s1;
        e.CalEngValue[1] = k.e2;
        e.CalSigValue[1] = k.s2;
        EXPECT_EQ(CHN(GenVirtXdcrFromDBParm)(&e, c), k.result);
        _genvirtxdcr *r = rec(c);
        EXPECT_STREQ(r->PCMAVTName, "Fuel Rate");
        EXPECT_STREQ(r->Gen.SigUnits, "Counts");
        EXPECT_STREQ(c->Units, "l/h");
        EXPECT_EQ(r->SrcDataBitLength, 12);
        // Every CAT PCM row gives data type 272, whatever its format.
        EXPECT_EQ(c->ChanDataType, 272);
        if (k.result) {
            EXPECT_FLOAT_EQ(r->Gen.CalSlope, k.slope);
            EXPECT_NEAR(r->Gen.CalIntercept, k.intercept, 1e-5);
            EXPECT_FLOAT_EQ(r->Gen.CalExpSpan, k.span);
        }
        EXPECT_EQ(c->CalDate[0] != '\0', k.dated);
    }
}

// ---- the bus message types ----

TEST_F(Virt, MessageBatchLinesTakeTheNamedInterfacesBaudRate) {
    // VB2's first entry has no baud rate, and its PWM rate 41600.7 is written as the whole number
    // 41600.
    vboard("MS_VBUS", "VB1", {{"CAN", {}, {}, 0, 0, 0, 0, 500000}});
    vboard("MS_VBUS", "VB2", {{"J1708", {}, {}}, {"CAN", {}, {}, 0, 0, 0, 0, 250000}, {"PWM", {}, {}, 0, 0, 0, 0, 41600.7f}});
    vboard("MS_DIOVBB", "DV1", {{"CAN", {}, {}, 0, 0, 0, 0, 125000}});
    vboard("MS_CATECM", "CE1", {{"J1939", {"ecm.txt"}, {5}}});
    const struct {
        const char *prefix, *conn, *iface, *lines;
    } cases[] = {
        {"XDVBUSMSG", "VB1", "CAN",
         "PROF_set %ch_M1 MsgType Binary\nPROF_set %ch_M1 MsgClass VEHBUS_MSG_CAN\nPROF_set %ch_M1 Connector VB1\n"
         "PROF_set %ch_M1 Channel -1\nPROF_set %ch_M1 HardInterface CAN\nPROF_set %ch_M1 BaudRate 500000\n"},
        // The board's first entry is another interface: the named one's rate is sent.
        {"XDVBUSMSG", "VB2", "CAN",
         "PROF_set %ch_M1 MsgType Binary\nPROF_set %ch_M1 MsgClass VEHBUS_MSG_CAN\nPROF_set %ch_M1 Connector VB2\n"
         "PROF_set %ch_M1 Channel -1\nPROF_set %ch_M1 HardInterface CAN\nPROF_set %ch_M1 BaudRate 250000\n"},
        {"XDVBUSMSG", "VB2", "PWM",
         "PROF_set %ch_M1 MsgType Binary\nPROF_set %ch_M1 MsgClass VEHBUS_MSG_PWM\nPROF_set %ch_M1 Connector VB2\n"
         "PROF_set %ch_M1 Channel -1\nPROF_set %ch_M1 HardInterface PWM\nPROF_set %ch_M1 BaudRate 41600\n"},
        {"XDVBUSMSG", "VB2", "J1708",
         "PROF_set %ch_M1 MsgType Binary\nPROF_set %ch_M1 MsgClass VEHBUS_MSG_J1708\nPROF_set %ch_M1 Connector VB2\n"
         "PROF_set %ch_M1 Channel -1\nPROF_set %ch_M1 HardInterface J1708\nPROF_set %ch_M1 BaudRate 0\n"},
        {"XDVBUSMSG", "VB9", "CAN",
         "PROF_set %ch_M1 MsgType Binary\nPROF_set %ch_M1 MsgClass VEHBUS_MSG_CAN\nPROF_set %ch_M1 Connector VB9\n"
         "PROF_set %ch_M1 Channel -1\nPROF_set %ch_M1 HardInterface CAN\nPROF_set %ch_M1 BaudRate 0\n"},
        {"XDDIOVBMMSG", "DV1", "CAN",
         "PROF_set %ch_M1 MsgType Binary\nPROF_set %ch_M1 MsgClass DIOVBM_MSG_CAN\nPROF_set %ch_M1 Connector DV1\n"
         "PROF_set %ch_M1 Channel -1\nPROF_set %ch_M1 HardInterface CAN\nPROF_set %ch_M1 BaudRate 125000\n"},
        {"XDCATECMMSG", "CE1.v3", "J1939",
         "PROF_set %ch_M1 MsgType ASCII\nPROF_set %ch_M1 MsgClass CATECM_MSG_CHAN\nPROF_set %ch_M1 Connector CE1\n"
         "PROF_set %ch_M1 Channel 2\nPROF_set %ch_M1 HardInterface J1939\nPROF_set %ch_M1 BaudRate 0\n"},
    };
    // Batch lines always give the connector's board, and a channel of -1 except for CAT ECM, where
    // CE1.v3 gives board CE1 and channel 2.
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.conn + " " + k.iface);
        _genchan *c = make(k.prefix, "M1", k.conn);
        // Loaded with checks, so the interface and data base must pass Load for every case.
        ASSERT_EQ(load(c, std::string("VB_HardInterface=") + k.iface + "\nVB_DataBase=ecm.txt\nVB_DBChecksum=5\n", 1), 1);
        int result = 0;
        EXPECT_EQ(batch(c, &result), k.lines);
        EXPECT_EQ(result, 1);
        EXPECT_STREQ(c->SpecText, k.iface);
    }
}

TEST_F(Virt, MessageTypesKeepTheirDataTypeAndRefuseDisplaysAndGroupEdits) {
    // Module entry 1 names the type, and TypeIdx 1 points the channel at it so the group-edit
    // refusal can name it.
    std::vector<TBaseModuleEntry> mods(2);
    snprintf(mods[1].name, sizeof mods[1].name, "Vehicle Bus Message");
    snprintf(mods[1].prefix, sizeof mods[1].prefix, "XDVBUSMSG");
    g->ChanMods = mods.data();
    g->NumChanMods = 2;
    _genchan *c = make("XDVBUSMSG", "M1", "VB1");
    c->TypeIdx = 1;
    c->ChanDataType = 32;
    // Load sets data type 264 over the 32 set just before it.
    ASSERT_EQ(load(c, "VB_HardInterface=CAN\n"), 1);
    EXPECT_EQ(c->ChanDataType, 264);
    EXPECT_EQ(listing(c), "    Hard Interface  = CAN\n");
    const std::string expect[] = {"<[[TEXT_DVM_NOTAPPL]]>", "<[[TEXT_SCOPE_NOTAPPL]]>", "<[[TEXT_SPECTRUM_NOTAPPL]]>"};
    for (int mode = 1; mode <= 4; ++mode) {
        host.clearRecords();
        // Modes 1 to 3 each refuse with one notice of type 769; mode 4 refuses without one.
        EXPECT_EQ(op<OpDisplay>("XDVBUSMSG", "Display")(c, nullptr, 0, mode, 0, 0), 0);
        if (mode <= 3) {
            ASSERT_EQ(host.notices().size(), 1u);
            EXPECT_EQ(host.notices()[0].type, 769u);
        } else {
            EXPECT_TRUE(host.notices().empty());
        }
    }
    host.clearRecords();
    _ptrList *list = nullptr;
    PtrListAdd(&list, c);
    EXPECT_EQ(op<OpGrpEdit>("XDVBUSMSG", "GrpEdit")(list), 0);
    PtrListDest(&list);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("Vehicle Bus Message"), std::string::npos) << host.notices()[0].text;
    int32_t wf = -1;
    // CE1.v129 is refused and reported as not well formed.
    EXPECT_EQ(op<OpAvail>("XDCATECMMSG", "AvailConn")(make("XDCATECMMSG", "M2", "CE1.v129"), &wf), 0);
    EXPECT_EQ(wf, 0);
    EXPECT_EQ(op<Op1>("XDVBUSMSG", "CheckRate")(c), 1);
    // The table is a local vector, so the pointer is cleared before it goes out of scope.
    g->ChanMods = nullptr;
    g->NumChanMods = 0;
}

} // namespace

namespace {

TEST_F(Virt, FreeConnectorTable) {
    _genhard *vb = vboard("MS_VBUS", "VB1", {{"CAN", {}, {}, 0, 0, 0, 0, 500000}});
    _genhard *ce = vboard("MS_CATECM", "CE1", {{"J1939", {"ecm.txt"}, {5}}});
    // VB1's v006 and CE1's v007 are marked used through the zero-based free list.
    availOf(vb)->Free[5] = 0;
    availOf(ce)->Free[6] = 0;
    const struct {
        const char *prefix, *conn;
        int result, wellFormed;
    } cases[] = {
        {"XDMS_VBUS", "VB1.v005", 1, 1},  {"XDMS_VBUS", "VB1.v006", 0, 1},   // used: kept with a warning
        {"XDMS_VBUS", "VB1.v129", 0, 0},  {"XDMS_VBUS", "VB1.x5", 0, 0},     // malformed: dropped
        {"XDMS_VBUS", "VB2.v001", 0, 1},  {"XDMS_CATECM", "CE1.v005", 1, 1}, // no such board: well formed
        {"XDMS_CATPCM", "CE1.v005", 0, 1}, {"XDCATECMMSG", "CE1.v007", 0, 1},
        {"XDCATECMMSG", "CE1.v008", 1, 1}, {"XDCATECMMSG", "CE1", 0, 0},
        {"XDVBUSMSG", "VB1", 1, 1},       {"XDVBUSMSG", "CE1", 0, 1},
    };
    // A used connector returns 0 but stays well formed; a malformed one returns 0 with wellFormed
    // 0; a board that does not exist, or one of another kind, returns 0 while still well formed.
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.conn);
        _genchan *c = make(k.prefix, "A1", k.conn);
        int32_t wf = -1;
        EXPECT_EQ(op<OpAvail>(k.prefix, "AvailConn")(c, &wf), k.result);
        EXPECT_EQ(wf, k.wellFormed);
    }
    // Once the message connector is taken, a second message channel finds it used.
    availOf(vb)->MsgFree = 0;
    int32_t wf = -1;
    // The message connector is one per board, so with MsgFree cleared a second bus message channel
    // on VB1 is refused while still well formed.
    EXPECT_EQ(op<OpAvail>("XDVBUSMSG", "AvailConn")(make("XDVBUSMSG", "A2", "VB1"), &wf), 0);
    EXPECT_EQ(wf, 1);
}

} // namespace

namespace {

// A configured interface, a date, slope 1 and two defined steps pass both the run check and the
// load check without any notice.
TEST_F(Virt, CheckBeforeARunStopsAtTheFirstRefusal) {
    vboard("MS_MPBSER", "MS1", {{"RS232", {}, {}}});
    _genchan *ok = make("XDMS_MPBSER", "S1", "MS1.v001");
    snprintf(rec(ok)->HardInterface, sizeof rec(ok)->HardInterface, "RS232");
    snprintf(ok->CalDate, sizeof ok->CalDate, "01/02/26");
    rec(ok)->Gen.CalSlope = 1;
    rec(ok)->Gen.CalSteps = 2;
    rec(ok)->Gen.Step[0] = {2, 0, 0};
    rec(ok)->Gen.Step[1] = {3, 1, 1};
    host.clearRecords();
    EXPECT_EQ(op<Op1>("XDMS_MPBSER", "Chk4Run")(ok), 1);
    EXPECT_TRUE(host.notices().empty()) << (host.notices().empty() ? "" : host.notices()[0].text);
    EXPECT_EQ(op<Op1>("XDMS_MPBSER", "ChkLoadX")(ok), 1);
    // The interface is not configured: one message, and no further check runs.
    snprintf(rec(ok)->HardInterface, sizeof rec(ok)->HardInterface, "RS485");
    host.clearRecords();
    // The run check stops at the interface: one notice that names RS485, and nothing from later
    // checks.
    EXPECT_EQ(op<Op1>("XDMS_MPBSER", "Chk4Run")(ok), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_GENVIRT_INT_NOCONFIG"), std::string::npos);
    EXPECT_NE(host.notices()[0].text.find("RS485"), std::string::npos);
    const size_t mark = logMark();
    // The load check refuses the same way but logs against the VB_HardInterface key.
    EXPECT_EQ(op<Op1>("XDMS_MPBSER", "ChkLoadX")(ok), 0);
    EXPECT_NE(logSince(mark).find("[VB_HardInterface]"), std::string::npos) << logSince(mark);
}

} // namespace
