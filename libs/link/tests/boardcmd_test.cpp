// Board data, drive and miscellaneous commands against the fake device, byte for byte.
#include "link_fixture.h"

#include <stdlib.h>

#include "kivboards.h"
#include "qem_hardmods.h"

namespace linktest {
namespace boardcmd_test {

// Tests script the device byte for byte. dataChk builds one 48-byte data check record, and
// freeRecords releases what the parameter read allocated.
class BoardCmd : public LinkTest {
protected:
    std::string dataChk(const std::string &name, float a, float b, float c, float d) {
        std::string r = name;
        // The name field is 32 bytes: shorter names are padded with zeros and longer ones cut, so
        // a 40-character name arrives with no terminator.
        r.resize(32, '\0');
        return r + FakeDevice::f32(a) + FakeDevice::f32(b) + FakeDevice::f32(c) + FakeDevice::f32(d);
    }
    static void freeRecords(_ptrList **list) {
        for (_ptrList *e = *list; e != nullptr; e = e->next)
            free(e->data);
        PtrListDest(list);
    }
};

// 10000 bytes move in pieces of at most 4096: 4096 + 4096 + 1808, at offsets o, o + 4096 and o +
// 8192. Sub-command 1 reads; sub-command 2 writes, with the data after the header, and each write
// piece is answered with a 0 byte.
TEST_F(BoardCmd, RamDiskMemoryInBlockPieces) {
    std::string data(10000, '\0');
    // i * 7 makes each byte depend on its position, so a piece put at the wrong offset changes the
    // result.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    const uint32_t o = 0x100;
    auto head = [&](uint8_t sub, uint32_t n, uint32_t off) { return "M" + u8(sub) + u32(n) + u32(off); };
    control(cp()
                .expect(head(1, 4096, o)).send(data.substr(0, 4096))
                .expect(head(1, 4096, o + 4096)).send(data.substr(4096, 4096))
                .expect(head(1, 1808, o + 8192)).send(data.substr(8192))
                .expect(head(2, 4096, o) + data.substr(0, 4096)).send(u8(0))
                .expect(head(2, 4096, o + 4096) + data.substr(4096, 4096)).send(u8(0))
                .expect(head(2, 1808, o + 8192) + data.substr(8192)).send(u8(0)));
    // got starts as 'x' so every byte has to be overwritten for the comparison to pass.
    std::string got(10000, 'x');
    EXPECT_EQ(MemBufFromRdskMem(comm(), 0, got.data(), 10000, o), 1);
    EXPECT_EQ(got, data);
    EXPECT_EQ(MemBufToRdskMem(comm(), 0, data.data(), 10000, o), 1);
    EXPECT_EQ(MemBufFromRdskMem(comm(), 0, got.data(), 0, o), 1); // nothing sent
    // A zero-length write likewise sends nothing and succeeds.
    EXPECT_EQ(MemBufToRdskMem(comm(), 0, data.data(), 0, o), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// Only 3 of the 8 bytes arrive before the cut, so the read fails with status 5.
TEST_F(BoardCmd, RamDiskReadShortPieceIsStatus5) {
    control(cp().expect("M" + u8(1) + u32(8) + u32(0)).send("abc").cut());
    char buf[8];
    EXPECT_EQ(MemBufFromRdskMem(comm(), 0, buf, 8, 0), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 5u);
}

// A D request carries a 16-bit id. The reply is a series of records, each led by a 1 byte, and
// ends at a 0 byte.
TEST_F(BoardCmd, DataCheckRecords) {
    control(cp()
                .expect("D" + u16(0x1234)).send(u8(0))
                .expect("D" + u16(7)).send(u8(1) + dataChk("CH1", -1, 1, -0.5f, 0.5f) + u8(1) +
                                           dataChk(std::string(40, 'N'), 0, 10, 2, 3) + u8(0)));
    int32_t count = -1;
    // A non-null dummy that is never a real list; the checks below show the empty reply sets it to
    // null.
    _ptrList *list = reinterpret_cast<_ptrList *>(1);
    EXPECT_EQ(GetKIVDataChkParms(comm(), 0x1234, &count, &list), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(GetKIVDataChkParms(comm(), 7, &count, &list), 1);
    ASSERT_EQ(count, 2);
    auto *r0 = static_cast<TKIVDataChkParms *>(PtrListIndexed(list, 0));
    auto *r1 = static_cast<TKIVDataChkParms *>(PtrListIndexed(list, 1));
    EXPECT_STREQ(r0->Name, "CH1");
    EXPECT_EQ(r0->FSMin, -1.0f);
    EXPECT_EQ(r0->DataMax, 0.5f);
    EXPECT_EQ(strlen(r1->Name), 31u); // a name without its end is cut inside the field
    EXPECT_EQ(r1->FSMax, 10.0f);
    freeRecords(&list);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The single record is cut after 20 of its 48 bytes. It has already been counted when the read
// fails with status 5.
TEST_F(BoardCmd, DataCheckShortRecordIsCountedAndFails) {
    control(cp().expect("D" + u16(1)).send(u8(1) + dataChk("A", 0, 1, 0, 1).substr(0, 20)).cut());
    int32_t count = 0;
    _ptrList *list = nullptr;
    EXPECT_EQ(GetKIVDataChkParms(comm(), 1, &count, &list), 0);
    EXPECT_EQ(count, 1);
    freeRecords(&list);
    EXPECT_EQ(ControlLinkClose(shared.get()), 5u);
}

// One record more than KIV_DATACHK_MAX is offered, then the device stalls. The read stops at the
// limit with KIV_DATACHK_MAX counted and fails with status 1 rather than the timeout status 4, so
// it never waits for the next lead byte.
TEST_F(BoardCmd, DataCheckStopsAfter4096Records) {
    std::string reply;
    const std::string rec = dataChk("C", 0, 1, 0, 1);
    for (int i = 0; i <= KIV_DATACHK_MAX; ++i)
        reply += u8(1) + rec;
    control(cp().expect("D" + u16(2)).send(reply).stall());
    int32_t count = 0;
    _ptrList *list = nullptr;
    EXPECT_EQ(GetKIVDataChkParms(comm(), 2, &count, &list), 0);
    EXPECT_EQ(count, KIV_DATACHK_MAX);
    freeRecords(&list);
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

TEST_F(BoardCmd, SlotLocksAndEcnData) {
    // An ECN block as the device returns it: a text header, version text, then 32-bit words. Of
    // these, the second becomes Count and the fifth the Number of entry 1.
    std::string ecn = std::string("Kelto_ECNRecord") + '\0' + "V1.0" + u32(0) + u32(2) + u32(1234) + u32(120448) +
                      u32(99) + u32(10199);
    control(cp()
                .expect("i" + cstr("HLB1")).send(u32(7))
                .expect("I" + u8(9) + u32(7) + u8(5)).send(u8(0))
                .expect("I" + u8(9) + u32(7) + u8(5)).send(u8(1) + u8(0) + u8(8))
                .expect("J" + u32(7) + u8(1)).send(u8(0))
                .expect("J" + u32(7) + u8(1)).send(u8(1) + u32(static_cast<uint32_t>(ecn.size())) + ecn)
                .expect("J" + u32(7) + u8(2) + u32(static_cast<uint32_t>(ecn.size())) + ecn).send(u8(1)));
    uint32_t slot = 0;
    // i with the board name is answered with the slot id as a 32-bit word.
    EXPECT_EQ(GetParentSlotID(comm(), "HLB1", &slot), 1);
    EXPECT_EQ(slot, 7u);
    int32_t status = -1;
    int16_t a = -1, b = -1;
    EXPECT_EQ(ReadCharLocks(comm(), 9, 7, &status, &a, &b), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(a, -1); // not read
    EXPECT_EQ(ReadCharLocks(comm(), 9, 7, &status, &a, &b), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 8);
    _ecninfo info{};
    int32_t length = -1;
    // A 0 status likewise ends the J 1 reply and leaves length at -1. With status 1, a 32-bit
    // length and that many bytes follow.
    EXPECT_EQ(ReadECNData(comm(), 7, &length, &info, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(ReadECNData(comm(), 7, &length, &info, &status), 1);
    EXPECT_EQ(length, static_cast<int32_t>(ecn.size()));
    EXPECT_EQ(info.Count, 2u);
    EXPECT_EQ(info.Entry[1].Number, 99u);
    // The write sends J 2 with the length and the block, then reads back a status byte.
    EXPECT_EQ(WriteECNData(comm(), 7, static_cast<uint32_t>(ecn.size()), ecn.data(), &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The reply promises 10000 bytes but only 600 arrive before the stall. Status 1 rather than the
// timeout status 4 shows the length is refused instead of waited for.
TEST_F(BoardCmd, HostileEcnLengthIsRefused) {
    control(cp().expect("J" + u32(1) + u8(1)).send(u8(1) + u32(10000) + std::string(600, 'x')).stall());
    _ecninfo info{};
    int32_t length = 0, status = 0;
    EXPECT_EQ(ReadECNData(comm(), 1, &length, &info, &status), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
    // A block over one record is never sent.
    std::string big(QEM_ECN_BLOCK_MAX + 1, 'y');
    // A script with no exchanges for the reopened link.
    device.add(cp());
    ASSERT_EQ(ControlLinkOpen(shared.get(), 0), 1);
    // Refused before anything is sent: the link ends with status 6 and its request record stays
    // empty.
    EXPECT_EQ(WriteECNData(comm(), 1, static_cast<uint32_t>(big.size()), big.data(), &status), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 6u);
    EXPECT_EQ(request(1), "");
}

// With no reply at all, the read waits 15000 units of the test clock and ends with status 4.
TEST_F(BoardCmd, EcnReplyThatNeverComesIsStatus4) {
    control(cp().expect("J" + u32(1) + u8(1)).stall());
    _ecninfo info{};
    int32_t length = 0, status = 0;
    const uint32_t start = clock.now();
    EXPECT_EQ(ReadECNData(comm(), 1, &length, &info, &status), 0);
    EXPECT_EQ(clock.now() - start, 15000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

// Z 8 asks for up to 50 files from first onwards, and each reply gives how many came and their
// bytes. The loop sums 50 + 50 files and 1000 + 2000 bytes, and a reply of 0 files ends it: 100
// files, 3000 bytes.
TEST_F(BoardCmd, AtaStatusInStepsOfFifty) {
    auto z8 = [](uint32_t first, uint32_t want) { return "Z" + cstr("MPB1") + u8(8) + u32(first) + u32(want); };
    control(cp()
                .expect(z8(0, 50)).send(u32(50) + u32(1000))
                .expect(z8(50, 50)).send(u32(50) + u32(2000))
                .expect(z8(100, 50)).send(u32(0) + u32(0))
                .expect(z8(0, 0)).send(u32(77)));
    int32_t files = -1, bytes = -1;
    EXPECT_EQ(GetATAStatus(comm(), "MPB1", &files, &bytes), 1);
    EXPECT_EQ(files, 100);
    EXPECT_EQ(bytes, 3000);
    // Without a byte output, a single request with first 0 and want 0 is sent, and its one reply
    // word is the file count.
    EXPECT_EQ(GetATAStatus(comm(), "MPB1", &files, nullptr), 1);
    EXPECT_EQ(files, 77);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// 2000 steps of 50 reach 100000 files. One more request at 100000 is still sent and answered, yet
// the total stays 100000 and the call fails with status 1.
TEST_F(BoardCmd, AtaStatusStopsAtAHundredThousandFiles) {
    FakeDevice::Script s = cp();
    for (uint32_t first = 0; first < 100000; first += 50)
        s.expect("Z" + cstr("MPB1") + u8(8) + u32(first) + u32(50)).send(u32(50) + u32(1));
    s.expect("Z" + cstr("MPB1") + u8(8) + u32(100000) + u32(50)).send(u32(50) + u32(1));
    control(s);
    int32_t files = 0, bytes = 0;
    EXPECT_EQ(GetATAStatus(comm(), "MPB1", &files, &bytes), 0);
    EXPECT_EQ(files, 100000);
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

// For Z 4, a reply of 1 gives failed 0 and a reply of 0 gives failed 1. Z 5 starts a drive test
// with the mode and three parameters, and Z 6 asks for its status; after the full five-word status
// reply the host writes u32(1) back.
TEST_F(BoardCmd, AtaPurgeAndDriveTest) {
    control(cp()
                .expect("Z" + cstr("MPB1") + u8(4) + u8(0)).send(u8(1))
                .expect("Z" + cstr("MPB1") + u8(4) + u8(0)).send(u8(0))
                .expect("Z" + cstr("MPB1") + u8(5) + u8(3) + u32(64) + u32(100) + u32(9)).send(u8(2))
                .expect("Z" + cstr("MPB1") + u8(6) + u8(3)).send(u32(1) + u32(0) + u32(10) + u32(20) + u32(30))
                .expect(u32(1))
                .expect("Z" + cstr("MPB1") + u8(6) + u8(1)).send(u32(0) + u32(5))
                .expect("Z" + cstr("MPB1") + u8(4) + u8(0))
                .stall());
    int32_t failed = -1;
    EXPECT_EQ(PurgeATADrive(comm(), "MPB1", 0, 120000, &failed), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(PurgeATADrive(comm(), "MPB1", 0, 120000, &failed), 1);
    EXPECT_EQ(failed, 1);
    const uint32_t parms[3] = {64, 100, 9};
    int32_t started = 0;
    // The start reply byte 2 is reported as started 1.
    EXPECT_EQ(StartATADriveTest(comm(), "MPB1", 3, parms, &started), 1);
    EXPECT_EQ(started, 1);
    int32_t running = 0, error = 0, blocks = 0, elapsed = 0, extra = 0;
    EXPECT_EQ(StatusATADriveTest(comm(), "MPB1", 3, 1, &running, &error, &blocks, &elapsed, &extra), 1);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(blocks, 10);
    EXPECT_EQ(elapsed, 20);
    EXPECT_EQ(extra, 30);
    // An error: the reply ends and no cancel word goes back.
    EXPECT_EQ(StatusATADriveTest(comm(), "MPB1", 1, 1, &running, &error, &blocks, &elapsed, &extra), 1);
    EXPECT_EQ(error, 5);
    const uint32_t start = clock.now();
    // The stalled purge waits out the whole 120000 passed as its timeout, then ends with status 4.
    EXPECT_EQ(PurgeATADrive(comm(), "MPB1", 0, 120000, &failed), 0);
    EXPECT_EQ(clock.now() - start, 120000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

// q with a kind asks for the resource files. The reply is a run of cstr paths ended by an empty
// one, then one 32-bit size per path.
TEST_F(BoardCmd, ResourceFileList) {
    control(cp()
                .expect("q" + u8(2)).send(cstr(""))
                .expect("q" + u8(1))
                .send(cstr("/usr/setup/databases/VBus/CAN/a.txt") + cstr("/usr/setup/databases/VBus/../b.txt") +
                      cstr("/x/CAN/..") + cstr("/x/C\\AN/c.txt") + cstr("/x/CAN/d\x01.txt") + cstr("CAN/e.txt") +
                      cstr("/x/J1708/f.txt") + cstr("") + u32(10) + u32(20) + u32(30) + u32(40) + u32(50) +
                      u32(60) + u32(70)));
    int32_t count = -1;
    _tstrList *list = nullptr;
    uint32_t *sizes = nullptr;
    // An empty list leaves count 0 and sizes null.
    EXPECT_EQ(GetVirtResFileList(2, comm(), &count, &list, &sizes), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sizes, nullptr);
    EXPECT_EQ(GetVirtResFileList(6, comm(), &count, &list, &sizes), 1); // kind 6 asks as 1
    // Only 3 of the 7 paths are kept; the dropped four hold a parent step, a backslash or a
    // control byte. Sizes stay paired with their paths, so the kept e.txt, sixth in the reply,
    // gets 60.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(StrListIndexed(list, 0), "/usr/setup/databases/VBus/CAN/a.txt");
    EXPECT_STREQ(StrListIndexed(list, 1), "CAN/e.txt");
    EXPECT_STREQ(StrListIndexed(list, 2), "/x/J1708/f.txt");
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes[0], 10u);
    EXPECT_EQ(sizes[1], 60u);
    EXPECT_EQ(sizes[2], 70u);
    free(sizes);
    TStrListDest(&list);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// 10000 paths with no ending empty path, then a stall. The read fails with status 1 rather than
// timing out, and leaves count 0 and both outputs null.
TEST_F(BoardCmd, ResourceFileListOfTenThousandPathsIsRefused) {
    std::string reply;
    for (int i = 0; i < 10000; ++i)
        reply += cstr("/d/CAN/f" + std::to_string(i) + ".txt");
    control(cp().expect("q" + u8(1)).send(reply).stall());
    int32_t count = 0;
    _tstrList *list = nullptr;
    uint32_t *sizes = nullptr;
    EXPECT_EQ(GetVirtResFileList(1, comm(), &count, &list, &sizes), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(sizes, nullptr);
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

// x carries kind, board, a bank byte and a 32-bit value: DIO1.cpc3 goes out as 2 and 16, and
// UDB1.qd03 as 2 and 0. Connectors that do not parse send nothing.
TEST_F(BoardCmd, QuadratureResets) {
    control(cp()
                .expect("x" + u8(11) + cstr("DIO1") + u8(2) + u32(16)).send(u8(1))
                .expect("x" + u8(15) + cstr("UDB1") + u8(2) + u32(0)).send(u8(1)));
    EXPECT_EQ(ResetDioQuadDecoderCount(comm(), "DIO1.cpc3"), 1);
    EXPECT_EQ(ResetDioQuadDecoderCount(comm(), "DIO1.dpc3"), 0); // nothing sent
    EXPECT_EQ(ResetUdbQuadDecoderCount(comm(), "UDB1.qd03"), 1);
    EXPECT_EQ(ResetUdbQuadDecoderCount(comm(), "UDB1.zz03"), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

}  // namespace boardcmd_test
} // namespace linktest

namespace linktest {
namespace boardcmd_test {

// Every reply of these commands cut after each of its bytes: the command fails with a
// read status (1) or a short block (5) and never reads past what came.
TEST_F(BoardCmd, RepliesCutAtEveryByte) {
    // Each command pairs its request and a complete reply with a call that returns the function's
    // result.
    struct Command {
        const char *name;
        std::string request, reply;
        int (*run)(MiStCommObject *);
    };
    // A 28-byte block: 16 text bytes, then 12 zero bytes.
    const std::string ecn = std::string(16, 'T') + std::string(12, '\0');
    const std::vector<Command> commands = {
        {"slot", "i" + cstr("HLB1"), u32(7),
         [](MiStCommObject *c) { uint32_t s; return GetParentSlotID(c, "HLB1", &s); }},
        {"locks", "I" + u8(9) + u32(7) + u8(5), u8(1) + u8(0) + u8(8),
         [](MiStCommObject *c) { int32_t st; int16_t a, b; return ReadCharLocks(c, 9, 7, &st, &a, &b); }},
        {"ecn", "J" + u32(7) + u8(1), u8(1) + u32(static_cast<uint32_t>(ecn.size())) + ecn,
         [](MiStCommObject *c) { _ecninfo e; int32_t n, st; return ReadECNData(c, 7, &n, &e, &st); }},
        {"ata", "Z" + cstr("MPB1") + u8(8) + u32(0) + u32(50), u32(0) + u32(9),
         [](MiStCommObject *c) { int32_t f, b; return GetATAStatus(c, "MPB1", &f, &b); }},
        {"memory", "M" + u8(1) + u32(6) + u32(0), "abcdef",
         [](MiStCommObject *c) { char b[6]; return MemBufFromRdskMem(c, 0, b, 6, 0); }},
        {"resources", "q" + u8(1), cstr("/d/CAN/a.txt") + cstr("") + u32(5),
         [](MiStCommObject *c) {
             int32_t n;
             _tstrList *l = nullptr;
             uint32_t *s = nullptr;
             const int r = GetVirtResFileList(1, c, &n, &l, &s);
             // Frees whatever the call built, also when it failed part way through.
             TStrListDest(&l);
             free(s);
             return r;
         }},
        {"amplifier", "a" + u8(3) + cstr("LLB1") + u8(4), std::string(24, '\0'),
         [](MiStCommObject *c) {
             float v[6];
             return ReadLoLevAmpl(c, "LLB1.c01", v, v + 1, v + 2, v + 3, v + 4, v + 5);
         }},
        {"data check", "D" + u16(1), u8(1) + std::string(48, 'x') + u8(0),
         [](MiStCommObject *c) {
             int32_t n;
             _ptrList *l = nullptr;
             const int r = GetKIVDataChkParms(c, 1, &n, &l);
             // Records read before the cut are freed even though the call failed.
             for (_ptrList *e = l; e != nullptr; e = e->next)
                 free(e->data);
             PtrListDest(&l);
             return r;
         }},
    };
    // Attaches once; each case then opens the link on a newly queued script.
    attach();
    for (const Command &c : commands) {
        // For every length shorter than the whole reply, a script sends that many bytes and cuts.
        // The call must fail, and the link status must be 1, 5 or 4.
        for (size_t got = 0; got < c.reply.size(); ++got) {
            device.add(cp().expect(c.request).send(c.reply.substr(0, got)).cut());
            ASSERT_EQ(ControlLinkOpen(shared.get(), 0), 1) << c.name;
            EXPECT_EQ(c.run(comm()), 0) << c.name << " cut after " << got;
            const uint32_t status = CloseSubLink(shared.get());
            EXPECT_TRUE(status == 1u || status == 5u || status == 4u) << c.name << " " << got << ": " << status;
        }
        // The full reply must succeed with status 0, which shows each shorter reply failed only
        // for lack of bytes.
        device.add(cp().expect(c.request).send(c.reply));
        ASSERT_EQ(ControlLinkOpen(shared.get(), 0), 1) << c.name;
        EXPECT_EQ(c.run(comm()), 1) << c.name << " whole";
        EXPECT_EQ(CloseSubLink(shared.get()), 0u) << c.name;
    }
}

}  // namespace boardcmd_test
} // namespace linktest
