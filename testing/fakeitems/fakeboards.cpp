// The hardware module types of the real board kinds as the device link library's board
// queries call them: each KIVLoad reads exactly the rest of its kind's inventory entry
// (after the model, version and serial texts), so a test sees whether the reply was
// consumed to its end. Every call is written to a trace that the tests read.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kivmstack.h"

namespace {

std::string g_trace;
int32_t g_destroyed;

enum Field : char { W = 'W', T = 'T' };

bool readFields(MiStCommObject *comm, const char *fields) {
    CMStackIoLink *link = comm != nullptr ? comm->Link : nullptr;
    if (link == nullptr) return false;
    for (const char *f = fields; *f != '\0'; ++f) {
        if (*f == W) {
            link->readWord();
        } else {
            char text[64];
            link->readString(text, sizeof text);
        }
        if (link->Error()) return false;
    }
    return true;
}

void trace(const _genhard *board, const char *op) {
    g_trace += board != nullptr ? board->BoardID : "?";
    g_trace += ':';
    g_trace += op;
    g_trace += ';';
}

int32_t load(_genhard *board, MiStCommObject *comm, const char *fields) {
    trace(board, "KIVLoad");
    return readFields(comm, fields) ? 1 : 0;
}

} // namespace

#define FAKE_BOARD(prefix, fields)                                                                                   \
    QEM_CAPI int32_t prefix##Init(_genhard *board) {                                                                 \
        trace(board, "Init");                                                                                        \
        return 1;                                                                                                    \
    }                                                                                                                \
    QEM_CAPI int32_t prefix##KIVLoad(_genhard *board, MiStCommObject *comm, int, FILE *, int *) {                    \
        return load(board, comm, fields);                                                                            \
    }                                                                                                                \
    QEM_CAPI int32_t prefix##Destroy(void *) {                                                                       \
        ++g_destroyed;                                                                                               \
        return 1;                                                                                                    \
    }

// The DIO type reads the three banks of the QX edition.
FAKE_BOARD(MS_MPB, "WTTT")
FAKE_BOARD(MS_DIO, "WWTTWWWWWW")
FAKE_BOARD(MS_UDB, "WWWTT")
FAKE_BOARD(MS_HILEV, "WW")
FAKE_BOARD(MS_LOLEV, "WW")
FAKE_BOARD(MS_ISOTC, "WWW")
FAKE_BOARD(MS_STDTC, "WWW")
FAKE_BOARD(MS_VBUS, "W")
FAKE_BOARD(MS_DIOVBB, "WTTWW")
FAKE_BOARD(MS_CATPCM, "W")
FAKE_BOARD(MS_CATECM, "W")
FAKE_BOARD(MS_MPBSER, "W")
FAKE_BOARD(MS_DIOGPS, "W")
FAKE_BOARD(MS_MDI, "")
FAKE_BOARD(MS_BRIDGE, "WWW")
FAKE_BOARD(VL_PWR, "")

// The smart-module high-level boards: the combined query's part of each board is two
// words; a board whose ID begins with "BAD" refuses it.
QEM_CAPI int32_t MS_HLSSInit(_genhard *board) {
    trace(board, "Init");
    return 1;
}
QEM_CAPI int32_t MS_HLSSKIVLoad_1(_genhard *board, MiStCommObject *comm, int) {
    trace(board, "KIVLoad_1");
    if (!readFields(comm, "WW")) return 0;
    return board != nullptr && strncmp(board->BoardID, "BAD", 3) == 0 ? 0 : 1;
}
QEM_CAPI int32_t MS_HLSSKIVLoad_2(_genhard *board, MiStCommObject *, int) {
    trace(board, "KIVLoad_2");
    return 1;
}
QEM_CAPI int32_t MS_HLSSDestroy(void *) {
    ++g_destroyed;
    return 1;
}

// The trace since the last call, into out (cut to size); the trace starts again.
QEM_CAPI int32_t FAKE_MSTakeTrace(intptr_t out, intptr_t size) {
    snprintf(reinterpret_cast<char *>(out), static_cast<size_t>(size), "%s", g_trace.c_str());
    g_trace.clear();
    return 1;
}
QEM_CAPI int32_t FAKE_MSDestroyCount(void *) { return g_destroyed; }
