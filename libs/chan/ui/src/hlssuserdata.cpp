// The user data a smart module keeps of the channel it serves: the channel's settings
// under the setup file's key names, then the pass-through entries, as one text of lines
// "name=value\n" that the module's storage limit bounds.
#include <string.h>

#include <string>

#include "hlssdlg.h"
#include "kivboards.h"
#include "qemlabels.h"
#include "qemlists.h"

namespace {

// G gives the shortest %g form. E gives scientific form padded to 15 characters, so E(1.5) is a
// space followed by 1.50000000e+00.
std::string G(double v) { return FormatString("%g", v); }
std::string E(double v) { return FormatString("%15.8e", v); }

} // namespace

// Appends entries to *list in the order of the calls below, which is the order the module text
// keeps. Returns 0 without adding anything when the channel, its transducer record or the list
// pointer is null, and 1 otherwise.
int HlssUserDataList(_genchan *c, const char *date, _ptrList **list) {
    if (c == nullptr || c->XdcrRec == nullptr || list == nullptr) return 0;
    auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
    const _genxdcr &x = r->Gen;
    TSharedGlobal *g = c->Shared;
    auto put = [list](const char *name, const std::string &value) { KeyValueListAdd(list, name, value.c_str()); };
    const bool calibrated = c->CalDate[0] != '\0';
    put("ProgramDate", date != nullptr ? date : "");
    put("Format", "QemIniChanFile_v1");
    put(FormatString("ID_%d", 1).c_str(), ChnFirstID(c));
    // Without shared globals the master rate is written as 0.
    put("MasterSampleRate", G(g != nullptr ? g->MasterSampleRate : 0.0f));
    put("SampleRate", G(c->SampleRate));
    put("Description_1", c->Description);
    put("Type_1", c->Type);
    put("Units_1", c->Units);
    put("ChanDataType", FormatString("%d", c->ChanDataType));
    put("FS_Min_1", E(c->FSMin));
    put("FS_Max_1", E(c->FSMax));
    put("ObjectID", FormatString("%ld", static_cast<long>(c->ObjectID)));
    put("TransducerID", FormatString("%ld", static_cast<long>(c->TransducerID)));
    put("LongDescription", std::string(c->LongDescription, strnlen(c->LongDescription, 200)));
    put("LongUnits", std::string(c->LongUnits, strnlen(c->LongUnits, 100)));
    put("CalDate", c->CalDate);
    // Calibration results are written only for a channel that has a calibration date.
    if (calibrated) {
        put("CalSlope", E(x.CalSlope));
        put("CalIntercept", E(x.CalIntercept));
        put("CalExpSpan", E(x.CalExpSpan));
    }
    put("CalSteps", FormatString("%d", x.CalSteps));
    TQemLabels modes = GetCalModeStrArray(g, &x);
    const int modeCount = GetNumCalModes(&x);
    // Both calibration steps are considered, and a step with a negative mode is left out. Its
    // signal value is written for modes 2 and 3, or for every step once the channel is calibrated.
    for (int s = 0; s < 2; ++s) {
        const _calstep &st = x.Step[s];
        if (st.Mode < 0) continue;
        put(FormatString("CalMode_%d", s + 1).c_str(), QemLabelAt(modes, modeCount, st.Mode));
        put(FormatString("CalEngValue_%d", s + 1).c_str(), G(st.EngValue));
        if (st.Mode == 2 || st.Mode == 3 || calibrated)
            put(FormatString("CalSigValue_%d", s + 1).c_str(), G(st.SigValue));
    }
    put("PrerunZeroMode", QemLabelText(g, QEM_LBL_RezeroModeNames, x.PrerunZeroMode));
    // Mode 0 writes the key with an empty value, as BreakFreq does below when it is 0.
    put("PrerunZeroValue", x.PrerunZeroMode == 0 ? std::string() : G(x.PrerunZeroValue));
    put("XdcrMode", FormatString("%d", r->XdcrMode));
    put("Filter", std::string(r->Filter, strnlen(r->Filter, sizeof r->Filter)));
    put("BreakFreq", r->BreakFreq != 0.0f ? G(r->BreakFreq) : std::string());
    // SmartType 5 writes only TCType. Bridge types write the bridge keys, with ShuntTarget only
    // for SmartType 4.
    if (r->SmartType == 5 && r->SmartParms != nullptr) {
        put("TCType", FormatString("%d", static_cast<_smarttcparms *>(r->SmartParms)->TCType));
    } else if (IsSmartBridgeType(r->SmartType) && r->SmartParms != nullptr) {
        const auto *b = static_cast<_smartbridgeparms *>(r->SmartParms);
        put("ExcitMode", FormatString("%d", GetHlssExcitMode(b->Excitation)));
        put("Bridge_Type", FormatString("%d", b->BridgeType));
        put("Bridge_Resist", G(b->BridgeResist));
        put("GageFactor", G(b->GageFactor));
        put("BridgeFactor", G(b->BridgeFactor));
        put("DoLeadWireCorr", b->DoLeadWireCorr ? "TRUE" : "FALSE");
        put("ExLeadWireOhms", G(b->ExLeadWireOhms));
        if (r->SmartType == 4) put("ShuntTarget", FormatString("%d", b->ShuntTarget));
    }
    return 1;
}

// Returns false as soon as a line would pass the module's limit, leaving text with the lines that
// fit.
bool HlssUserDataText(_ptrList *userData, _ptrList *passThru, std::string *text) {
    text->clear();
    int lines = 0;
    for (_ptrList *list : {userData, passThru}) {
        for (_ptrList *p = list; p != nullptr; p = p->next) {
            const auto *kv = static_cast<const _keyvalue *>(p->data);
            if (kv == nullptr) continue;
            // Entries are written whole, however long: a module line read back may hold
            // more than the entry dialog takes, and nothing of it is cut here.
            std::string line = kv->key != nullptr ? kv->key : "";
            line += '=';
            line += kv->value != nullptr ? kv->value : "";
            line += '\n';
            // Each line counts 2 bytes beyond its own length: a first line of 10 characters needs
            // 0 + 2 + 10 = 12 bytes within kSmartModuleLimit, and the second adds its length plus
            // 2 to that total.
            if (text->size() + 2 * static_cast<size_t>(lines + 1) + line.size() > kSmartModuleLimit) return false;
            *text += line;
            ++lines;
        }
    }
    return true;
}
