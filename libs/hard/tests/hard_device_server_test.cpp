// The hardware module library's boards as the link library's hardware list query reads
// them from the real server on the rack with one board of every simulated kind: each
// board comes back with its kind, version and serial as the rack file gives them; saved,
// loaded and saved again every record gives the same text, and a second query gives the
// same records.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kivboards.h"
#include "qem_calldll.h"
#include "qem_hardmods.h"
#include "qem_items.h"
#include "qemprofile.h"
#include "vesk/testing/link_device.h"

namespace {

// The kinds of the library, registered as the test library's start-up would.
const char *const kKinds[] = {"MS_DIO",    "MS_HILEV", "MS_LOLEV",  "MS_BRIDGE", "MS_ISOTC",  "MS_STDTC",
                              "MS_HLSS",   "MS_MDI",   "MS_MPB",    "VL_PWR",    "MS_UDB",    "MS_VBUS",
                              "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"};

// The rack file's boards: name, kind of the hardware list, the library's kind, version,
// serial (the processor board's serial port reports none of its own).
struct RackBoard {
    const char *name;
    uint8_t kind;
    const char *prefix, *version, *serial;
};
const RackBoard kRack[] = {
    {"MPB_0", 0, "MS_MPB", "v4.8", "SN-2001"},         {"Brg_3", 0, "MS_BRIDGE", "v1.0", "QXBRG.02-1"},
    {"DIO_5", 0, "MS_DIO", "v2.1", "QXDIO.01-4"},      {"UDB_6", 0, "MS_UDB", "v1.3", "QXUDB.01-2"},
    {"HLSS_7", 9, "MS_HLSS", "v1.2", "QXHLS.01-5"},    {"IsoTC_8", 0, "MS_ISOTC", "v1.0", "QXITC.01-1"},
    {"StdTC_9", 0, "MS_STDTC", "v1.0", "QXSTC.01-1"},  {"MDI_13", 0, "MS_MDI", "v1.0", "QXMDI.01-1"},
    {"GPS_14", 0, "MS_DIOGPS", "v1.0", "QXGPS.01-1"},  {"MPBSer", 0, "MS_MPBSER", "", ""},
    {"VBus_10", 0, "MS_VBUS", "v1.0", "QXVBB.01-1"},   {"CatP_11", 0, "MS_CATPCM", "v1.0", "QXCTP.01-1"},
    {"VBM_15", 0, "MS_DIOVBB", "v2.4", "QXDVB.01-1"},  {"HiLev_1", 0, "MS_HILEV", "", "QXHLB.01-1"},
    {"LoLev_4", 0, "MS_LOLEV", "", "LLB-0105"},
};

typedef int32_t (*OpSave)(_genhard *, int32_t *, TQEMWriteProfileState *);
typedef int32_t (*Op1)(_genhard *);
typedef int32_t (*Op2)(_genhard *, void *);

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HardDevice : public vesk::testing::LinkDeviceTest {
protected:
    // Boots the device on the rack (as the lite edition when asked) and opens its node.
    void start(const std::string &rack = vesk::testing::full_rack(), bool lite = false)
    {
        if (lite) {
            ASSERT_TRUE(root_.mark_lite());
        }
        ASSERT_NO_FATAL_FAILURE(boot({QEMMSHRD_PATH}, rack));
        ASSERT_TRUE(host_.loadMessages(QEMMSHRD_MESSAGE_FILE));
        for (const char *k : kKinds) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", k);
            snprintf(e.prefix, sizeof e.prefix, "%s", k);
            mods_.push_back(e);
        }
        shared_->HardMods = mods_.data();
        shared_->NumHardMods = static_cast<int32_t>(mods_.size());
        shared_->DefPipeFrameSize_5x = 1;
        dir_ = root_.scratch();
        ASSERT_NO_FATAL_FAILURE(open());
    }
    void TearDown() override
    {
        for (_genhard **l : {&first_, &second_})
            freeList(l);
        for (_genhard *h : loaded_) {
            call<Op1>(h, "Destroy")(h);
            free(h->Section);
            free(h);
        }
        if (shared_) {
            shared_->HardMods = nullptr;
            shared_->NumHardMods = 0;
        }
        LinkDeviceTest::TearDown();
    }
    template <class F>
    static F call(const _genhard *h, const char *op)
    {
        auto f = reinterpret_cast<F>(qemhost::Host::find((std::string(h->Prefix) + op).c_str()));
        EXPECT_NE(f, nullptr) << h->Prefix << op;
        return f;
    }
    void freeList(_genhard **list)
    {
        for (_genhard *h = *list; h != nullptr; h = h->Next) {
            free(h->Section);
            h->Section = nullptr;
        }
        DestKIVHardModList(list);
    }

