// The item records of a setup, as every desktop library reads and writes them: network
// nodes, hardware boards, transducer channels, computed channels and data modes. Each
// list is singly linked and rooted in the shared global state; an item names its type by
// the index of its entry in its list's type table and by a pointer to that entry's
// prefix. The item-type libraries own what hangs from a record (type record, spec text,
// parameter block, ID lists); the lists own the records.
#pragma once

#include <stdint.h>

#define QEM_ITEM_ID_SIZE 13 // IDs, board IDs and connector IDs: 12 characters and a NUL
#define QEM_NODENAME_SIZE 256
#define QEM_DESC_SIZE 64
#define QEM_MEASTYPE_SIZE 16
#define QEM_UNITS_SIZE 16
#define QEM_LONGUNITS_SIZE 101
#define QEM_LONGDESC_SIZE 201
#define QEM_SERIAL_SIZE 16

struct TSharedGlobal;

// One network node (device) of the setup.
typedef struct _netnode {
    char NodeName[QEM_NODENAME_SIZE]; // address or host name; first field, read as the node's name
    uint32_t NodeType;
    float ConnectTimeout;
    uint32_t SockBufsize;
    struct _netnode *Next;
} _netnode;

// One hardware board.
typedef struct _genhard {
    char *Section;
    void *ModRec;   // the board kind's own record
    char *SpecText; // 256-byte summary buffer
    int32_t TypeIdx;
    char BoardID[QEM_ITEM_ID_SIZE];
    char NodeName[QEM_NODENAME_SIZE];
    char *Prefix;
    int32_t *Avail; // connector availability: 1 free, 0 taken or absent
    char CodeVersion[16];
    char SerialNum[QEM_SERIAL_SIZE];
    struct TSharedGlobal *Shared;
    int32_t ModuleLoaded; // 1 once the kind's Init has run
    struct _genhard *Next;
} _genhard;

// One step of a two-step calibration.
typedef struct _calstep {
    int32_t Mode; // index into the channel's calibration mode list, -1 none
    float EngValue;
    float SigValue;
} _calstep;

// The generic transducer block at the head of every hardware transducer type's record.
typedef struct _genxdcr {
    int32_t XdcrType;
    int32_t SubType;
    char SigUnits[16];
    int32_t CalSteps;
    int32_t PrerunZeroMode;
    float PrerunZeroValue;
    float CalSlope;
    float CalIntercept;
    float CalExpSpan;
    _calstep Step[2];
} _genxdcr;

// One transducer channel.
typedef struct _genchan {
    char *Section;
    void *XdcrRec;  // the transducer type's own record (hardware types: begins with _genxdcr)
    char *SpecText; // 256-byte summary buffer
    int32_t TypeIdx;
    int32_t MaxIDs;
    int32_t NumIDs;
    char **IDs; // NumIDs buffers of 13 bytes; the first is the channel's own ID
    int32_t IsMessage;
    float SampleRate;
    float FSMin;
    float FSMax;
    char Description[QEM_DESC_SIZE];
    char Type[QEM_MEASTYPE_SIZE]; // measurement type
    char Units[QEM_UNITS_SIZE];
    int32_t IsLogical;
    int32_t IsBitmap;
    int32_t ChanDataType;
    int32_t HasValidFlags;
    char NodeName[QEM_NODENAME_SIZE];
    char ConnID[QEM_ITEM_ID_SIZE];
    char HardType[16]; // prefix of the board kind the connector must be on
    char CalDate[16];
    char *Prefix;
    int32_t ObjectID;
    int32_t TransducerID;
    char LongUnits[QEM_LONGUNITS_SIZE];
    char LongDescription[QEM_LONGDESC_SIZE];
    struct TSharedGlobal *Shared;
    struct _genchan *Next;
} _genchan;

// The properties of a computed channel's second and later outputs, packed one after
// another at the head of its parameter block when MultiOutProps is set.
typedef struct OutputProps {
    int32_t ChanDataType;
    float FSMin;
    float FSMax;
    char Description[QEM_DESC_SIZE];
    char Type[QEM_MEASTYPE_SIZE];
    char Units[QEM_UNITS_SIZE];
} OutputProps;

// One computed channel.
typedef struct _gensoft {
    char *Section;
    void *Parms;
    char *SpecText;
    int32_t TypeIdx;
    int32_t MaxIDs;
    int32_t NumIDs;
    char **IDs; // output IDs; the first names the channel
    int32_t MultiOutProps;
    int32_t IsMessage;
    float SampleRate;
    int32_t ChanDataType;
    float FSMin;
    float FSMax;
    char Description[QEM_DESC_SIZE];
    char Type[QEM_MEASTYPE_SIZE];
    char Units[QEM_UNITS_SIZE];
    int32_t MaxInputChs;
    int32_t NumInputChs;
    char **InputChIDs;
    int32_t IsLogical;
    int32_t IsBitmap;
    int32_t HasValidFlags;
    int32_t Inherits;
    char NodeName[QEM_NODENAME_SIZE];
    char *Prefix;
    int32_t ObjectID;
    char LongUnits[QEM_LONGUNITS_SIZE];
    char LongDescription[QEM_LONGDESC_SIZE];
    struct TSharedGlobal *Shared;
    struct _gensoft *Next;
} _gensoft;

// One data mode.
typedef struct _gendata {
    char *Section;
    void *Params;
    char *SpecText;
    int32_t TypeIndex;
    char ID[QEM_ITEM_ID_SIZE];
    int32_t MessageInput;
    float SampleRate;
    int32_t MaxInputs;
    int32_t NumInputs;
    char **Inputs;
    int32_t TrigSet;
    int32_t TrigCond;
    char TrigChan[QEM_ITEM_ID_SIZE];
    int32_t Kind;
    int32_t DataStorage;
    int32_t OwnRate; // 1: the type sets its rate itself
    int32_t MasterFirst;
    int32_t HaveTimeChan;
    char NodeName[QEM_NODENAME_SIZE];
    char Connector[QEM_ITEM_ID_SIZE]; // "n/a" when the type drives no board
    char BoardType[19];
    char *Prefix;
    int32_t ObjectID;
    struct TSharedGlobal *Shared;
    struct _gendata *Next;
} _gendata;
