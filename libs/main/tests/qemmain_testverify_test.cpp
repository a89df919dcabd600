// The transducer setup images of a node against the fake device's model: one file per
// board, of its kind's size, with the slots the connectors name; the processor board,
// DIO and universal digital images; the remote-control DIO board's image; the limit of
// eight DIO boards. The types' image operations are this program's own recording
// doubles (found by name before the libraries' own).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "qem_hardmods.h"
#include "qemfixture.h"
#include "recordingmain.h"
#include "testcmd.h"

using qemfixture::Instance;
using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace {

// Each double appends one line here, in call order; SetUp clears it before each test.
std::vector<std::string> g_calls;

// Sets the slot's bit in the image's mask word(s) and records the call.
int32_t analog(const char *kind, _genchan *c, int32_t slot, void *image) {
    // The image is read as an array of 32-bit mask words with one bit per slot. Slot 15 sets bit
    // 15 of word 0, and slot 40 sets bit 8 of word 1. With slots 0 and 15 on board BR1, the first
    // word becomes 0x8001, as the first test checks.
    auto *words = static_cast<uint32_t *>(image);
    words[slot / 32] |= 1u << (slot % 32);
    // Records the kind, the channel's first ID and the slot; returning 1 reports success to the
    // caller.
    g_calls.push_back(std::string(kind) + " " + c->IDs[0] + " slot " + std::to_string(slot));
    return 1;
}
// Marks the image by setting the top bit of its first word, whatever the mask, and logs the mask
// it was given.
int32_t digital(const char *kind, const char *id, int32_t mask, void *image) {
    static_cast<uint32_t *>(image)[0] |= 0x80000000u;
    g_calls.push_back(std::string(kind) + " " + id + " mask " + std::to_string(mask));
    return 1;
}

} // namespace

