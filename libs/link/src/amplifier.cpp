// A channel's amplifier state and analog output parameters as the device reports them,
// and the fixed signal limits of every transducer kind with the check that keeps a full
// scale inside them.
#include <math.h>
#include <string.h>

#include "kivboards.h"
#include "link_internal.h"

using namespace kivlink;

namespace {

// Each float on the link arrives as a 32-bit word; copying its bytes gives the float32 with the
// same bit pattern.
float bits(uint32_t u) {
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

using Parse = int (*)(const char *, char *, int32_t *);

// Steps 1-3 of every exchange: letter, board kind, board ID, channel and the sub-code
// (negative: none). False with nothing sent when the connector does not parse.
bool send(CMStackIoLink *link, char letter, uint8_t kind, Parse parse, const char *connector, int sub) {
    // The connector is parsed before anything is written, so a null link or a refused connector
    // returns false with nothing on the link. Channel and sub-code go out as one byte each, so
    // only their low 8 bits reach the device.
    char board[KIV_CONNID_SIZE];
    int32_t channel = 0;
    if (link == nullptr || !parse(connector, board, &channel)) return false;
    link->writeByte(static_cast<uint8_t>(letter));
    link->writeByte(kind);
    link->writeString(board);
    link->writeByte(static_cast<uint8_t>(channel));
    if (sub >= 0) link->writeByte(static_cast<uint8_t>(sub));
    return flush(link);
}

// Reads the float32 values in order; status 1 when the reply fails.
int readFloats(CMStackIoLink *link, std::initializer_list<float *> outs) {
    // Every value is read even where the caller passed a null pointer, because the reply holds all
    // of them in order; eight slots cover the six of the longest call here.
    float values[8];
    size_t n = 0;
    for (float *o : outs) {
        (void)o;
        values[n++] = bits(link->readDWord());
    }
    // Outputs are written only after the whole reply checked out, so on a failed read the caller's
    // variables keep their old values.
    if (!readOk(link)) return 0;
    n = 0;
    for (float *o : outs) {
        if (o != nullptr) *o = values[n];
        ++n;
    }
    return 1;
}

int readText(CMStackIoLink *link, uint32_t capacity, char *text) {
    // A failed string read, or a link error after it, is handed to fail with the KIVLINK_READ code
    // and its result is returned.
    if (!link->readString(text, capacity) || link->Error()) return fail(link, KIVLINK_READ);
    return 1;
}

// The device refuses the analog output parameters unless a run is started.
bool runStarted(MiStCommObject *comm) {
    // A failed run-state read counts as not started, so the analog output reads return 0 without
    // sending their command.
    TGenKIVRunState state{};
    return GetKIVRunState(comm, &state) && state.RunStarted != 0;
}

// Either bound may be null, so a caller can ask for one limit only.
void set(float *minimum, float *maximum, float lo, float hi) {
    if (minimum != nullptr) *minimum = lo;
    if (maximum != nullptr) *maximum = hi;
}

} // namespace

int ReadLoLevAmpl(MiStCommObject *comm, const char *connector, float *gain1, float *gain2, float *offset,
                  float *fineAdjust, float *fsMin, float *fsMax) {
    CMStackIoLink *link = linkOf(comm);
    // The low-level read sends no sub-code and its reply holds six floats: two gains, offset, fine
    // adjust, then the two full-scale bounds.
    if (!send(link, 'a', 3, LoLevConnIDParse, connector, -1)) return 0;
    return readFloats(link, {gain1, gain2, offset, fineAdjust, fsMin, fsMax});
}

int ReadHiLevAmpl(MiStCommObject *comm, const char *connector, float *fsMin, float *fsMax) {
    CMStackIoLink *link = linkOf(comm);
    if (!send(link, 'a', 2, HiLevConnIDParse, connector, -1)) return 0;
    return readFloats(link, {fsMin, fsMax});
}

int ReadHlssAmpl(MiStCommObject *comm, const char *connector, float *fsMin, float *fsMax) {
    CMStackIoLink *link = linkOf(comm);
    // Sub-code 1 asks for the two full-scale bounds; sub-code 2 with the same letter asks for the
    // channel text, as in ReadHlssChanInfo.
    if (!send(link, 'a', 9, HlssConnIDParse, connector, 1)) return 0;
    return readFloats(link, {fsMin, fsMax});
}

int ReadHlssChanInfo(MiStCommObject *comm, const char *connector, uint32_t capacity, char *text) {
    CMStackIoLink *link = linkOf(comm);
    // A null text buffer or zero capacity is refused before anything is sent.
    if (text == nullptr || capacity == 0 || !send(link, 'a', 9, HlssConnIDParse, connector, 2)) return 0;
    return readText(link, capacity, text);
}

int ReadBridgeAmpl(MiStCommObject *comm, const char *connector, float *fsMin, float *fsMax) {
    CMStackIoLink *link = linkOf(comm);
    if (!send(link, 'a', 13, BridgeConnIDParse, connector, 1)) return 0;
    return readFloats(link, {fsMin, fsMax});
}

int ReadBridgeChanInfo(MiStCommObject *comm, const char *connector, uint32_t capacity, char *text) {
    CMStackIoLink *link = linkOf(comm);
    if (text == nullptr || capacity == 0 || !send(link, 'a', 13, BridgeConnIDParse, connector, 2)) return 0;
    return readText(link, capacity, text);
}

int GetLoLevAOMParms(MiStCommObject *comm, const char *connector, float *scale, float *offset, float *scaleFactor) {
    char board[KIV_CONNID_SIZE];
    int32_t ch = 0;
    // The connector is parsed here first so a bad one skips the run-state exchange; send parses it
    // again. The run-state query is its own exchange and comes before the 'E' command.
    if (!LoLevConnIDParse(connector, board, &ch) || !runStarted(comm)) return 0;
    CMStackIoLink *link = linkOf(comm);
    if (!send(link, 'E', 3, LoLevConnIDParse, connector, -1)) return 0;
    return readFloats(link, {scale, offset, scaleFactor});
}

int GetHlssAOMParms(MiStCommObject *comm, const char *connector, float *scale, float *offset) {
    char board[KIV_CONNID_SIZE];
    int32_t ch = 0;
    if (!HlssConnIDParse(connector, board, &ch) || !runStarted(comm)) return 0;
    CMStackIoLink *link = linkOf(comm);
    if (!send(link, 'E', 9, HlssConnIDParse, connector, -1)) return 0;
    return readFloats(link, {scale, offset});
}

int GetBridgeAOMParms(MiStCommObject *comm, const char *connector, float *scale, float *offset) {
    char board[KIV_CONNID_SIZE];
    int32_t ch = 0;
    if (!BridgeConnIDParse(connector, board, &ch) || !runStarted(comm)) return 0;
    CMStackIoLink *link = linkOf(comm);
    if (!send(link, 'E', 13, BridgeConnIDParse, connector, -1)) return 0;
    return readFloats(link, {scale, offset});
}

int GetKIVFullScales(MiStCommObject *comm, const _genchan *channel, float *fsMin, float *fsMax, int *compare) {
    // compare is cleared first so every early return leaves it 0; it becomes 1 for the low-level,
    // smart-module high-level and bridge prefixes, stays 0 for the high-level one, and is set even
    // when the read itself fails.
    if (compare != nullptr) *compare = 0;
    if (channel == nullptr || channel->Prefix == nullptr) return 0;
    const char *p = channel->Prefix;
    const char *conn = channel->ConnID;
    int result = 0, cmp = 0;
    if (strcmp(p, "XDMS_LOLEV") == 0) {
        result = ReadLoLevAmpl(comm, conn, nullptr, nullptr, nullptr, nullptr, fsMin, fsMax);
        cmp = 1;
    } else if (strcmp(p, "XDMS_HILEV") == 0) {
        result = ReadHiLevAmpl(comm, conn, fsMin, fsMax);
    } else if (strcmp(p, "XDMS_HLSS") == 0) {
        result = ReadHlssAmpl(comm, conn, fsMin, fsMax);
        cmp = 1;
    } else if (strcmp(p, "XDMS_BRIDGE") == 0) {
        result = ReadBridgeAmpl(comm, conn, fsMin, fsMax);
        cmp = 1;
    } else {
        // Any other prefix returns 0 without a link exchange and leaves fsMin and fsMax untouched.
        return 0;
    }
    if (compare != nullptr) *compare = cmp;
    return result;
}

// ---- signal limits ----

void MpbDigPCGetSigLimits(int mode, float *minimum, float *maximum) {
    set(minimum, maximum, 0, 0);
    // Both bounds are zeroed first, here and in each table below, so a mode outside the cases
    // gives 0 to 0.
    switch (mode) {
    case 1: set(minimum, maximum, 0.6f, 3355443.5f); break;
    case 2: set(minimum, maximum, bits(0x3E98967Fu), 1666666.625f); break;
    case 3: set(minimum, maximum, 0.0f, 1.0f); break;
    case 4: set(minimum, maximum, 0.0f, 1000000.0f); break;
    default: break;
    }
}

void DioDigPCGetSigLimits(int mode, float *minimum, float *maximum) {
    set(minimum, maximum, 0, 0);
    switch (mode) {
    case 1:
    case 3: set(minimum, maximum, 0.4f, 858993472.0f); break;
    case 2: set(minimum, maximum, bits(0x3A989680u), 2500000.0f); break;
    case 4: set(minimum, maximum, 0.0f, 1000000.0f); break;
    case 5: set(minimum, maximum, -2147483648.0f, 2147483648.0f); break;
    default: break;
    }
}

void UnivDigGetSigLimits(int mode, float *minimum, float *maximum) {
    set(minimum, maximum, 0, 0);
    switch (mode) {
    case 1:
    case 4: set(minimum, maximum, 0.0f, 1.0f); break;
    case 2: set(minimum, maximum, 0.4f, 3355443.0f); break;
    case 3: set(minimum, maximum, bits(0x3E989681u), 2500000.0f); break;
    case 5: set(minimum, maximum, 0.0f, 1000000.0f); break;
    case 6: set(minimum, maximum, -2147483648.0f, 2147483648.0f); break;
    default: break;
    }
}

void HiLevGetSigLimits(int range, float *minimum, float *maximum) {
    set(minimum, maximum, 0, 0);
    if (range == 0) set(minimum, maximum, -10.0f, 10.0f);
    else if (range == 1) set(minimum, maximum, -20.0f, 20.0f);
}

void TCGetSigLimits(int tcType, float *minimum, float *maximum) {
    set(minimum, maximum, 0, 0);
    switch (tcType) {
    case 0: set(minimum, maximum, -100000.0f, 100000.0f); break;
    case 1: set(minimum, maximum, -200.0f, 400.0f); break;
    case 2: set(minimum, maximum, -200.0f, 1200.0f); break;
    case 3: set(minimum, maximum, -200.0f, 1372.0f); break;
    case 4: set(minimum, maximum, -200.0f, 1000.0f); break;
    default: break;
    }
}

void HlssGetSigLimits(int smartType, int range, float *minimum, float *maximum) {
    set(minimum, maximum, 0, 0);
    if (smartType == 0) {
        if (range == 0) set(minimum, maximum, -10.0f, 10.0f);
        else if (range == 1) set(minimum, maximum, -80.0f, 80.0f);
    } else if (smartType == 5) {
        // Smart type 5 takes range as a thermocouple type in TCGetSigLimits; for example range 3
        // gives -200 to 1372.
        TCGetSigLimits(range, minimum, maximum);
    } else if (smartType >= 1 && smartType <= 4) {
        // Smart types 1-4 know only ranges 5 and 10; any other range keeps 0 to 0.
        if (range == 5) set(minimum, maximum, -0.18f, 0.18f);
        else if (range == 10) set(minimum, maximum, -0.36f, 0.36f);
    }
}

int ChkXdcrFSSigLimit(const char *prefix, int smartType, int mode, float *fsMin, float *fsMax, float intercept,
                      float slope) {
    // Null arguments, and a prefix none of the branches below knows, return 0 with the full scales
    // untouched.
    if (prefix == nullptr || fsMin == nullptr || fsMax == nullptr) return 0;
    float lo = 0, hi = 0;
    if (strcmp(prefix, "XDMS_HILEV") == 0) HiLevGetSigLimits(mode, &lo, &hi);
    else if (strcmp(prefix, "XDMS_HLSS") == 0) HlssGetSigLimits(smartType, mode, &lo, &hi);
    else if (strcmp(prefix, "XDMS_LOLEV") == 0 || strcmp(prefix, "XDMS_BRIDGE") == 0) {
        // The low-level and bridge boards use plus or minus 10 whatever the mode.
        lo = -10.0f;
        hi = 10.0f;
    } else if (strcmp(prefix, "XDMS_DIGPC") == 0) MpbDigPCGetSigLimits(mode, &lo, &hi);
    else if (strcmp(prefix, "XDMS_DIOPC") == 0) DioDigPCGetSigLimits(mode, &lo, &hi);
    else if (strcmp(prefix, "XDMS_UDBIN") == 0) UnivDigGetSigLimits(mode, &lo, &hi);
    else if (strcmp(prefix, "XDMS_ISOTC") == 0 || strcmp(prefix, "XDMS_STDTC") == 0) TCGetSigLimits(mode, &lo, &hi);
    else return 0;
    // An uncalibrated channel (slope 0) or a value that is no number has no signal to
    // compare; moving its full scale would only spread the fault.
    if (slope == 0.0f || !isfinite(slope) || !isfinite(intercept) || !isfinite(*fsMin) || !isfinite(*fsMax))
        return 0;
    // Limits are in signal units, so each full scale is turned back into a signal with s = (fs -
    // intercept) / slope, and a margin of 1e-5 of the span keeps rounding from moving a bound.
    // High-level mode 0: limits -10 and 10, tolerance 0.0002; intercept 0, slope 2 and fsMax 25
    // give sMax 12.5, over 10, so fsMax becomes 0 + 10 * 2 = 20, while fsMin -10 gives -5 and
    // stays.
    const double tolerance = (static_cast<double>(hi) - lo) * 0.00001;
    const double sMax = (static_cast<double>(*fsMax) - intercept) / slope;
    const double sMin = (static_cast<double>(*fsMin) - intercept) / slope;
    // Each bound is checked against both limits on its own, so with a negative slope the maximum
    // can be pulled to the low limit. With both limits 0, from a mode the tables lack, the
    // tolerance is 0 and any nonzero signal is moved onto the intercept.
    auto moved = [&](double s, float old, bool *changed) {
        if (s - hi > tolerance) {
            *changed = true;
            return static_cast<float>(intercept + static_cast<double>(hi) * slope);
        }
        if (s - lo < -tolerance) {
            *changed = true;
            return static_cast<float>(intercept + static_cast<double>(lo) * slope);
        }
        return old;
    };
    bool changed = false;
    // Both calls share changed, so a move of either bound makes the function write both, the
    // unmoved one with its old value, and return 1.
    const float newMax = moved(sMax, *fsMax, &changed);
    const float newMin = moved(sMin, *fsMin, &changed);
    // Nothing moved: 0 is returned and the caller's full scales stay as they were.
    if (!changed) return 0;
    *fsMax = newMax;
    *fsMin = newMin;
    return 1;
}