    // The device's boards through the list query: those of the smart-module kind (9)
    // only, or every other one.
    _genhard *query(bool smart)
    {
        _tstrList *all = nullptr, *ids = nullptr;
        uint8_t *allKinds = nullptr;
        EXPECT_EQ(QueryKIVHardList(comm(), &all, &allKinds), 1) << notices();
        std::vector<uint8_t> kinds;
        size_t i = 0;
        for (_tstrList *e = all; e != nullptr; e = e->next, ++i)
            if ((allKinds[i] == 9) == smart) {
                TStrListAdd(&ids, e->text);
                kinds.push_back(allKinds[i]);
            }
        TStrListDest(&all);
        free(allKinds);
        _genhard *list = nullptr;
        float rate = 0;
        int step = 0;
        EXPECT_EQ(QueryKIVHardModList(shared_.get(), ids, kinds.data(), &list, &rate, 0, nullptr, &step), 1)
            << notices();
        EXPECT_EQ(rate, 100000.0f);
        TStrListDest(&ids);
        for (_genhard *h = list; h != nullptr; h = h->Next)
            h->Section = strdup("HardItem_1");
        return list;
    }

    // The record's keys as the kind's Save writes them.
    std::string save(_genhard *h)
    {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        int32_t count = 0;
        EXPECT_EQ(call<OpSave>(h, "Save")(h, &count, state), 1) << h->BoardID;
        const std::string path = dir_ + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }

    // A new record of the kind loaded from the saved text.
    _genhard *reload(const _genhard *from, const std::string &text)
    {
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        memcpy(h->BoardID, from->BoardID, sizeof h->BoardID);
        memcpy(h->NodeName, from->NodeName, sizeof h->NodeName);
        memcpy(h->SerialNum, from->SerialNum, sizeof h->SerialNum);
        memcpy(h->CodeVersion, from->CodeVersion, sizeof h->CodeVersion);
        h->Prefix = from->Prefix;
        h->TypeIdx = from->TypeIdx;
        h->Shared = shared_.get();
        h->Section = strdup("HardItem_1");
        loaded_.push_back(h);
        EXPECT_EQ(call<Op1>(h, "Init")(h), 1);
        h->ModuleLoaded = 1;
        const std::string path = dir_ + "/in.qem";
        std::ofstream(path) << text;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        EXPECT_EQ(call<Op2>(h, "Load")(h, state), 1) << from->BoardID;
        DestroyQEMReadProfiler(state);
        return h;
    }

    // Each record saved, loaded and saved again, and compared with a second query's.
    void check(const std::vector<_genhard *> &boards, bool smart);

    std::vector<TBaseModuleEntry> mods_;
    std::string dir_;
    _genhard *first_ = nullptr, *second_ = nullptr;
    std::vector<_genhard *> loaded_;
};

