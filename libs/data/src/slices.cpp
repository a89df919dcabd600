// Peak-valley sequences, peak-valley and event slices, and the message logger.
#include <type_traits>

#include "data.h"
#include "dlgservices.h"
#include "qemdatablocks.h"

using namespace data;

namespace {

// Casts the record's Params to the parameter struct of the caller's choosing, with no check of
// Kind, so the caller must name the struct that matches the record's type.
template <class P> P *parms(const _gendata *d) { return static_cast<P *>(d->Params); }

// Runs the common teardown first, then frees the spec text and parameters and nulls both pointers,
// so a second call frees nothing twice; it returns 1 in every case.
int32_t destroyPlain(_gendata *d) {
    GenDataDestroy(d);
    free(d->SpecText);
    d->SpecText = nullptr;
    free(d->Params);
    d->Params = nullptr;
    return 1;
}

// The parameter struct is copied by plain assignment into a fresh zeroed block; when the source
// has no Params or calloc fails, dst gets a null Params, yet the function still returns 1.
template <class P> int32_t copyPlain(_gendata *src, _gendata *dst) {
    GenDataCopy(src, dst);
    P *p = nullptr;
    if (src->Params != nullptr && (p = static_cast<P *>(calloc(1, sizeof(P)))) != nullptr)
        *p = *parms<P>(src);
    dst->Params = p;
    dst->SpecText = copySpec(src->SpecText);
    return 1;
}

// Any number other than zero reads as set: "2" and "-1" give 1, and "0" gives 0.
int32_t readFlag(_gendata *d, TQEMReadProfileState *prof, const char *key, const char *def) {
    return parseLong(readKey(d, prof, key, def)) != 0 ? 1 : 0;
}

// The DataType label (default "Int16") is looked up in the data-type names. An unknown label logs
// an error under the DataType key and clears result, and the negative index is still returned. On
// success result is left as it was, so an earlier failure is kept.
int16_t readDataType(_gendata *d, TQEMReadProfileState *prof, int32_t &result) {
    const int i = labelIndex(d, QEM_LBL_DataTypeNames, readKey(d, prof, "DataType", "Int16"));
    if (i < 0) {
        loadError(d, msg("TEXT_BADDATATYPE"), "DataType");
        result = 0;
    }
    return static_cast<int16_t>(i);
}

// The time channel is taken to be the last input. With the flag set but no inputs, or when the
// type lookup fails, TimeDataType is marked failed rather than written.
void timeDataType(BatchBlock &b, _gendata *d) {
    b.value("HaveTimeChan", fmt("%d", d->HaveTimeChan));
    if (!d->HaveTimeChan)
        return;
    int32_t type = 0;
    if (d->NumInputs > 0 && GetChanDataType(input(d, d->NumInputs - 1), d->Shared, &type))
        b.value("TimeDataType", fmt("%d", type));
    else
        b.fail("TimeDataType");
}

// Without shared state the description flag reads as 0.
int32_t labelDesc(const _gendata *d) { return d->Shared != nullptr ? d->Shared->UseDescLabel : 0; }

// MS_PEKVAL (kind 3), MS_PVSLICE (4) and EVSLICE (11).
template <int Kind> struct Slice {
    // Both flags are compile-time, so branches under if constexpr drop fields that P lacks, such
    // as Hyst and StoreInitState on _evslice.
    static constexpr bool evslice = Kind == DM_EVSLICE;
    static constexpr bool pekval = Kind == DM_PEKVAL;
    static const char *title() { return pekval ? "Peak Valley" : evslice ? "Event Slice" : "PV Slice"; }
    // Peak-valley and PV slice share _ms_pekval; only the event slice has its own struct.
    typedef std::conditional_t<evslice, _evslice, _ms_pekval> P;

    // Only peak-valley leaves MasterFirst at 0. PC card storage defaults on, and StoreInitState
    // also defaults on for the event slice. If calloc fails, Params stays null, and the methods
    // below check for that.
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = Kind;
        d->MasterFirst = pekval ? 0 : 1;
        P *p = static_cast<P *>(calloc(1, sizeof(P)));
        if (p != nullptr) {
            p->PCMStorage = 1;
            if constexpr (evslice)
                p->StoreInitState = 1;
        }
        d->Params = p;
        d->SpecText = newSpec();
        return 1;
    }
    static int32_t Copy(_gendata *src, _gendata *dst) { return copyPlain<P>(src, dst); }
    static int32_t Destroy(_gendata *d) { return destroyPlain(d); }

