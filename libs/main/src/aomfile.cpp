// The analog output calibration file of a running test: per channel that drives an
// analog output, how an output voltage maps back to engineering units. One file per
// node, as a profile ("aom") or a tab-delimited text ("aox").
#include <algorithm>
#include <vector>

#include "devctl.h"
#include "kivboards.h"
#include "kivparms.h"
#include "qempcfile.h"

using namespace qemmain;

namespace {

// The writer holds the [Main] section and at most this many channel sections.
constexpr size_t kMaxAOMChannels = 1000;

// One output line of the file. chan points at a channel of the caller's selection list, which
// stays alive until every writer is done. voltsMin and voltsMax stay 0 when scale is 0.
struct AOMChannel {
    const _genchan *chan = nullptr;
    std::string id, units;
    float scale = 0, offset = 0, engMin = 0, engMax = 0, voltsMin = 0, voltsMax = 0;
};

// A channel with a null prefix matches no type.
bool prefixIs(const _genchan *c, const char *p) { return c->Prefix != nullptr && strcmp(c->Prefix, p) == 0; }

// Refuses bytes below 0x20 and DEL. Bytes of 0x80 and above pass because of the unsigned cast. An
// empty string passes.
bool plainText(const std::string &t) {
    return std::none_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

// Stops at the first NUL or after room bytes, so a full field with no terminator still gives a
// bounded string.
std::string fieldText(const uint8_t *p, size_t room) {
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), room));
}

// The output file's stem: the last path component of the setup name the device holds,
// which is refused when it names no file of its own or holds a control character.
bool setupStem(const TSpeKIVTestStatus &status, std::string *stem) {
    // Either separator counts, so "a\\b/c" gives "c".
    std::string name = fieldText(status.RunParms + runparms::SetupName, runparms::SetupNameRoom);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // A name ending in a separator leaves nothing, so "dir/" is refused, and so are "." and "..".
    if (name.empty() || name == "." || name == ".." || !plainText(name))
        return false;
    *stem = name;
    return true;
}

// One kind's blocks of the whole group, then each channel's output parameters.
struct KindReader {
    // Index into the per-kind arrays of TSpeKIVCardDevSet. readKind takes 3 for low-level, 2 for
    // HLSS and anything else for bridge.
    int cds;
    // Bytes of each channel's transducer block. readKind takes the ID from bytes 0-31 and the
    // units from bytes 32-47.
    uint32_t xdcrSize;
    // Bytes of each channel's amplifier block. Its first 8 bytes are the little-endian float
    // engineering minimum and maximum.
    uint32_t amplSize;
    int (*xdcr)(MiStCommObject *, int, _devList *, _ptrList *);
    int (*ampl)(MiStCommObject *, int, _devList *, _ptrList *);
};
// This order fixes the order of the channels in both output formats: low-level, then HLSS, then
// bridge.
constexpr KindReader kKinds[] = {
    {3, KIV_LOLEV_XDCR_SIZE, 20, GetLoLevGrpXdcrParms, GetLoLevGrpAmplParms},
    {2, KIV_HLSS_XDCR_SIZE, 24, GetHlssGrpXdcrParms, GetHlssGrpAmplParms},
    {12, KIV_BRIDGE_XDCR_SIZE, 20, GetBridgeGrpXdcrParms, GetBridgeGrpAmplParms},
};

// One zero-filled buffer per channel, with their pointers listed in the same order for the group
// read. Bytes the read does not fill stay 0. Only the pointer list is destroyed here; the buffers
// stay with blocks, and nothing resizes blocks while the list is in use.
bool readBlocks(MiStCommObject *comm, int count, _devList *devices,
                std::vector<std::vector<uint8_t>> *blocks, uint32_t size,
                int (*read)(MiStCommObject *, int, _devList *, _ptrList *), size_t channels) {
    blocks->assign(channels, std::vector<uint8_t>(size, 0));
    _ptrList *list = nullptr;
    for (auto &b : *blocks)
        PtrListAdd(&list, b.data());
    // The group reader reports success as nonzero.
    const bool ok = read(comm, count, devices, list) != 0;
    PtrListDest(&list);
    return ok;
}

