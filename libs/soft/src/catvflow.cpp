// The Cat viscous flowmeter: two PC files sent to the device, checked before a test.
#include "catvfile.h"
#include "qempcfile.h"
#include "soft.h"

using namespace soft;

namespace {

// Gives the input's ID, or "" when it is missing, so the format calls always get a string.
const char *inputAt(const _gensoft *s, int i) {
    return i < s->NumInputChs && s->InputChIDs != nullptr && s->InputChIDs[i] != nullptr ? s->InputChIDs[i] : "";
}

// StripOffPath takes a writable buffer, so it works on a copy and the stored path is never
// changed.
std::string baseName(const char *path) {
    std::string copy = path;
    const char *base = StripOffPath(copy.data());
    return base != nullptr ? base : "";
}

// The whole file, or false when it cannot be read. The device reads only the head of a
// file; a megabyte holds far more than the largest valid one.
bool readPcFile(const char *path, std::string *text) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    text->clear();
    char buf[4096];
    size_t n = 0;
    // Stops once a mebibyte is held; the last chunk may add up to 4095 bytes more. Only a read
    // error fails, so a file cut short this way still counts as read.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text->size() < (1u << 20))
        text->append(buf, n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// The flowmeter's type operations. Input 0 is the flow input, input 1 the temperature and input 2
// the optional pressure. FileRef and FileRef2 fill the node file numbers that BatchKIV sends.
struct CatVFlow {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        s->MaxInputChs = 3;
        s->Parms = newParms<_catvflow>();
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_catvflow>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // Example: inputs A and T with no pressure correction give "A [Temp=T] Fluid File=x.fld
    // Flowmeter File=y.cal". The file parts are cut so the text stays within 255 characters.
    static void spec(_gensoft *s, const _catvflow *p) {
        std::string text = fmt("%s [Temp=%s] ", inputAt(s, 0), inputAt(s, 1));
        if (p->DoPressureCorr)
            text += fmt("[Pres=%s] ", inputAt(s, 2));
        // Each part goes in only as far as the buffer holds it.
        auto add = [&](const std::string &part) {
            const size_t room = SOFT_SPECTEXT_SIZE - 1 > text.size() ? SOFT_SPECTEXT_SIZE - 1 - text.size() : 0;
            text += part.substr(0, room);
        };
        add("Fluid File=");
        add(baseName(p->FileName2));
        add(" Flowmeter File=");
        add(baseName(p->FileName));
        setSpec(s, text);
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _catvflow *p = parms<_catvflow>(s);
        if (p == nullptr)
            return 0;
        // Type 32 is set before SetInherit, which may then take the first input's type and units.
        s->ChanDataType = 32;
        SetInherit(s);
        sscanf(readKey(s, prof, "DoPressureCorr", "0", 16).c_str(), "%d", &p->DoPressureCorr);
        // A path longer than the buffer is cut by snprintf.
        snprintf(p->FileName, sizeof p->FileName, "%s", readKey(s, prof, "FileName", "", 1025).c_str());
        snprintf(p->FileName2, sizeof p->FileName2, "%s", readKey(s, prof, "FileName2", "", 1025).c_str());
        spec(s, p);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _catvflow *p = parms<_catvflow>(s);
        if (p == nullptr)
            return 1;
        // The file numbers are not saved; FileRef and FileRef2 set them again from the paths.
        writeKey(s, prof, "DoPressureCorr", fmt("%d", static_cast<int>(p->DoPressureCorr)));
        writeKey(s, prof, "FileName", p->FileName);
        writeKey(s, prof, "FileName2", p->FileName2);
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _catvflow *p = parms<_catvflow>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Do Pressure Corr= %s\n", p->DoPressureCorr ? "TRUE" : "FALSE");
        fprintf(f, "    Flowmeter File  = %s\n", p->FileName);
        fprintf(f, "    Fluid File      = %s\n", p->FileName2);
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _catvflow *p = parms<_catvflow>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        // The device receives the node's names fil<N>.cal and fil<N>.fld, built from the numbers
        // FileRef set, not the PC paths.
        b.value("FileVesk", fmt("fil%d.cal", static_cast<int>(p->FlowFileNum)));
        b.value("FileVesk2", fmt("fil%d.fld", static_cast<int>(p->FluidFileNum)));
        b.value("DoPressureCorr", fmt("%d", static_cast<int>(p->DoPressureCorr)));
        return b.commit();
    }
    // With a window, the files as the device will read them: a bad one would stop it.
    static bool checkFile(Checker &c, const char *path, bool fluid, const char *key) {
        std::string text;
        if (!readPcFile(path, &text))
            return c.setting(FormatString(msg(fluid ? "TEXT_CATVFLOW_NOFLDFILE" : "TEXT_CATVFLOW_NOCALFILE"), path), key);
        const CatvFileFault f = fluid ? checkFluidFile(text) : checkCalibrationFile(text);
        if (f.reason == nullptr)
            return false;
        return c.setting(FormatString(msg("TEXT_CATVFLOW_BADFILE"), firstId(c.s), path, f.line, f.reason), key);
    }
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        Checker c{s, w};
        const _catvflow *p = parms<_catvflow>(s);
        if (p == nullptr)
            return 0;
        const char *id = firstId(s);
        // Pressure correction needs a third input.
        const int needed = p->DoPressureCorr ? 3 : 2;
        if (s->NumInputChs < needed && c.relation(FormatString(msg("TEXT_SOFT_FEWINPUTS"), id, needed)))
            return 0;
        for (int i = 0; i < needed && i < s->NumInputChs; ++i) {
            const char *in = inputAt(s, i);
            int32_t logical = 0, type = 0;
            // An input whose logical state cannot be looked up is skipped. Each input that is
            // found must be non-logical, and of type 32 when its type is known.
            if (!GetChanIsLogical(in, s->Shared, &logical))
                continue;
            if (logical) {
                if (c.relation(FormatString(msg("TEXT_LOGICAL_INVALID"), id, in)))
                    return 0;
            } else if (GetChanDataType(in, s->Shared, &type) && type != 32 &&
                       c.relation(FormatString(msg("TEXT_BAD_ARITH_DTYPE"), id, in, typeName(type, 0).c_str()))) {
                return 0;
            }
        }
        if (p->FileName[0] == '\0' && c.setting("The Flowmeter Calibration file name is not defined!", "FileName"))
            return 0;
        if (p->FileName2[0] == '\0' && c.setting("The Fluid Calibration file name is not defined!", "FileName2"))
            return 0;
        // The files are read only with a window and only if nothing has failed yet. The || stops
        // at the first file that gives a stopping fault, checking calibration before fluid.
        if (w != nullptr && c.result) {
            if (checkFile(c, p->FileName, false, "FileName") || checkFile(c, p->FileName2, true, "FileName2"))
                return 0;
        }
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // All inputs must share one rate. Otherwise the rate becomes 0, the fault goes to rateFault,
    // and SetRate returns 0.
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        if (!SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate)) {
            s->SampleRate = 0.0f;
            rateFault(s, w, report, FormatString(msg("TEXT_BADSOFTRATE"), firstId(s)));
            return 0;
        }
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    static int SetInherit(_gensoft *s) {
        const char *in = firstInput(s);
        // Inherits type and units only when the first input is a known soft ID or channel ID.
        if (*in != '\0' && (GetSoftIDIdx(in, s->Shared) >= 0 || GetChanIDIdx(in, s->Shared) >= 0))
            inheritFrom(s, INH_TYPE | INH_UNITS);
        return 1;
    }
};

} // namespace

QEM_CAPI void CatVFlowSpecText(_gensoft *s) {
    // A null record or a missing block leaves SpecText untouched.
    if (const _catvflow *p = s != nullptr ? parms<_catvflow>(s) : nullptr)
        CatVFlow::spec(s, p);
}
SOFT_EXPORT_COMMON(CATVFLOW, CatVFlow)
SOFT_EXPORT_INHERIT(CATVFLOW, CatVFlow)
QEM_CAPI int32_t CATVFLOWFileRef(_gensoft *s, _tstrList **list, int32_t *count) {
    // fileRef receives the path and the address of the 1-based number it stores. Without a block
    // this returns 1.
    _catvflow *p = s != nullptr ? parms<_catvflow>(s) : nullptr;
    return p != nullptr ? fileRef(p->FileName, list, count, &p->FlowFileNum) : 1;
}
QEM_CAPI int32_t CATVFLOWFileRef2(_gensoft *s, _tstrList **list, int32_t *count) {
    _catvflow *p = s != nullptr ? parms<_catvflow>(s) : nullptr;
    return p != nullptr ? fileRef(p->FileName2, list, count, &p->FluidFileNum) : 1;
}