    // Returns 0 when Init left no parameters. A missing or unparsable Hyst, or a negative one,
    // fails the load, but the remaining keys are still read. The spec text is only refreshed when
    // every check passed.
    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        P *p = parms<P>(d);
        if (p == nullptr)
            return 0;
        int32_t result = 1;
        p->DataType = readDataType(d, prof, result);
        if constexpr (!evslice) {
            const bool ok = parseFloat(readKey(d, prof, "Hyst", "0"), &p->Hyst);
            if (!ok || p->Hyst < 0.0f) {
                loadError(d, msg("TEXT_BADHYST"), "Hyst");
                result = 0;
            }
        }
        // Peak-valley never reads a time-channel flag, so its HaveTimeChan keeps what Init set.
        if (!pekval)
            d->HaveTimeChan = readFlag(d, prof, "HaveTimeChan", "0");
        p->PCMStorage = readFlag(d, prof, "PCMStorage", "1");
        if constexpr (evslice)
            p->StoreInitState = readFlag(d, prof, "StoreInitState", "1");
        if (result)
            setSpec(d, spec(d));
        return result;
    }

    // Example: a PV slice with Hyst 0.5 and PC card storage gives "[<type name>] Hyst=0.5 [PC
    // Card]". The event slice replaces the Hyst part with an optional " [StoreInitState]".
    static std::string spec(_gendata *d) {
        const P *p = parms<P>(d);
        std::string s = fmt("[%s]", optName(RC_FloatStoreType, p->DataType));
        if constexpr (!evslice)
            s += fmt(" Hyst=%g", static_cast<double>(p->Hyst));
        if (p->PCMStorage)
            s += " [PC Card]";
        if constexpr (evslice)
            if (p->StoreInitState)
                s += " [StoreInitState]";
        return s;
    }

    // With no parameters nothing is written, but success is still reported. The keys and
    // conditions match Load's, so a saved section loads back the same.
    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        P *p = parms<P>(d);
        if (p == nullptr)
            return 1;
        writeKey(d, prof, "DataType", labelText(d, QEM_LBL_DataTypeNames, p->DataType));
        if constexpr (!evslice)
            writeKey(d, prof, "Hyst", g(p->Hyst));
        if (!pekval)
            writeKey(d, prof, "HaveTimeChan", fmt("%d", d->HaveTimeChan));
        writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        if constexpr (evslice)
            writeKey(d, prof, "StoreInitState", fmt("%d", p->StoreInitState));
        return 1;
    }

    // The time channel shown is the last input name; "(none)" is printed when the flag is clear.
    static int32_t FilList(_gendata *d, FILE *f) {
        P *p = parms<P>(d);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Float Data Type = %s\n", optName(RC_FloatStoreType, p->DataType));
        if constexpr (!evslice)
            fprintf(f, "    Hysteresis      = %g\n", static_cast<double>(p->Hyst));
        if (!pekval)
            fprintf(f, "    Time Channel    = %s\n", d->HaveTimeChan ? input(d, d->NumInputs - 1) : "(none)");
        if constexpr (evslice)
            fprintf(f, "    Store InitState = %s\n", yesNo(p->StoreInitState));
        fprintf(f, "    PC Card Storage = %s\n", yesNo(p->PCMStorage));
        return 1;
    }

    // A missing Params is recorded as a failed entry and the block is still committed, so commit's
    // result decides the return. Peak-valley writes one dimension label, while the two slices
    // write master and slave labels.
    static int32_t BatchKIV(_gendata *d) {
        P *p = parms<P>(d);
        BatchBlock b(d);
        if (p == nullptr) {
            b.fail("Params");
            return b.commit();
        }
        b.value("DataType", labelText(d, QEM_LBL_DataTypeNames, p->DataType));
        if constexpr (!evslice)
            b.value("Hysteresis", g(p->Hyst));
        if (!pekval)
            timeDataType(b, d);
        b.value("PCMStorage", fmt("%d", p->PCMStorage));
        if constexpr (evslice)
            b.value("StoreInitState", fmt("%d", p->StoreInitState));
        if (pekval) {
            b.raw("Dim1Label", "\"PV Sequence\"");
        } else {
            b.raw("MasterDim1Label", "\"PV Sequence\"");
            b.raw("SlaveDim1Label", "\"PV Slave\"");
        }
        b.raw("Dim1Units", "\"\"");
        b.value("LabelDesc", fmt("%d", labelDesc(d)));
        return b.commit();
    }

    // PC card storage is reported through pcm before any check. Because && short-circuits, the
    // full-scale check is skipped once the time-channel check fails.
    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        P *p = parms<P>(d);
        if (p == nullptr)
            return 0;
        if (pcm != nullptr)
            *pcm = p->PCMStorage;
        return TimeChanVerify(window, d) && ChanFSVerify(window, d, p->DataType, 0);
    }

    // Unlike Verify, every check runs with no window. When PC card storage is asked for but the
    // host has none, noPcmMemory's return replaces the time-channel result, and a failed
    // full-scale check then forces 0.
    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        P *p = parms<P>(d);
        if (p == nullptr)
            return 0;
        int32_t result = TimeChanVerify(nullptr, d);
        if (p->PCMStorage && !hasPcm)
            result = noPcmMemory(d, title());
        if (!ChanFSVerify(nullptr, d, p->DataType, 0))
            result = 0;
        return result;
    }

    // These types report no memory of their own: zero bytes and success.
    static int32_t Memory(_gendata *, uint32_t *bytes) {
        if (bytes != nullptr)
            *bytes = 0;
        return 1;
    }
    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    static int32_t SetRate(_gendata *d) { return quietRate(d); }
};