bool readKind(MiStCommObject *comm, const KindReader &k, TSpeKIVCardDevSet &set, std::vector<AOMChannel> *out) {
    // A kind with no channels reads nothing and succeeds.
    const int n = set.ChanCount[k.cds];
    if (n <= 0)
        return true;
    std::vector<std::vector<uint8_t>> xdcr, ampl;
    if (!readBlocks(comm, set.DevCount[k.cds], set.DevList[k.cds], &xdcr, k.xdcrSize, k.xdcr, n) ||
        !readBlocks(comm, set.DevCount[k.cds], set.DevList[k.cds], &ampl, k.amplSize, k.ampl, n))
        return false;
    int i = 0;
    // Walks the kind's channel list in step with the block index and stops after n channels even
    // if the list is longer.
    for (_ptrList *e = set.ChanList[k.cds]; e != nullptr && i < n; e = e->next, ++i) {
        AOMChannel a;
        a.chan = static_cast<const _genchan *>(e->data);
        a.id = fieldText(xdcr[i].data(), 32);
        a.units = fieldText(xdcr[i].data() + 32, 16);
        a.engMin = getLEF32(ampl[i].data());
        a.engMax = getLEF32(ampl[i].data() + 4);
        float factor = 1.0f;
        int got = 0;
        // For low-level channels the device's extra factor is folded into the scale.
        if (k.cds == 3) {
            got = GetLoLevAOMParms(comm, a.chan->ConnID, &a.scale, &a.offset, &factor);
            a.scale *= factor;
        } else if (k.cds == 2) {
            got = GetHlssAOMParms(comm, a.chan->ConnID, &a.scale, &a.offset);
        } else {
            got = GetBridgeAOMParms(comm, a.chan->ConnID, &a.scale, &a.offset);
        }
        // One failed read ends this kind. Channels already pushed stay in out, but the caller then
        // writes no file.
        if (!got)
            return false;
        // Inverts eng = volts * scale + offset. Example: scale 2, offset 1, Eng min -9 and max 11
        // give volts -5 and 5.
        if (a.scale != 0.0f) {
            a.voltsMin = (a.engMin - a.offset) / a.scale;
            a.voltsMax = (a.engMax - a.offset) / a.scale;
        }
        out->push_back(std::move(a));
    }
    return true;
}

// %g keeps six significant digits.
std::string num(float v) { return FormatString("%g", static_cast<double>(v)); }

// The profiler is made with room for [Main] plus kMaxAOMChannels sections; DoAOMFile_Main refuses
// a larger selection before any reading. Sections are XdcrCh_1, XdcrCh_2, … in vector order.
bool writeProfile(const std::string &file, const std::string &setupFile, uint16_t run,
                  const std::vector<AOMChannel> &chans) {
    TQEMWriteProfileState *w = nullptr;
    if (!CreateQEMWriteProfiler(static_cast<uint32_t>(kMaxAOMChannels + 1), &w))
        return false;
    writeKey(w, "Main", "SetupFile", setupFile);
    writeKey(w, "Main", "RunNumber", FormatString("%hu", run));
    writeKey(w, "Main", "NumXdcrChs", FormatString("%d", static_cast<int>(chans.size())));
    int n = 0;
    for (const AOMChannel &a : chans) {
        const std::string sec = numberedName("XdcrCh_", ++n);
        writeKey(w, sec.c_str(), "ID", a.id);
        writeKey(w, sec.c_str(), "Units", a.units);
        writeKey(w, sec.c_str(), "NodeName", a.chan->NodeName);
        writeKey(w, sec.c_str(), "Connector", a.chan->ConnID);
        writeKey(w, sec.c_str(), "Scale", num(a.scale));
        writeKey(w, sec.c_str(), "Offset", num(a.offset));
        writeKey(w, sec.c_str(), "Eng_FSMin", num(a.engMin));
        writeKey(w, sec.c_str(), "Eng_FSMax", num(a.engMax));
        writeKey(w, sec.c_str(), "Volts_FSMin", num(a.voltsMin));
        writeKey(w, sec.c_str(), "Volts_FSMax", num(a.voltsMax));
    }
    // The profiler is destroyed whether or not the flush succeeded.
    const bool ok = FlushQEMWriteProfiler(file.c_str(), w) != 0;
    DestroyQEMWriteProfiler(w);
    return ok;
}

