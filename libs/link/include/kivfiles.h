// kivfiles: files of the device's RAM disk. The copies and listings open the file-transfer
// sub-link themselves and close it before they return (the node must be open); the
// data-set commands and the file stream run on the open control sub-link.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "kivmstack.h"

// Result codes of the two file copies.
enum {
    KIVXFER_OK = 0,
    KIVXFER_READ = 1,
    KIVXFER_WRITE = 2,
    KIVXFER_SRCOPEN = 3,
    KIVXFER_DESTOPEN = 4,
    KIVXFER_DISKSPACE = 5,
};

struct KIVFileXferParms {
    const char *source;      // PC path (to the device) or device path (from the device)
    const char *destination; // device path (to the device) or PC path (from the device)
    int notify;
    int progress;
    const char *title;
    int *result;
    FILE *log; // a short error word, or null
};

// The largest device file MemBufFromKIVFile takes into memory.
#define KIV_MEMBUF_MAX (64u * 1024u * 1024u)

// A failed or aborted copy leaves no partial destination.
QEM_CAPI int FileXferToKIV(TSharedGlobal *shared, KIVFileXferParms *parms);
QEM_CAPI int FileXferFromKIV(TSharedGlobal *shared, KIVFileXferParms *parms);
QEM_CAPI int MemBufToKIVFile(TSharedGlobal *shared, const void *data, uint32_t size, const char *devicePath);
QEM_CAPI int MemBufFromKIVFile(TSharedGlobal *shared, void **data, uint32_t *size, const char *devicePath);
QEM_CAPI uint32_t GetKIVFileSize(TSharedGlobal *shared, const char *devicePath);
QEM_CAPI int ListKIVDirFiles(TSharedGlobal *shared, const char *directory, int32_t *count, _tstrList **names);
// Type 1 "\data", 2 "\setup", 3 "\batch"; name (256 bytes) receives the first name or "".
QEM_CAPI int ChkKIVFileExists(TSharedGlobal *shared, int type, char *name);
// Mode 1 for 16-stage filters, 2 for 4-stage filters.
QEM_CAPI int FTPFilterFile(int mode, TSharedGlobal *shared, const char *pcPath, const char *devicePath);
// names: two names of 16 bytes.
QEM_CAPI int FTP4StageFilters(TSharedGlobal *shared, int mode, const char *names);
// set: a 32-bit count, then that many names of 16 bytes.
QEM_CAPI int FTP16StageFilters(TSharedGlobal *shared, int mode, const void *set);
// path (QEM_PATH_LEN bytes) receives the PC file's name.
QEM_CAPI int ExtractQEMSetupToPC(TSharedGlobal *shared, char *path, int headOnly);

// ---- data-set commands and device file streams (control sub-link) ----

QEM_CAPI int WudConsolidate(MiStCommObject *comm, uint32_t n, uint32_t *sizes, uint32_t *words, uint32_t *firstSize,
                            uint32_t *corrupt);
QEM_CAPI int WudPCMFileStat(MiStCommObject *comm, uint32_t n, uint32_t *sizes, uint32_t *total);
// The caller frees the four arrays (also after a failure once they are set).
QEM_CAPI int WudRunInfo(MiStCommObject *comm, uint16_t *count, uint32_t *word2, uint16_t **shorts,
                        uint32_t **longsA, uint32_t **longsB, uint32_t **longsC, uint32_t *word1);
// path: 256 bytes.
QEM_CAPI int CreateTempRamWUDFile(MiStCommObject *comm, uint32_t selector, uint16_t firstRun, uint16_t lastRun,
                                  char *path, uint32_t *value, uint32_t *error);
QEM_CAPI int DestroyTempRamWUDFile(MiStCommObject *comm, const char *path);
QEM_CAPI int OpenKIVFile(MiStCommObject *comm, uint32_t offset, uint32_t pieceSize, const char *path);
QEM_CAPI int PrepStreamReadKIVFile(MiStCommObject *comm, uint32_t length);
QEM_CAPI int StreamReadKIVFile(MiStCommObject *comm, uint32_t length, void *buffer);
QEM_CAPI int CloseKIVFile(MiStCommObject *comm);
// The control sub-link of shared must be open.
QEM_CAPI int KIVFileUpload(TSharedGlobal *shared, const char *pcPath, const char *devicePath, uint32_t length);
