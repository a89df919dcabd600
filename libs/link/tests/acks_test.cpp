// The acknowledgement byte of every command that changes something on the device: the
// byte the device answers when it did the change is success, any other byte a refusal by
// a device that kept the link, which fails the command with the read status that the
// caller reports.
#include "link_fixture.h"

#include <functional>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivparms.h"

namespace linktest {
namespace {

class Acks : public LinkTest {};

// A one-entry device list, freed with the case.
struct OneDevice {
    _devList *d = nullptr;
    OneDevice(const char *board, uint32_t mask) { DevListAdd(&d, board, 0, mask); }
    ~OneDevice() { DevListDest(&d); }
};

TEST_F(Acks, EveryAcknowledgedCommandFailsOnARefusal) {
    static uint8_t block[512];
    static const uint32_t triggers[8] = {};
    static const uint32_t settings[1] = {0x81};
    struct Case {
        const char *what;
        std::function<int(MiStCommObject *)> call;
        uint8_t done;          // the byte of a change the device did
        std::string before;    // replies that come before the acknowledgement
    } cases[] = {
        {"P set", [](MiStCommObject *c) { return SetKIVRunParms(c, block); }, 0, ""},
        {"R set", [](MiStCommObject *c) { return SetKIVRunRequest(c, block); }, 0, ""},
        {"p", [](MiStCommObject *c) { return SetKIVRemoteSuspend(c, 1); }, 0, ""},
        {"N set", [](MiStCommObject *c) { return SetKIVNvRamMem(c, block, 0); }, 0, ""},
        {"d after N", [](MiStCommObject *c) { return SetKIVNvRamMem(c, block, 3); }, 0, u8(0)},
        {"W set",
         [](MiStCommObject *c) {
             struct tm t{};
             t.tm_year = 126;
             return SetKIVTime(c, &t);
         },
         0, ""},
        {"t", [](MiStCommObject *c) { return SetKIVUserTriggers(c, triggers); }, 0, ""},
        {"! FILEDEL", [](MiStCommObject *c) { return ClearKIVFiles(c); }, 0, ""},
        {"L", [](MiStCommObject *c) { return ResetKIVLinxXdcrs(c); }, 0, u32(0) + u32(2) + std::string(20, '\0')},
        {"O", [](MiStCommObject *c) { return SetKIVMsrClock(c, 1); }, 1, ""},
        {"S",
         [](MiStCommObject *c) {
             OneDevice one("HLB1", 3);
             return StartKIVGroup(c, 2, 1, one.d, 0);
         },
         0, ""},
        {"s",
         [](MiStCommObject *c) {
             OneDevice one("HLB1", 3);
             return StopKIVGroup(c, 2, 1, one.d);
         },
         0, ""},
        {"0",
         [](MiStCommObject *c) {
             OneDevice one("HLB1", 3);
             return RezeroKIVGroup(c, 2, 1, one.d);
         },
         0, ""},
        {"T set", [](MiStCommObject *c) { return SetHiLevXdcrParms(c, "HLB1.c01", block); }, 0, ""},
        {"A set", [](MiStCommObject *c) { return SetLoLevAmplParms(1, c, "LLB1.c1", block); }, 0, ""},
        {"T 3",
         [](MiStCommObject *c) {
             OneDevice one("VB1", 1);
             return MakeGenVirtChanFile(c, 107, 1, one.d);
         },
         0, ""},
        {"v", [](MiStCommObject *c) { return SetGenMiStDigBWO(c, 3, "UDB1.bwo", 1, 1); }, 0, ""},
        {"M set", [](MiStCommObject *c) { return MemBufToRdskMem(c, 0, block, 16, 0); }, 0, ""},
        {"x 11", [](MiStCommObject *c) { return ResetDioQuadDecoderCount(c, "DIO1.cpc3"); }, 1, ""},
        {"x 15", [](MiStCommObject *c) { return ResetUdbQuadDecoderCount(c, "UDB1.qd03"); }, 1, ""},
        {"X 2", [](MiStCommObject *c) { return HiLevConfigAll(c, "HLB1", block); }, 0, ""},
        {"X 3", [](MiStCommObject *c) { return LoLevConfigAll(c, "LLB1", block); }, 0, ""},
        {"b 15", [](MiStCommObject *c) { return SetUdbPowerModes(c, "UDB1.di01A", 1, 1); }, 0, ""},
        {"b 11", [](MiStCommObject *c) { return SetDioHardConfigParms(c, "DIO1", block, 3); }, 0, ""},
        {"c",
         [](MiStCommObject *c) {
             OneDevice one("Brg_3", 1);
             return GenXdcrShuntsInstall(c, 13, 1, 1, one.d, settings);
         },
         0, ""},
        {"u 6", [](MiStCommObject *c) { return DestroyTempRamWUDFile(c, "/tmp/wud00000.wuc"); }, 0, ""},
        {"U open", [](MiStCommObject *c) { return OpenKIVFile(c, 0, 4096, "/Vesk/f"); }, 0, ""},
        {"U close", [](MiStCommObject *c) { return CloseKIVFile(c); }, 0, ""},
    };
    for (const Case &c : cases) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refused ? " refused" : " done"));
            // The answers wait in the link before the request goes: the device keeps the
            // link open after them.
            const uint8_t answer = refused ? static_cast<uint8_t>(c.done ^ 1) : c.done;
            control(cp().send(c.before + u8(answer)).stall());
            EXPECT_EQ(c.call(comm()), refused ? 0 : 1);
            EXPECT_EQ(ControlLinkClose(shared.get()), refused ? static_cast<uint32_t>(KIVLINK_READ) : 0u);
            DestroyNetworkObject();
            comm()->Network = nullptr;
        }
    }
}

} // namespace
} // namespace linktest