// Defines an exported C function named from the prefix, e.g. XDMS_BRIDGEXdcrFile. Its second
// integer argument is ignored, and the prefix text becomes the recorded kind.
#define ANALOG_DOUBLE(P)                                                                                           \
    extern "C" __attribute__((visibility("default"))) int32_t P##XdcrFile(_genchan *c, int32_t, int32_t slot,      \
                                                                          void *image) {                           \
        return analog(#P, c, slot, image);                                                                         \
    }
// Digital channel double: the recorded ID is the channel's first ID entry.
#define CHAN_DIGITAL_DOUBLE(P)                                                                                     \
    extern "C" __attribute__((visibility("default"))) int32_t P##XdcrFile(_genchan *c, int32_t mask, void *image) { \
        return digital(#P, c->IDs[0], mask, image);                                                                \
    }
// Digital data-mode double: the recorded ID is the data record's own ID field.
#define DATA_DIGITAL_DOUBLE(P)                                                                                     \
    extern "C" __attribute__((visibility("default"))) int32_t P##XdcrFile(_gendata *d, int32_t mask, void *image) { \
        return digital(#P, d->ID, mask, image);                                                                    \
    }
// One double for each prefix the test items below use.
ANALOG_DOUBLE(XDMS_BRIDGE)
ANALOG_DOUBLE(XDMS_LOLEV)
ANALOG_DOUBLE(XDMS_HLSS)
CHAN_DIGITAL_DOUBLE(XDMS_DIGPC)
CHAN_DIGITAL_DOUBLE(XDMS_DIGBWI)
CHAN_DIGITAL_DOUBLE(XDMS_DIOBWI)
DATA_DIGITAL_DOUBLE(MS_DIGBWO)
DATA_DIGITAL_DOUBLE(MS_DIOBWO)
DATA_DIGITAL_DOUBLE(MS_UDBBWO)

namespace {

// A channel as the tests describe it: prefix, its single ID, and connector ID text.
struct Chan {
    std::string prefix, id, conn;
};
// Same fields as Chan but a separate type, so a data list can't be passed where the channel list
// is expected.
struct Data {
    std::string prefix, id, conn;
};
// lite sets the Lite flag of the board's DIO module record.
struct Board {
    std::string prefix, id;
    bool lite = false;
};

// In-memory items of the node "127.0.0.1" (the preferences' device), put in place of the
// setup's lists while they live.
class Items {
public:
    Items(const std::vector<Chan> &chans, const std::vector<Data> &data, const std::vector<Board> &boards) {
        TSharedGlobal &g = SharedGlobal;
        saved_ = {g.ChanList, g.DataList, g.HardList, g.HardItems, g.NumHard};
        for (const auto &c : chans) {
            // calloc zero-fills, so every field not set below starts as zero or null.
            auto *r = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            // prefixes_ is a deque, so appending never moves earlier strings, and the Prefix
            // pointers taken from them stay valid.
            prefixes_.push_back(c.prefix);
            r->Prefix = const_cast<char *>(prefixes_.back().c_str());
            // A one-entry ID array per channel; its pointer is filled in by the second loop.
            ids_.push_back(std::make_unique<char *[]>(1));
            idText_.push_back(c.id);
            r->NumIDs = 1;
            snprintf(r->NodeName, sizeof r->NodeName, "127.0.0.1");
            snprintf(r->ConnID, sizeof r->ConnID, "%s", c.conn.c_str());
            r->TypeIdx = -1;
            chans_.push_back(r);
        }
        // ID pointers are taken only once all channels exist, because idText_ is a vector whose
        // growth can move its strings and invalidate earlier c_str pointers.
        for (size_t i = 0; i < chans_.size(); ++i) {
            ids_[i][0] = const_cast<char *>(idText_[i].c_str());
            chans_[i]->IDs = ids_[i].get();
            // The last record's Next is null; an empty input leaves no records and a null head.
            chans_[i]->Next = i + 1 < chans_.size() ? chans_[i + 1] : nullptr;
        }
        for (const auto &d : data) {
            auto *r = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
            prefixes_.push_back(d.prefix);
            r->Prefix = const_cast<char *>(prefixes_.back().c_str());
            snprintf(r->ID, sizeof r->ID, "%s", d.id.c_str());
            snprintf(r->NodeName, sizeof r->NodeName, "127.0.0.1");
            snprintf(r->Connector, sizeof r->Connector, "%s", d.conn.c_str());
            r->TypeIndex = -1;
            data_.push_back(r);
        }
        for (size_t i = 0; i < data_.size(); ++i)
            data_[i]->Next = i + 1 < data_.size() ? data_[i + 1] : nullptr;
        for (const auto &b : boards) {
            auto *r = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
            prefixes_.push_back(b.prefix);
            r->Prefix = const_cast<char *>(prefixes_.back().c_str());
            snprintf(r->BoardID, sizeof r->BoardID, "%s", b.id.c_str());
            snprintf(r->NodeName, sizeof r->NodeName, "127.0.0.1");
            auto *dio = static_cast<_diomod *>(calloc(1, sizeof(_diomod)));
            dio->Lite = b.lite ? 1 : 0;
            for (int k = 0; k < 3; ++k) {
                // Bank k gets input mask 0x0F00 | (0x0F << k), i.e. 0x0F0F, 0x0F1E, 0x0F3C, and
                // output power 5, 6, 7, so the image checks can tell the banks apart.
                dio->Bank[k].InputMask = static_cast<uint16_t>(0x0F00 | (0x0F << k)); // distinct per bank
                dio->Bank[k].OutputPower = static_cast<uint16_t>(5 + k);
            }
            // The DIO module record belongs to its board and is freed with it in the destructor.
            r->ModRec = dio;
            hard_.push_back(r);
        }
        for (size_t i = 0; i < hard_.size(); ++i)
            hard_[i]->Next = i + 1 < hard_.size() ? hard_[i + 1] : nullptr;
        g.ChanList = chans_.empty() ? nullptr : chans_[0];
        g.DataList = data_.empty() ? nullptr : data_[0];
        g.HardList = hard_.empty() ? nullptr : hard_[0];
        // HardItems points into hard_'s buffer, so hard_ must not change while the globals use it.
        g.HardItems = hard_.empty() ? nullptr : hard_.data();
        g.NumHard = static_cast<uint32_t>(hard_.size());
    }
    ~Items() {
        TSharedGlobal &g = SharedGlobal;
        // The globals are restored before the records are freed, so they never point at freed
        // memory.
        g.ChanList = saved_.chans;
        g.DataList = saved_.data;
        g.HardList = saved_.hard;
        g.HardItems = saved_.items;
        g.NumHard = saved_.numHard;
        for (auto *c : chans_)
            free(c);
        for (auto *d : data_)
            free(d);
        for (auto *h : hard_) {
            free(h->ModRec);
            free(h);
        }
    }

private:
    // The global values seen at construction, put back by the destructor.
    struct Saved {
        _genchan *chans;
        _gendata *data;
        _genhard *hard;
        _genhard **items;
        uint32_t numHard;
    } saved_;
    std::vector<_genchan *> chans_;
    std::vector<_gendata *> data_;
    std::vector<_genhard *> hard_;
    std::vector<std::unique_ptr<char *[]>> ids_;
    std::vector<std::string> idText_;
    std::deque<std::string> prefixes_;
};

// The library writes the connector ID into a zeroed buffer; the returned string ends at its first
// NUL. The three helpers below work the same way.
std::string conn(int index, const char *board, int slot) {
    char out[KIV_CONNID_SIZE] = {};
    FormGenXdcrConnID(index, board, slot, out);
    return out;
}
std::string mpbConn(const char *board, int kindMask) {
    char out[KIV_CONNID_SIZE] = {};
    FormMpbDigConnID(board, kindMask, out);
    return out;
}
std::string dioConn(const char *board, int kindMask, int bank) {
    char out[KIV_CONNID_SIZE] = {};
    FormDioDigConnID(board, kindMask, bank, out);
    return out;
}
std::string udbConn(const char *board, int kind, int index) {
    char out[KIV_CONNID_SIZE] = {};
    FormUdbDigConnID(board, kind, index, out);
    return out;
}

// Reads four bytes at the offset as a little-endian word: bytes 01 80 00 00 give 0x8001. The
// offset must leave four bytes in the string.
uint32_t le32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Images : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        in.host().setStrict(true);
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        ASSERT_EQ(PQemMain->OpenNetwork(), 1);
        in.host().clearRecords();
        g_calls.clear();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order; any host question without a scripted answer fails the
        // test.
        PQemMain->CloseNetwork();
        IopSetTestPort(0);
        device.set_responder(nullptr);
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // Gives each file whose path starts with the transducer directory as "path size", in the order
    // the model lists them.
    std::vector<std::string> xdcrFiles() const {
        std::vector<std::string> out;
        for (const auto &f : model.files())
            if (f.first.rfind("\\xdcr\\", 0) == 0)
                out.push_back(f.first + " " + std::to_string(f.second.size()));
        return out;
    }
    bool told(const std::string &part) {
        for (const auto &n : in.host().notices())
            if (contains(n.text, part))
                return true;
        return false;
    }
    Instance in;
    FakeDevice device;
    DeviceModel model;
    // Declared after device, which it is built from; members are constructed in declaration order,
    // so device exists first.
    SteppedClock clock{&device};
};

TEST_F(Images, AnalogBoardsOneFileEachOfTheirSize) {
    // Two bridge channels on BR1 at slots 0 and 15, one on BR2 at slot 2, and one each on LL1 slot
    // 7 and HS1 slot 5; no data modes or boards.
    Items items({{"XDMS_BRIDGE", "B1", conn(12, "BR1", 0)},
                 {"XDMS_BRIDGE", "B16", conn(12, "BR1", 15)},
                 {"XDMS_BRIDGE", "C3", conn(12, "BR2", 2)},
                 {"XDMS_LOLEV", "L", conn(3, "LL1", 7)},
                 {"XDMS_HLSS", "H", conn(2, "HS1", 5)}},
                {}, {});
    // Second argument 0: no remote control, so no DIO board is required.
    ASSERT_EQ(PQemMain->SaveXdcrChanInfo("test_2_3", 0), 1);
    // One file per board named setup.board; its size follows its kind, so both bridge boards give
    // 7368 bytes.
    EXPECT_EQ(xdcrFiles(), (std::vector<std::string>{"\\xdcr\\test_2_3.BR1 7368", "\\xdcr\\test_2_3.BR2 7368",
                                                     "\\xdcr\\test_2_3.HS1 7560", "\\xdcr\\test_2_3.LL1 1384"}));
    // BR1's first mask word holds slots 0 and 15: 1 | 1<<15 = 0x8001.
    EXPECT_EQ(le32(model.file("\\xdcr\\test_2_3.BR1"), 0), 0x8001u);
    EXPECT_EQ(le32(model.file("\\xdcr\\test_2_3.BR2"), 0), 0x4u);
    EXPECT_EQ(le32(model.file("\\xdcr\\test_2_3.LL1"), 0), 1u << 7);
    EXPECT_EQ(le32(model.file("\\xdcr\\test_2_3.HS1"), 0), 1u << 5);
    // No processor board, DIO or universal digital file without their items.
    EXPECT_TRUE(in.host().notices().empty());
}

TEST_F(Images, DigitalBoards) {
    struct Case {
        const char *name;
        std::vector<Chan> chans;
        std::vector<Data> data;
        std::vector<Board> boards;
        // Passed as the save's second argument; 1 asks for the remote-control DIO board.
        int dioRemote;
        int result;
        std::vector<std::string> files;
        // Empty when no notice is expected; otherwise the text a notice must contain.
        const char *told;
    } cases[] = {
        {"processor board: counters, inputs and outputs in one image",
         {{"XDMS_DIGPC", "P1", mpbConn("MPB_0", 1 << 2)}, {"XDMS_DIGBWI", "I", mpbConn("MPB_0", 2)}},
         {{"MS_DIGBWO", "O", mpbConn("MPB_0", 1)}},
         {},
         0, 1, {"\\xdcr\\test.MPB_0 1024"}, ""},
        {"DIO inputs and outputs on two boards",
         {{"XDMS_DIOBWI", "I1", dioConn("DIO1", 2, 1)}},
         {{"MS_DIOBWO", "O2", dioConn("DIO2", 1, 0)}},
         {{"MS_DIO", "DIO1"}, {"MS_DIO", "DIO2", true}},
         0, 1, {"\\xdcr\\test.DIO1 2508", "\\xdcr\\test.DIO2 2508"}, ""},
        {"remote-control DIO board gets an image without items",
         {}, {}, {{"MS_DIO", "DIOR"}}, 1, 1, {"\\xdcr\\test.DIOR 2508"}, ""},
        {"remote control without a DIO board", {}, {}, {}, 1, 0, {}, "Can't find DIO board for Remote Test Run Control"},
        {"universal digital outputs",
         {}, {{"MS_UDBBWO", "U", udbConn("UDB1", 0, 3)}}, {}, 0, 1, {"\\xdcr\\test.UDB1 11552"}, ""},
        {"no digital items: no file", {}, {}, {{"MS_DIO", "DIO1"}}, 0, 1, {}, ""},
    };
    std::string full, lite;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        in.host().clearRecords();
        model.clearEvents();
        // The model keeps files between cases, so each one is emptied first, and empty files are
        // left out of the comparison below.
        for (const auto &f : model.files())
            model.putFile(f.first, "");
        // Items lives only to the end of the iteration, so each case's lists are installed for its
        // own save alone.
        Items items(c.chans, c.data, c.boards);
        EXPECT_EQ(PQemMain->SaveXdcrChanInfo("test", c.dioRemote), c.result);
        std::vector<std::string> files;
        for (const auto &f : model.files())
            if (f.first.rfind("\\xdcr\\", 0) == 0 && !f.second.empty())
                files.push_back(f.first + " " + std::to_string(f.second.size()));
        EXPECT_EQ(files, c.files);
        // A failing case must give both its own reason and the general write-failure message.
        if (c.told[0] != '\0') {
            EXPECT_TRUE(told(c.told));
            EXPECT_TRUE(told("KIV transducer file write failure"));
        } else {
            EXPECT_TRUE(in.host().notices().empty()) << in.host().notices()[0].text;
        }
        // The two DIO images from this case are kept for the bank checks after the loop: DIO1 is
        // full, DIO2 is lite.
        if (std::string(c.name).rfind("DIO inputs", 0) == 0) {
            full = model.file("\\xdcr\\test.DIO1");
            lite = model.file("\\xdcr\\test.DIO2");
        }
    }
    // The DIO image carries each bank's configuration at the start of its section: all
    // three banks of a full board, bank A alone of a lite one.
    ASSERT_EQ(full.size(), 2508u);
    // 2508 bytes make three 836-byte bank sections.
    ASSERT_EQ(lite.size(), 2508u);
    for (int bank = 0; bank < 3; ++bank) {
        const size_t at = 836u * static_cast<size_t>(bank);
        // The first word is the low byte of the inverted input mask. Bank 0 gives ~0x0F0F & 0xFF =
        // 0xF0, bank 1 gives 0xE1 and bank 2 gives 0xC3.
        EXPECT_EQ(le32(full, at), ~(0x0F00u | (0x0Fu << bank)) & 0xFFu) << bank;
        EXPECT_EQ(le32(full, at + 4), 5u + static_cast<uint32_t>(bank)) << bank;
        // The lite board carries only bank A's output power 5 and leaves the other sections' words
        // zero.
        EXPECT_EQ(le32(lite, at + 4), bank == 0 ? 5u : 0u) << bank;
    }
}

