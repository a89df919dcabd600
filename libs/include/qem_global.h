// The shared global state of the desktop libraries (one instance, created by the test
// library and exported as SharedGlobal). Other libraries read and write its fields;
// none of them allocates or frees it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qem_calldll.h"

#define QEM_PATH_SLOTS 12
#define QEM_PATH_LEN 1025
// Path slots by number.
#define QEM_PATH_USERINI 1   // "QemMS.ini"
#define QEM_PATH_RESINI 2    // "QemMSRes.ini"
#define QEM_PATH_SETUPDIR 5  // last setup directory
#define QEM_PATH_DATADIR 6   // last data file directory
#define QEM_PATH_CATPCMDIR 7 // last CAT PCM set directory
#define QEM_PATH_CATECMDIR 8 // last CAT ECM set directory
#define QEM_PATH_CATFLOWDIR 9 // last CAT flow file directory

#define QEM_LABEL_TABLES 66

struct _netnode;
struct _genhard;
struct _genchan;
struct _gensoft;
struct _gendata;
struct MiStCommObject;
struct MiStCommPrefs;
struct _filtertable;
struct _virtdbdir;

typedef struct TSharedGlobal {
    int32_t catPcm; // 1 when a registered hardware type has the prefix "MS_CATPCM"
    char paths[QEM_PATH_SLOTS][QEM_PATH_LEN];

    // The five item lists and their counts.
    struct _netnode *nodeList;
    struct _genhard *hardList;
    struct _genchan *chanList;
    struct _gensoft *softList;
    struct _gendata *dataList;
    int32_t nodeCount;
    int32_t hardCount;
    int32_t chanCount;
    int32_t softCount;
    int32_t dataCount;

    // Arrays rebuilt by the list upkeep, one entry per list element in list order.
    char **nodeNames;
    char **boardIds;
    char **chanConnIds;
    char **dataConnIds;
    char **chanNodeNames;
    char **dataNodeNames;
    char **chanIds;
    char **softIds;
    char **dataIds;
    struct _netnode **nodes;
    struct _genhard **boards;
    struct _genchan **chans;
    struct _gensoft **softs;
    struct _gendata **datas;

    // The item-type registry.
    int32_t numHardMods;
    int32_t numChanMods;
    int32_t numSoftMods;
    int32_t numDataMods;
    TBaseModuleEntry *idenMod;
    TBaseModuleEntry *hardMods;
    TBaseModuleEntry *chanMods;
    TBaseModuleEntry *softMods;
    TBaseModuleEntry *dataMods;

    // Setup log.
    int32_t logErrors;
    int32_t logWarnings;
    int32_t logAutoSettings;
    FILE *logFile;

    // Setup option label tables: each points at the first of its fixed slots.
    const char *const *labelTables[QEM_LABEL_TABLES];

    // Device link: the open network object with its current sub-link, and the link
    // preferences (both made by CreateMiStCommObject).
    struct MiStCommObject *CommLink;
    struct MiStCommPrefs *CommPrefs;
    // Master sample rate of the setup in Hz (100000 or 98304); 0 for a new setup.
    float MasterSampleRate;
    // The device batch script while a test initialisation writes it; every item's
    // batch lines are appended here. Null when no script is being written.
    FILE *BatchFile;
    // Nonzero: the calculator shows its tokens and postfix program while compiling.
    int32_t DebugFlag;

    // Digital filter families (LoadQEMFilterSets): count and array of each.
    uint32_t NumHLSStdFilters;
    uint32_t NumHLSPwrFilters;
    struct _filtertable *HLSStdFilters;
    struct _filtertable *HLSPwrFilters;
    uint32_t NumLLBStdFilters;
    uint32_t NumLLBPwrFilters;
    struct _filtertable *LLBStdFilters;
    struct _filtertable *LLBPwrFilters;

    // Virtual configuration data bases by kind (LoadVirtConfigFileParms); kind 6 shares
    // the vehicle-bus slot.
    struct _virtdbdir *VBusDB;
    struct _virtdbdir *CatPDB;
    struct _virtdbdir *CatEDB;
    struct _virtdbdir *MSerDB;
    struct _virtdbdir *DGPSDB;
} TSharedGlobal;