TEST_F(HardDevice, TheListQueryReadsEveryBoardOfTheRackAndItsRecordsRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(start());
    first_ = query(false);
    std::vector<_genhard *> boards;
    for (_genhard *h = first_; h != nullptr; h = h->Next)
        boards.push_back(h);
    std::vector<RackBoard> rack;
    for (const RackBoard &r : kRack)
        if (r.kind != 9)
            rack.push_back(r);
    ASSERT_EQ(boards.size(), rack.size()) << notices();
    for (size_t i = 0; i < boards.size(); ++i) {
        const RackBoard &r = rack[i];
        const _genhard *h = boards[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(h->BoardID, r.name);
        ASSERT_NE(h->Prefix, nullptr);
        EXPECT_STREQ(h->Prefix, r.prefix);
        EXPECT_EQ(h->ModuleLoaded, 1);
        if (*r.version) {
            EXPECT_STREQ(h->CodeVersion, r.version);
        }
        if (*r.serial) {
            EXPECT_STREQ(h->SerialNum, r.serial);
        }
    }

    for (_genhard *h : boards) {
        const std::string text = save(h);
        if (strcmp(h->BoardID, "DIO_5") == 0) {
            EXPECT_NE(text.find("InputMask_3="), std::string::npos) << text;
        }
        if (strcmp(h->BoardID, "Brg_3") == 0) {
            EXPECT_NE(text.find("DaughterBoard="), std::string::npos) << text;
        }
    }
    check(boards, false);
}

// The smart-module board's module query says whether the RAM disk defines the board's slot
// in the word the library reads for it; a zero there fails the whole hardware list query.
TEST_F(HardDevice, TheSmartModuleBoardAndItsModulesRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(start());
    first_ = query(true);
    std::vector<_genhard *> boards;
    for (_genhard *h = first_; h != nullptr; h = h->Next)
        boards.push_back(h);
    ASSERT_EQ(boards.size(), 1u) << notices();
    EXPECT_STREQ(boards[0]->BoardID, "HLSS_7");
    EXPECT_STREQ(boards[0]->Prefix, "MS_HLSS");
    EXPECT_STREQ(boards[0]->SerialNum, "QXHLS.01-5");
    check(boards, true);
}

// The lite edition's boards (serials "VL..."): the lite models, the lite records.
TEST_F(HardDevice, LiteBoardsReadAsLite)
{
    ASSERT_NO_FATAL_FAILURE(start(std::string(VESK_SOURCE_DIR) + "/libs/hard/tests/lite.rack", true));
    first_ = query(false);
    std::vector<_genhard *> boards;
    for (_genhard *h = first_; h != nullptr; h = h->Next)
        boards.push_back(h);
    ASSERT_EQ(boards.size(), 4u) << notices();
    // A lite DIO board has one bank; a lite bridge board takes no daughter board.
    const struct {
        const char *id, *prefix, *serial, *has, *lacks;
    } kLite[] = {{"MPB_0", "MS_MPB", "VL-3001", "PCMCardState=", ""},
                 {"Brg_3", "MS_BRIDGE", "VLBRG.02-1", "BadCharData=0", "DaughterBoard="},
                 {"DIO_5", "MS_DIO", "VLDIO.01-4", "InputMask_1=FFF", "InputMask_2="},
                 {"UDB_6", "MS_UDB", "VLUDB.01-2", "DaughterBoard=0", ""}};
    for (size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE(kLite[i].id);
        EXPECT_STREQ(boards[i]->BoardID, kLite[i].id);
        EXPECT_STREQ(boards[i]->Prefix, kLite[i].prefix);
        EXPECT_STREQ(boards[i]->SerialNum, kLite[i].serial);
        const std::string text = save(boards[i]);
        EXPECT_NE(text.find(kLite[i].has), std::string::npos) << text;
        if (*kLite[i].lacks) {
            EXPECT_EQ(text.find(kLite[i].lacks), std::string::npos) << text;
        }
    }
    check(boards, false);
}

void HardDevice::check(const std::vector<_genhard *> &boards, bool smart)
{
    // Saved, loaded and saved again: the same text; a second query: the same records.
    std::map<std::string, std::string> texts;
    for (_genhard *h : boards) {
        SCOPED_TRACE(h->BoardID);
        const std::string text = save(h);
        EXPECT_FALSE(text.empty());
        texts[h->BoardID] = text;
        EXPECT_EQ(save(reload(h, text)), text);
    }
    second_ = query(smart);
    size_t n = 0;
    for (_genhard *h = second_; h != nullptr; h = h->Next, ++n) {
        SCOPED_TRACE(h->BoardID);
        ASSERT_LT(n, boards.size());
        EXPECT_STREQ(h->BoardID, boards[n]->BoardID);
        EXPECT_STREQ(h->Prefix, boards[n]->Prefix);
        EXPECT_STREQ(h->CodeVersion, boards[n]->CodeVersion);
        EXPECT_STREQ(h->SerialNum, boards[n]->SerialNum);
        EXPECT_STREQ(h->SpecText, boards[n]->SpecText);
        EXPECT_EQ(save(h), texts[h->BoardID]);
    }
    EXPECT_EQ(n, boards.size());
    EXPECT_TRUE(server_.running());
}

} // namespace