TEST_F(Images, NinthDioBoardIsRefused) {
    // Eight boards are accepted, and a ninth makes the save fail.
    for (int boards : {8, 9}) {
        SCOPED_TRACE(boards);
        in.host().clearRecords();
        std::vector<Chan> chans;
        std::vector<Board> hard;
        for (int i = 1; i <= boards; ++i) {
            const std::string id = "DIO" + std::to_string(i);
            // Each board gets one input channel on bank 0, so each one needs a file of its own.
            chans.push_back({"XDMS_DIOBWI", "I" + std::to_string(i), dioConn(id.c_str(), 2, 0)});
            hard.push_back({"MS_DIO", id});
        }
        Items items(chans, {}, hard);
        // The save returns 1 with eight boards and 0 with nine.
        EXPECT_EQ(PQemMain->SaveXdcrChanInfo("t9", 0), boards == 8 ? 1 : 0);
        int written = 0;
        for (const auto &f : model.files())
            written += f.first.rfind("\\xdcr\\t9.", 0) == 0 ? 1 : 0;
        EXPECT_EQ(written, boards == 8 ? 8 : 8); // the ninth never gets a file
        if (boards == 9) {
            // The refusal notice names the board that went over the limit.
            EXPECT_TRUE(told("board <DIO9>"));
            EXPECT_FALSE(model.hasFile("\\xdcr\\t9.DIO9"));
        }
    }
}

} // namespace
