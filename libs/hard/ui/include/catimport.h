// A Cat setup file (".set") turned into parameter data base files: its groups read and
// checked once, apart from any window, and each group's rows as the data base text.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemini.h"

// One entry of a group, as its data base row gives it.
struct CatSetParm {
    std::string id, description, format, units, sigUnits;
    int32_t bitLength = 0, srcBits = 0;
    float scale = 0.0f, offset = 0.0f, min = 0.0f, max = 0.0f;
    int32_t avtCal = 0, manualCal = 0, calibrated = 0;
    int32_t calMode[2] = {-1, -1};
    float calEng[2] = {0.0f, 0.0f}, calSig[2] = {0.0f, 0.0f};
};
struct CatSetGroup {
    std::string key;  // "Screen 0" ...
    std::string name; // its "Screen Name"
    std::vector<CatSetParm> parms;
    uint64_t frameBits = 0; // Cat PCM: the sync bits and every entry's source bits
};
struct CatSetFile {
    float kbitRate = 0.0f;
    uint32_t frameSize = 0;
    std::vector<CatSetGroup> groups;
};
// A box the reading asks for, in order: its text and icon.
struct CatSetNote {
    std::string text;
    UINT type;
};

// Reads the setup file's text for the kind (2 Cat PCM, 3 Cat ECM): true with every group
// when it may be written; false after the notes that tell why. `fileName` names the file
// in the messages. Counts never take the reading past the sections and keys the text has.
QEM_API bool CatSetRead(int kind, const QemIniFile &ini, const char *fileName, CatSetFile *file,
                        std::vector<CatSetNote> *notes);
// The data base text of one group (header and rows, CR LF) for interface `iface`.
QEM_API std::string CatSetRows(int kind, const CatSetFile &file, const CatSetGroup &group, const char *iface);