// Takes the channels by value because it reorders them.
bool writeTabFile(const std::string &file, const std::string &setupFile, uint16_t run,
                  std::vector<AOMChannel> chans) {
    // The low-level channels come first, by connector ID byte by byte (equal IDs keep
    // their order); the others keep the set's order.
    const auto lowEnd = std::stable_partition(chans.begin(), chans.end(),
                                              [](const AOMChannel &a) { return prefixIs(a.chan, "XDMS_LOLEV"); });
    // Sorts only the low-level part, from the start to the partition point.
    std::stable_sort(chans.begin(), lowEnd,
                     [](const AOMChannel &a, const AOMChannel &b) { return strcmp(a.chan->ConnID, b.chan->ConnID) < 0; });
    // The file is written through BeginPCFileReplace and EndPCFileReplace with the same replace
    // state.
    TPCFileReplace replace{};
    FILE *f = BeginPCFileReplace(file.c_str(), &replace);
    if (f == nullptr) {
        // The open-failure message appears only when PCFileWriteAccess returns nonzero for the
        // file.
        if (PCFileWriteAccess(file.c_str(), 1))
            PCFilOpenErrMsg(file.c_str());
        return false;
    }
    fprintf(f, "SetupFile=%s\n", setupFile.c_str());
    fprintf(f, "RunNumber=%hu\n", run);
    fprintf(f, "NumXdcrChs=%d\n\n", static_cast<int>(chans.size()));
    // The header ends with a tab, as every data row does after its last value.
    fputs("ID\tUnits\tNodeName\tConnector\tEng_FSMin\tEng_FSMax\tScale\tOffset\tVolts_FSMin\tVolts_FSMax\t\n", f);
    for (const AOMChannel &a : chans) {
        fprintf(f, "%s\t%s\t%s\t%s\t", a.id.c_str(), a.units.c_str(), a.chan->NodeName, a.chan->ConnID);
        for (float v : {a.engMin, a.engMax, a.scale, a.offset, a.voltsMin, a.voltsMax})
            fprintf(f, "%g\t", static_cast<double>(v));
        fputs("\n", f);
    }
    // A failed finish shows a write-error message and reports failure.
    if (!EndPCFileReplace(f, &replace, 1)) {
        PCFilWriteErrMsg(file.c_str());
        return false;
    }
    return true;
}

} // namespace

// Visits each node of the init list in turn: it opens the node, writes its file and closes it. A
// node that fails sets the result to 0 but does not stop the others.
int32_t QemMain::DoAOMFile(char **files) {
    InitNodeList nodes;
    if (!readInitNodeList(this, &nodes))
        return 0;
    if (!nodes.initialised) {
        tellNoTestInit();
        return 0;
    }
    int32_t result = 1;
    // Counts every node, including those that fail to open, so files[index] and the node number
    // follow the position in the list.
    long index = 0;
    for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index) {
        int32_t opened;
        {
            WaitCursor cursor(true);
            opened = OpenNetNode(n, index);
        }
        if (!opened) {
            result = 0;
            continue;
        }
        // The caller's names are read, never written: their sizes are unknown.
        char name[QEM_PATH_LEN] = {};
        if (files != nullptr && files[index] != nullptr)
            copyPath(name, files[index]);
        // Node numbers passed on are 1-based.
        if (!DoAOMFile_Main(name, static_cast<uint32_t>(index + 1), nodes.count))
            result = 0;
        CloseNetNode();
    }
    return result;
}