// Message logger: one message input, with PC card storage as its only setting.
struct MsgLog {
    // MessageInput and MaxInputs of 1 restrict the record to a single message channel.
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = DM_MSGLOG;
        d->MessageInput = 1;
        d->MaxInputs = 1;
        _msglog *p = static_cast<_msglog *>(calloc(1, sizeof(_msglog)));
        if (p != nullptr)
            p->PCMStorage = 1;
        d->Params = p;
        d->SpecText = newSpec();
        return 1;
    }
    static int32_t Copy(_gendata *src, _gendata *dst) { return copyPlain<_msglog>(src, dst); }
    static int32_t Destroy(_gendata *d) { return destroyPlain(d); }

    // PCMStorage defaults to "0" here, unlike Init's 1. Once Params exist the load cannot fail.
    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        _msglog *p = parms<_msglog>(d);
        if (p == nullptr)
            return 0;
        p->PCMStorage = readFlag(d, prof, "PCMStorage", "0");
        setSpec(d, spec(d));
        return 1;
    }

    // Without an input the text names none.
    static std::string spec(_gendata *d) {
        // Example: input "MSG" with PC card storage gives "[Input=MSG] [PC Card]".
        return fmt("[Input=%s]", input(d, 0)) + (parms<_msglog>(d)->PCMStorage ? " [PC Card]" : "");
    }

    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        if (_msglog *p = parms<_msglog>(d))
            writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        return 1;
    }

    static int32_t FilList(_gendata *d, FILE *f) {
        _msglog *p = parms<_msglog>(d);
        if (p != nullptr && f != nullptr)
            fprintf(f, "    PC Card Storage = %s\n", yesNo(p->PCMStorage));
        return 1;
    }

    // LabelDesc is always written as 1 here, whereas the slices ask the shared state.
    static int32_t BatchKIV(_gendata *d) {
        _msglog *p = parms<_msglog>(d);
        BatchBlock b(d);
        if (p == nullptr)
            b.fail("Params");
        else {
            b.value("PCMStorage", fmt("%d", p->PCMStorage));
            b.value("LabelDesc", "1");
        }
        return b.commit();
    }

    // Never fails. pcm gets 0 when there are no parameters.
    static int32_t Verify(_gendata *d, HWND, int32_t *pcm) {
        _msglog *p = parms<_msglog>(d);
        if (pcm != nullptr)
            *pcm = p != nullptr ? p->PCMStorage : 0;
        return 1;
    }

    // The only failure is PC card storage that the host cannot provide; the result is then
    // noPcmMemory's.
    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        _msglog *p = parms<_msglog>(d);
        if (p != nullptr && p->PCMStorage && !hasPcm)
            return noPcmMemory(d, "Message Logger");
        return 1;
    }

    static int32_t Memory(_gendata *, uint32_t *bytes) {
        if (bytes != nullptr)
            *bytes = 0;
        return 1;
    }
    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    // The logger has no rate to set, so this only reports success.
    static int32_t SetRate(_gendata *) { return 1; }
};

} // namespace

using PekVal = Slice<DM_PEKVAL>;
using PvSlice = Slice<DM_PVSLICE>;
using EvSlice = Slice<DM_EVSLICE>;
// Callers reach each operation by the prefix joined to the operation name, as the fixture's op()
// builds "MS_PEKVAL" + "Load".
DATA_EXPORT_OPS(MS_PEKVAL, PekVal)
DATA_EXPORT_OPS(MS_PVSLICE, PvSlice)
DATA_EXPORT_OPS(EVSLICE, EvSlice)
DATA_EXPORT_OPS(MSGLOG, MsgLog)

// What the dialogs reach through the library's dialog services.
void data::pekValSpecText(_gendata *d) { setSpec(d, PekVal::spec(d)); }
// Each of these rebuilds the spec text from the record's current parameters, so a dialog must call
// it after changing them for the text to match.
void data::pvSliceSpecText(_gendata *d) { setSpec(d, PvSlice::spec(d)); }
void data::evSliceSpecText(_gendata *d) { setSpec(d, EvSlice::spec(d)); }
void data::msgLogSpecText(_gendata *d) { setSpec(d, MsgLog::spec(d)); }
