// Shared helpers of the hardware module library: spec strings, the ECN list of every
// kind, the setup keys of an item's section, the board status words of a query reply,
// messages and the firmware check.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivboards.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_export.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qem_items.h"
#include "qemprofile.h"

#define QEM_SPEC_SIZE 256

namespace hard {

// Key of the library's message table; an empty text when the key is missing.
const char *msg(const char *key);
// Shows a message with the library's caption; returns the user's answer.
int notify(const char *text, unsigned type);
int notifyf(unsigned type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// As notifyf, but while a command-line batch runs the text is kept from the screen and
// goes to the batch's caller instead.
void noticeUnlessBatch(const _genhard *item, unsigned type, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The desktop runs a command-line batch: no firmware or ECN messages.
bool batchMode(const _genhard *item);
bool isLite(const _genhard *item);
float masterRate(const _genhard *item);

char *newSpec();
// Formats into the item's spec-string buffer from its current end; never beyond it.
void specf(_genhard *item, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void specBadChar(_genhard *item, int32_t bad);

// The item's own keys of its section.
void readKey(const _genhard *item, TQEMReadProfileState *state, const char *key, const char *def, char *dest,
             uint32_t size);
long readLong(const _genhard *item, TQEMReadProfileState *state, const char *key, const char *def);
unsigned long readULong(const _genhard *item, TQEMReadProfileState *state, const char *key, const char *def);
void writeKey(const _genhard *item, TQEMWriteProfileState *state, const char *key, const char *value);
void writeKeyf(const _genhard *item, TQEMWriteProfileState *state, const char *key, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The link's sub-link, null when none is open.
CMStackIoLink *link(MiStCommObject *comm);
// Marks a read failure of the board's own fields; always 0.
int readFailed(MiStCommObject *comm);
// Reads a text field of the reply into dest (capacity bytes on the wire, dest at least that).
void readText(CMStackIoLink *l, char *dest, uint32_t capacity);
// "%20" becomes one blank; "LEADTEK 9543LP" becomes "Generic".
void fixGPSModel(char *model);

// The common end of a board's KIVLoad after its status words: the BadCharData message,
// the card-file entry, the ECN list; 1 when the ECN list was read.
int finishKIVLoad(_genhard *item, MiStCommObject *comm, int interactive, int32_t badChar, uint16_t entryValid,
                  _ecninfo *ecn);
// The firmware check; it never fails the query. True when a message was shown.
bool firmwareCheck(_genhard *item, int interactive, FILE *log, int *step, const char *required, const char *file);

// A name from a table, or a text of our own for an index outside it.
const char *tableName(const char *const *table, int count, long index);

extern const char *const kDaughterUDB[2];
extern const char *const kDaughterBridge[2];
extern const char *const kTCTypes[5];
extern const char *const kThresholdModes[3];
extern const char *const kDIOFirmware[2];
extern const char *const kCardStates[4];

int32_t *newAvail(int n, int32_t value);
// Copy of a board item's own storage: its record (recSize bytes), its spec string and,
// when availCount is not 0 and the item has one, its availability list.
int copyBoard(const _genhard *item, _genhard *dest, size_t recSize, int availCount);
// Frees a board item's record, spec string and availability list; the pointers become null.
int freeBoard(_genhard *item);
// Config of the kinds without configuration options.
int showNoConfig();

} // namespace hard

// Exported ECN helpers.
QEM_CAPI _ecninfo *InitECNInfo(_ecninfo *ecn);
QEM_CAPI int CompareECNInfo(const _ecninfo *a, const _ecninfo *b);
QEM_CAPI int LoadECNInfo(_genhard *item, _ecninfo *ecn, TQEMReadProfileState *state);
QEM_CAPI int SaveECNInfo(_genhard *item, const _ecninfo *ecn, TQEMWriteProfileState *state);
QEM_CAPI int FilListECNInfo(const _ecninfo *ecn, FILE *file);
QEM_CAPI int FilTabDelECNInfo(const _ecninfo *ecn, FILE *file);
QEM_CAPI int KIVLoadECNInfo(MiStCommObject *comm, _genhard *item, int interactive, _ecninfo *ecn);