// The caller's name is not used; the file name comes from the setup stem.
int32_t QemMain::DoAOMFile_Main(const char *, uint32_t nodeNumber, uint32_t nodeCount) {
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    // The run state decides the checks below in this order: reset lock, then a run that is
    // initialized and started, then remote control.
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    if (status.RunState.ResetLock) {
        tellResetLock();
        return 0;
    }
    if (!(status.RunState.TestInitialized && status.RunState.RunStarted)) {
        tell(msg("TEXT_NOAOMFILE_NORUN"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        return 0;
    }
    if (remoteCtrlActive(status)) {
        tellRemoteCtrlActive();
        return 0;
    }
    std::string stem;
    if (!setupStem(status, &stem)) {
        notify(msg("TEXT_AOMFILE_BADSTEM"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    // Filled with the boards that have analog outputs. An OpenControlPanel failure returns before
    // the list gets anything.
    _tstrList *aoBoards = nullptr;
    if (!OpenControlPanel())
        return 0;
    const bool listed = QueryKIVAOHardList(SharedGlobal.CommLink, &aoBoards) != 0;
    closeControlPanel(this);
    ResidentChannels resident;
    if (!listed || !resident.load()) {
        TStrListDest(&aoBoards);
        return 0;
    }
    _ptrList *selection = nullptr;
    size_t selected = 0;
    // Low-level channels are always taken. HLSS and bridge channels are taken only when their
    // connector parses and its board is in the analog output list. No other type is taken.
    for (_ptrList *e = resident.list(); e != nullptr; e = e->next) {
        auto *c = static_cast<_genchan *>(e->data);
        bool take = prefixIs(c, "XDMS_LOLEV");
        if (!take && (prefixIs(c, "XDMS_HLSS") || prefixIs(c, "XDMS_BRIDGE"))) {
            char board[KIV_CONNID_SIZE] = {};
            int32_t channel = 0;
            const bool parsed = prefixIs(c, "XDMS_HLSS") ? HlssConnIDParse(c->ConnID, board, &channel)
                                                         : BridgeConnIDParse(c->ConnID, board, &channel);
            take = parsed && StrListFind(aoBoards, board) != nullptr;
        }
        if (take) {
            PtrListAdd(&selection, c);
            ++selected;
        }
    }
    TStrListDest(&aoBoards);
    // Nothing to write counts as success. The selection is still empty, so there is nothing to
    // free.
    if (selected == 0) {
        tell(msg("TEXT_NOTESTXDCR_CHS"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        return 1;
    }
    // Too many channels fails before any device read, because the profile writer has room for only
    // kMaxAOMChannels sections.
    if (selected > kMaxAOMChannels) {
        PtrListDest(&selection);
        notify(FormatString(msg("TEXT_AOMFILE_TOO_MANY"), static_cast<unsigned long>(selected),
                            static_cast<unsigned long>(kMaxAOMChannels)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK);
        SetStatusMsg(2, msg("TEXT_NONE"));
        return 0;
    }
    TSpeKIVCardDevSet set{};
    // Groups the selection into the per-kind counts and device and channel lists that readKind
    // indexes by cds.
    CreateCardDevLists(selection, &set);
    SetStatusMsg(2, msg("TEXT_AOMFILEREQUEST"));
    std::vector<AOMChannel> chans;
    bool ok = OpenControlPanel() != 0;
    if (ok) {
        // Reading stops at the first kind that fails.
        for (const KindReader &k : kKinds)
            if (ok && !readKind(SharedGlobal.CommLink, k, set, &chans))
                ok = false;
        closeControlPanel(this);
    }
    // Texts from the device go into the file only when they cannot change its structure.
    for (const AOMChannel &a : chans)
        if (ok && !(plainText(a.id) && plainText(a.units) && plainText(a.chan->NodeName) &&
                    plainText(a.chan->ConnID))) {
            notify(FormatString(msg("TEXT_AOMFILE_BADTEXT"), a.chan->ConnID), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            ok = false;
        }
    bool tabs = false;
    if (ok) {
        // A preference of 2 gives the tab file, 1 the profile; any other value asks the user.
        const int pref = SharedGlobal.AOMFileFormatPref;
        tabs = pref == 2 ||
               (pref != 1 && tell(msg("TEXT_USE_NEW_AOM_FORMAT"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES);
    }
    std::string file;
    if (ok) {
        // Example: stem "engine" on node 2 of 3 with tabs gives "engine (2 of 3).aox". With a
        // single node it gives "engine.aom" or "engine.aox".
        file = stem;
        if (nodeCount > 1)
            file += FormatString(" (%lu of %lu)", static_cast<unsigned long>(nodeNumber),
                                 static_cast<unsigned long>(nodeCount));
        file += tabs ? ".aox" : ".aom";
        const std::string setupFile = std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/" + stem + ".qem";
        // The run number is read as a little-endian 16-bit word from the run parameters.
        const uint16_t run = getLE16(status.RunParms + runparms::RunNumber);
        ok = tabs ? writeTabFile(file, setupFile, run, chans) : writeProfile(file, setupFile, run, chans);
    }
    if (ok)
        DisplayTextFile(file.c_str(), 1);
    // Every path that reaches CreateCardDevLists frees the device lists and the selection here.
    FreeCardDevLists(&set);
    PtrListDest(&selection);
    cursor.off();
    SetStatusMsg(2, msg(ok ? "TEXT_AOMFILESUCCESS" : "TEXT_NONE"));
    return ok ? 1 : 0;
}
