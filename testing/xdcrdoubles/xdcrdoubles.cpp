#include "xdcrdoubles.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "format.h"
#include "qem_hardmods.h"
#include "qemchan.h"

namespace {

std::string g_log;
int g_powerCheck = 1;
_hardinterface *g_iface = nullptr;
int g_overridden = 0;

void Put32(void *block, size_t offset, uint32_t v) {
    auto *b = static_cast<uint8_t *>(block);
    for (int i = 0; i < 4; ++i)
        b[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void PutF(void *block, size_t offset, float f) {
    uint32_t v = 0;
    memcpy(&v, &f, 4);
    Put32(block, offset, v);
}
const char *Id(const _genchan *c) { return c != nullptr && c->NumIDs > 0 && c->IDs != nullptr ? c->IDs[0] : ""; }

// Transducer block: the first ID in 16 bytes, the decimation factor, the sample rate.
int Xdcr(const char *op, _genchan *c, size_t size, int32_t decimation, void *block) {
    memset(block, 0, size);
    strncpy(static_cast<char *>(block), Id(c), 15);
    Put32(block, 16, static_cast<uint32_t>(decimation));
    PutF(block, 20, c != nullptr ? c->SampleRate : 0.0f);
    g_log += FormatString("%s %s %d\n", op, Id(c), decimation);
    return 1;
}

// Amplifier block: the five common words, then the range code where there is one.
int Ampl(const char *op, int range, float lo, float hi, float slope, float intercept, size_t size, void *block) {
    memset(block, 0, size);
    PutF(block, 0, lo);
    PutF(block, 4, hi);
    PutF(block, 8, slope);
    PutF(block, 12, intercept);
    PutF(block, 16, intercept);
    if (size > 20)
        Put32(block, 20, static_cast<uint32_t>(range));
    g_log += FormatString("%s %g %g %g %g\n", op, static_cast<double>(lo), static_cast<double>(hi),
                          static_cast<double>(slope), static_cast<double>(intercept));
    return 1;
}

} // namespace

QEM_CAPI const char *XdcrDoublesLog(void) { return g_log.c_str(); }
QEM_CAPI void XdcrDoublesReset(void) {
    g_log.clear();
    g_powerCheck = 1;
    g_iface = nullptr;
    g_overridden = 0;
}
QEM_CAPI void XdcrDoublesSetPowerCheck(int answer) { g_powerCheck = answer; }

QEM_CAPI int UnivDigXdcrConstruct(_genchan *channel, void *, int32_t decimation, void *block) {
    return Xdcr("UnivDigXdcrConstruct", channel, KIV_UNIVDIG_XDCR_SIZE, decimation, block);
}
QEM_CAPI int UnivDigAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("UnivDigAmplConstruct", 0, lo, hi, slope, intercept, 20, block);
}
QEM_CAPI int HiLevXdcrConstruct(_genchan *channel, void *, int32_t decimation, void *block) {
    return Xdcr("HiLevXdcrConstruct", channel, KIV_HILEV_XDCR_SIZE, decimation, block);
}
QEM_CAPI int HiLevAmplConstruct(int range, float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("HiLevAmplConstruct", range, lo, hi, slope, intercept, 24, block);
}
QEM_CAPI int GenTCXdcrConstruct(_genchan *channel, void *, int32_t decimation, void *block) {
    return Xdcr("GenTCXdcrConstruct", channel, KIV_GENTC_XDCR_SIZE, decimation, block);
}
QEM_CAPI int GenTCAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("GenTCAmplConstruct", 0, lo, hi, slope, intercept, 20, block);
}
QEM_CAPI int UnivDigVerify_Power_Thresholds(HWND, _genchan *channel) {
    g_log += FormatString("UnivDigVerify_Power_Thresholds %s\n", Id(channel));
    return g_powerCheck;
}
QEM_CAPI const char *XdcrGenTCHardNameStr(int xdcrType) {
    return xdcrType == 110 ? "Isolated TC" : xdcrType == 113 ? "Standard TC" : nullptr;
}
QEM_CAPI const char *XdcrVirtHardNameStr(int) { return nullptr; }



QEM_CAPI void XdcrDoublesSetVirtIface(void *iface, int overridden) {
    g_iface = static_cast<_hardinterface *>(iface);
    g_overridden = overridden;
}
QEM_CAPI struct _hardinterface *GenVirtXdcrHardIF(_genchan *channel) {
    const auto *r = channel != nullptr ? static_cast<const _genvirtxdcr *>(channel->XdcrRec) : nullptr;
    return r != nullptr && r->HardInterface[0] != '\0' ? g_iface : nullptr;
}
QEM_CAPI int GenVirtXdcrConstruct(_genchan *channel, struct _hardinterface *, int32_t decimation, void *block,
                                  int32_t *overridden) {
    *overridden = g_overridden;
    return Xdcr("GenVirtXdcrConstruct", channel, KIV_GENVIRT_XDCR_SIZE, decimation, block);
}
QEM_CAPI int GenVirtAmplConstruct(_genchan *, float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("GenVirtAmplConstruct", 0, lo, hi, slope, intercept, 28, block);
}
