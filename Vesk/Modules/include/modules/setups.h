// The set-ups of the module types, one per set-up (names that share a set-up share it).
// Each is defined by its type's source; a type that is not built yet has a stand-in in
// setups_unbuilt.cpp that reports the type as not available. Building a type means
// defining its set-up and deleting its stand-in line.
#pragma once

#include "applcatn/prof.h"

#ifdef __cplusplus
extern "C" {
#endif

void setup_XDMS_VBUS(void *slot, Profile *profile);  // also XDMS_CATECM, XDMS_CATPCM, XDMS_MPBSER, XDMS_DIOGPS, XDMS_DIOVBB
void setup_XDMS_DIGBWI(void *slot, Profile *profile);
void setup_XDMS_DIGPC(void *slot, Profile *profile);
void setup_XDMS_HILEV(void *slot, Profile *profile);
void setup_XDMS_HLSS(void *slot, Profile *profile);
void setup_XDMS_BRIDGE(void *slot, Profile *profile);
void setup_XDMS_ISOTC(void *slot, Profile *profile);  // also XDMS_STDTC
void setup_XDMS_LOLEV(void *slot, Profile *profile);
void setup_XDMS_DIOBWI(void *slot, Profile *profile);
void setup_XDMS_DIOPC(void *slot, Profile *profile);
void setup_XDMS_UDBIN(void *slot, Profile *profile);
void setup_XDSIMFG(void *slot, Profile *profile);
void setup_XDSIMFIL(void *slot, Profile *profile);
void setup_XDSIMMSG(void *slot, Profile *profile);
void setup_XDVBUSMSG(void *slot, Profile *profile);  // also XDCATECMMSG, XDDIOVBMMSG
void setup_BRSHIS(void *slot, Profile *profile);
void setup_MS_DIGBWO(void *slot, Profile *profile);
void setup_MS_DIOBWO(void *slot, Profile *profile);
void setup_MS_UDBBWO(void *slot, Profile *profile);
void setup_MS_PEKVAL(void *slot, Profile *profile);
void setup_MS_PVSLICE(void *slot, Profile *profile);
void setup_MS_TIMHIS(void *slot, Profile *profile);
void setup_PVMATR(void *slot, Profile *profile);
void setup_RANFLW(void *slot, Profile *profile);
void setup_TAL_1D(void *slot, Profile *profile);
void setup_TIMLEV(void *slot, Profile *profile);
void setup_MSGLOG(void *slot, Profile *profile);
void setup_EVSLICE(void *slot, Profile *profile);
void setup_DESKCALC(void *slot, Profile *profile);
void setup_DSAMPLE(void *slot, Profile *profile);
void setup_ENGSCALE(void *slot, Profile *profile);
void setup_MAXTRACK(void *slot, Profile *profile);
void setup_MINTRACK(void *slot, Profile *profile);
void setup_PULSE(void *slot, Profile *profile);
void setup_RNGTRACK(void *slot, Profile *profile);
void setup_SMOOTH(void *slot, Profile *profile);
void setup_STATEMAP(void *slot, Profile *profile);
void setup_TIMEBASE(void *slot, Profile *profile);
void setup_TIMECHAN(void *slot, Profile *profile);
void setup_TRIG_GEN(void *slot, Profile *profile);
void setup_TRIGGER(void *slot, Profile *profile);
void setup_USAMPLE(void *slot, Profile *profile);
void setup_FLAGGATE(void *slot, Profile *profile);
void setup_TRIG_INT(void *slot, Profile *profile);
void setup_TIMETRIG(void *slot, Profile *profile);
void setup_RUN_STOP(void *slot, Profile *profile);
void setup_RUN_CRASH(void *slot, Profile *profile);
void setup_SGNSPEED(void *slot, Profile *profile);
void setup_TRIGZERO(void *slot, Profile *profile);
void setup_EQUIVLOAD(void *slot, Profile *profile);
void setup_CATVFLOW(void *slot, Profile *profile);
void setup_ANOM_DETECT(void *slot, Profile *profile);
void setup_BITMTRIG(void *slot, Profile *profile);
void setup_STATISTICS(void *slot, Profile *profile);
void setup_FATDAMAGE(void *slot, Profile *profile);

#ifdef __cplusplus
}
#endif
