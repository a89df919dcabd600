// The hardware module list of a device, the board presence question and the ECN check.
#include "link_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "hardtable.h"
#include "kivboards.h"

namespace linktest {
namespace hardlist_test {

// Loads the fake module library and reaches its destroy counter by symbol. The hardware table is
// built on the shared block, and TearDown releases the table before the library is closed.
class HardList : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // RTLD_GLOBAL makes the library's symbols available to later symbol resolution in the
        // process, not only through this handle.
        lib = dlopen(QEMFAKEHARD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        destroyed = reinterpret_cast<int32_t (*)(void *)>(dlsym(lib, "FAKE_HBDestroyCount"));
        ASSERT_NE(destroyed, nullptr);
        hw = std::make_unique<HardTable>(shared.get());
    }
    void TearDown() override {
        TStrListDest(&ids);
        hw.reset();
        if (lib != nullptr) dlclose(lib);
        LinkTest::TearDown();
    }
    // Appends the IDs in order; the kind arrays that the tests pass are read by the same position.
    void boards(std::initializer_list<const char *> names) {
        for (const char *n : names)
            TStrListAdd(&ids, n);
    }
    void *lib = nullptr;
    int32_t (*destroyed)(void *) = nullptr;
    std::unique_ptr<HardTable> hw;
    _tstrList *ids = nullptr;
};

// With no IDs the query returns 1 and leaves the list pointer and rate as given. The 0x1 sentinel
// would show any write, and no session is ever opened.
TEST_F(HardList, EmptyBoardListTouchesNothing) {
    attach();
    _genhard *list = reinterpret_cast<_genhard *>(0x1);
    float rate = 7;
    EXPECT_EQ(QueryKIVHardModList(shared.get(), nullptr, nullptr, &list, &rate, 1, nullptr, nullptr), 1);
    EXPECT_EQ(list, reinterpret_cast<_genhard *>(0x1));
    EXPECT_EQ(rate, 7.0f);
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(HardList, FailedBoardQueryFreesTheListAndRestoresTheRate) {
    std::string nv = nvBlock();
    nv[12] = 1;
    // Built like the combined query for smart boards: kind 9, the board count, then each board
    // with 0xFFFF in mask word 0 and seven zero words.
    std::string smartRequest = "j" + u8(9) + u8(3);
    for (const char *b : {"HLB1", "HSS1", "LLB1"}) {
        smartRequest += cstr(b) + u32(0xFFFFu);
        for (int i = 1; i < 8; ++i)
            smartRequest += u32(0);
    }
    smartRequest += u8(0) + u8(1);
    // One script serves three calls. The first call's 'H' reply names an unknown model, the
    // second's combined reply does the same, and the third call meets a cut right after its 'N'
    // request.
    control(cp()
                .expect("N" + u8(1))
                .send(nv)
                .expect("H" + cstr("HLB1"))
                .send(cstr("NOSUCH1"))
                .expect("N" + u8(1))
                .send(nv)
                .expect(smartRequest)
                .send(cstr("NOSUCH2"))
                .expect("N" + u8(1))
                .cut());
    boards({"HLB1", "HSS1", "LLB1"});
    const uint8_t kinds[] = {0, 9, 0};
    _genhard *list = nullptr;
    float rate = 7;
    // The first board's model is unknown: the query fails and nothing stays.
    EXPECT_EQ(QueryKIVHardModList(shared.get(), ids, kinds, &list, &rate, 1, nullptr, nullptr), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(rate, 0.0f);
    // After the failure the caller's rate reads 0, while the shared master rate still reads
    // 100000.
    EXPECT_EQ(shared->MasterSampleRate, 100000.0f);

    // Only smart-module boards: the combined query (failing) after the walk.
    const uint8_t smart[] = {9, 9, 9};
    EXPECT_EQ(QueryKIVHardModList(shared.get(), ids, smart, &list, &rate, 1, nullptr, nullptr), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(shared->MasterSampleRate, 100000.0f);

    // The non-volatile block cannot be read: 0 before any record is made.
    EXPECT_EQ(QueryKIVHardModList(shared.get(), ids, kinds, &list, &rate, 1, nullptr, nullptr), 0);
    EXPECT_EQ(rate, 0.0f);
    EXPECT_EQ(ControlLinkClose(shared.get()), 5u);
}

// Kind bytes 3 and 200 are neither 0 nor 9. Each board is dropped with its own notice, so the list
// stays null while the call still returns 1.
TEST_F(HardList, UnexpectedKindBytesDropTheirBoards) {
    std::string nv = nvBlock();
    nv[12] = 1;
    control(cp().expect("N" + u8(1)).send(nv));
    boards({"X1", "X2"});
    const uint8_t kinds[] = {3, 200};
    _genhard *list = reinterpret_cast<_genhard *>(0x1);
    float rate = 0;
    shared->MasterSampleRate = 0;
    EXPECT_EQ(QueryKIVHardModList(shared.get(), ids, kinds, &list, &rate, 1, nullptr, nullptr), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(rate, 98304.0f);
    EXPECT_EQ(shared->MasterSampleRate, 0.0f);
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].text,
              "Support for Smart Modules is limited to HLSS boards in function <QueryKIVHardModList()>!");
    EXPECT_EQ(host.notices()[0].caption, "<[[TEXT_CAP_QEMINTERR]]>QEM Internal Error");
    EXPECT_EQ(host.notices()[0].type, 257u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// Of four entries, only the first has both an index inside the table and a loaded module, so only
// it reaches the type's destroy. All four records are still freed, the head is nulled, and the
// call returns the address it was given.
TEST_F(HardList, DestroyOnlyWhatWasLoaded) {
    const int32_t type = hw->registerType("FAKE_HB");
    auto make = [&](int32_t idx, int loaded) {
        // Zeroed so that Next starts null and only the fields set here differ between the entries.
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        h->Shared = shared.get();
        h->TypeIdx = idx;
        h->ModuleLoaded = loaded;
        return h;
    };
    _genhard *list = make(type, 1);
    list->Next = make(type, 0);
    list->Next->Next = make(-1, 1);
    list->Next->Next->Next = make(5, 1); // outside the table
    const int32_t before = destroyed(nullptr);
    EXPECT_EQ(DestKIVHardModList(&list), &list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(destroyed(nullptr), before + 1);
    EXPECT_EQ(DestKIVHardModList(&list), &list); // an empty chain
}

// attach() gives no sub-link, so the list query fails and the board is reported absent with return
// 0. The last argument decides whether the empty-slot notice is raised.
TEST_F(HardList, BoardPresenceReportsTheListResult) {
    attach(); // no sub-link: the list query fails
    int found = 7;
    EXPECT_EQ(HardBoardExists(comm(), "HLB1", &found, 1), 0);
    EXPECT_EQ(found, 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, "<[[TEXT_EMPTYMISTSLOT]]>There is no card in the Vesk slot associated with "
                                      "the hardware ID (HLB1)");
    host.clearRecords();
    EXPECT_EQ(HardBoardExists(comm(), "HLB1", &found, 0), 0);
    EXPECT_TRUE(host.notices().empty());
}

// The ECN numbers in the module record are searched for the asked number: 99 is second of two and
// is found, 5 is not there, and a count of 0 finds nothing. A module that is not loaded answers 0
// even when the number is listed.
TEST_F(HardList, EcnLogged) {
    const int32_t type = hw->registerType("FAKE_HB");
    _ecninfo ecn{};
    ecn.Count = 2;
    ecn.Entry[0].Number = 1234;
    ecn.Entry[1].Number = 99;
    _genhard *b = hw->add("FAKE_HB", "n1", "B1", 0);
    b->TypeIdx = type;
    b->ModRec = &ecn;
    EXPECT_EQ(VerifyECNLogged(b, 99), 1);
    EXPECT_EQ(VerifyECNLogged(b, 5), 0);
    ecn.Count = 1000; // a damaged count reads no further than the list
    EXPECT_EQ(VerifyECNLogged(b, 99), 1);
    ecn.Count = 0;
    EXPECT_EQ(VerifyECNLogged(b, 1234), 0);
    ecn.Count = 2;
    b->ModuleLoaded = 0;
    EXPECT_EQ(VerifyECNLogged(b, 99), 0);
}

}  // namespace hardlist_test
} // namespace linktest
