// CAN bit timing for the bus clients. The segments come from a per-device file, the
// client's configuration or the table below; the prescaler is always computed, because the
// adapter's controller counts it differently from the bus module's.
#include "vbus/e_can.h"
#include "vesk/e_rel.h"
#include "vesk/root.h"

#include <cmath>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Chooses CAN bit-timing segments for a client and checks them before computing the prescaler
// against a 16 MHz clock. The segments come from the merge of a per-connector file and the given
// config when all four values are present, and otherwise from the table row nearest the requested
// baud. Range checks keep only the first error, and the consistency checks keep only the last
// warning. Clients whose name starts with "VBus_" use a different prescaler formula, and the rate
// this gives must be within 100 of the requested baud. It returns 1 on success and 0 after logging
// an error.
struct Row {
    double baud;
    int tsjw, tseg1, tseg2, samples;
};

// Columns: baud, TSJW, TSEG1, TSEG2 and samples per bit.
constexpr Row kRows[] = {
    {1000000, 1, 4, 3, 1}, {500000, 2, 12, 3, 1}, {400000, 2, 6, 3, 3}, {250000, 1, 13, 2, 1},
    {125000, 4, 9, 6, 3},  {100000, 4, 9, 6, 3},  {83333.3, 2, 5, 2, 3}, {50000, 4, 9, 6, 3},
    {33000, 2, 8, 2, 3},
};

constexpr double kClock = 16000000.0;

// The file name carries the connector name; one that could leave the directory names no
// file at all.
e_Relation *read_timing_file(const char *connector, double baud)
{
    // A baud of 2^31 or more is rejected before it is cast to int for the name.
    if (!connector || strchr(connector, '/') || baud >= 2147483648.0)
        return nullptr;
    char dev[128];
    // For connector "HS" and baud 500000, the name is /usr/setup/config/CANBits_HS_500000.cfg;
    // connectors longer than 32 characters are cut.
    snprintf(dev, sizeof dev, "/usr/setup/config/CANBits_%.32s_%d.cfg", connector, (int)baud);
    char host[4096];
    if (e_path_buf(host, sizeof host, dev) < 0)
        return nullptr;
    return e_rel_decode_query_file(host);
}

} // namespace

extern "C" int e_can_bit_timing(e_Server *sv, int id, const e_Relation *config, double baud, e_CanBitTiming *out)
{
    e_Client *c = e_sv_client(sv, id);
    const char *name = c && c->name ? c->name : "";
    if (!out)
        return 0;
    if (!std::isfinite(baud) || baud <= 0) {
        e_sv_logf(sv, "%s Error: %s\n", name, "CAN baud rate must be a number above 0");
        return 0;
    }
    // With no connector, the client name (or "" when there is no client) names the file.
    const char *connector = c && c->connector ? c->connector : name;
    e_Relation *file = read_timing_file(connector, baud);
    e_Relation *merged = e_rel_merge(file, config);

    const char *warning = nullptr;
    const char *error = nullptr;
    int tsjw = 0, tseg1 = 0, tseg2 = 0, mode = 0;
    // All four keys are required; if any is missing, the whole set comes from the table.
    bool all = e_rel_int_value(merged, "CAN_TSJW", &tsjw) && e_rel_int_value(merged, "CAN_TSEG1", &tseg1) &&
               e_rel_int_value(merged, "CAN_TSEG2", &tseg2) && e_rel_int_value(merged, "CAN_SampleMode", &mode);
    if (all) {
        out->baud = baud;
        out->tsjw = tsjw;
        out->tseg1 = tseg1;
        out->tseg2 = tseg2;
        // Any nonzero SampleMode means 3 samples.
        out->samples = mode ? 3 : 1;
    } else {
        // Missing keys are only warned about when a timing file exists.
        if (file)
            warning = "Values not set for one of (TSJW, TSEG1, TSEG2, SampleMode), using defaults";
        const Row *best = &kRows[0];
        // Strict < keeps the earlier row on ties; for 90000, 83333.3 (6666.7 away) beats 100000
        // (10000 away). The tolerance check below still uses the requested baud.
        for (const Row &r : kRows)
            if (fabs(r.baud - baud) < fabs(best->baud - baud))
                best = &r;
        out->baud = best->baud;
        out->tsjw = best->tsjw;
        out->tseg1 = best->tseg1;
        out->tseg2 = best->tseg2;
        out->samples = best->samples;
    }
    e_rel_free(file);
    e_rel_free(merged);

    // Only the first failing range is reported.
    if (out->tsjw < 1 || out->tsjw > 4)
        error = "1 <= CAN_TSJW <= 4 condition not met";
    else if (out->tseg1 < 4 || out->tseg1 > 16)
        error = "4 <= CAN_TSEG1 <= 16 condition not met";
    else if (out->tseg2 < 2 || out->tseg2 > 8)
        error = "2 <= CAN_TSEG2 <= 8 condition not met";
    else if (out->samples != 1 && out->samples != 3)
        error = "CAN_SAMPLES_PER_BIT must be 1 or 3";

    // Each later warning replaces an earlier one, including the missing-values warning, so at most
    // one is logged.
    if (out->tseg2 < out->tsjw)
        warning = "CAN_TSJW inconsistent with CAN standards";
    if (out->tseg2 == 2 && (out->tseg1 < 5 || out->tseg1 > 10))
        warning = "CAN_TSEG1, CAN_TSEG2, inconsistent with CAN standards";
    if (out->tseg2 >= 3 && (out->tseg1 < out->tseg2 + 1 || out->tseg1 > out->tseg2 + 8))
        warning = "CAN_TSEG1, CAN_TSEG2 inconsistent with CAN standards";

    // Segments out of range from a file can make the quanta count absurd; the prescaler is
    // only computed from checked segments, so the arithmetic stays in range.
    out->prescaler = 0;
    if (!error) {
        double n = out->tseg1 + out->tseg2 + 1;
        double achieved;
        if (strncmp(name, "VBus_", 5) == 0) {
            // With 500000 baud and n=16, the result is 16e6/(2*500000*16)-1 = 0, and the achieved
            // rate is 16e6/(2*16) = 500000.
            double p = trunc(kClock / (2 * baud * n) - 1);
            // Very low bauds are clamped so the cast to int stays in range.
            out->prescaler = p > 2147483647.0 ? 2147483647 : (int)p;
            achieved = kClock / ((2.0 * out->prescaler + 2) * n);
        } else {
            // With 500000 baud and n=16, the prescaler is 2 and the achieved rate is 500000; a
            // baud too high for the clock gives 0 and an infinite achieved rate.
            double p = trunc(kClock / (n * baud));
            out->prescaler = p > 2147483647.0 ? 2147483647 : (int)p;
            achieved = out->prescaler > 0 ? kClock / (n * out->prescaler) : INFINITY;
        }
        // The condition is written negated so that an infinite or non-finite achieved rate also
        // fails.
        if (!(fabs(baud - achieved) <= 100))
            error = "Can't achieve requested baud rate within tolerance";
    }
    if (warning)
        e_sv_logf(sv, "%s Warning: %s\n", name, warning);
    if (error) {
        e_sv_logf(sv, "%s Error: %s\n", name, error);
        return 0;
    }
    return 1;
}
