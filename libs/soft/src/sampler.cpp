// The up and down samplers: one body, the direction kept in the block.
#include "soft.h"

using namespace soft;

namespace {

// One template serves both directions. Init stores Up into the block's IsUp, and SetRate passes
// IsUp rather than the template argument to the rate call, so the direction travels with a copied
// or loaded block.
template <int Up>
struct Sampler {
    static int Init(_gensoft *s) { // SamplerInit
        GenSoftInit(s);
        s->Inherits = 1;
        _sampler *p = newParms<_sampler>();
        if (p != nullptr) {
            p->IsUp = Up;
            p->Factor = 10;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_sampler>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _sampler *p = parms<_sampler>(s);
        if (p == nullptr)
            return 0;
        // Every property is inherited before the factor is read, so inheritance happens even when
        // Load then fails.
        SetInherit(s);
        long factor = p->Factor;
        sscanf(readKey(s, prof, "Factor", "10", 16).c_str(), "%ld", &factor);
        // A factor outside 32 bits is as unusable as one below 2.
        if (factor <= 1 || factor > INT32_MAX) {
            logEntry(s, "Factor must be >= 2!", LOG_ERROR, s->Section, "Factor");
            return 0;
        }
        p->Factor = static_cast<int32_t>(factor);
        spec(s, p);
        return 1;
    }
    static void spec(_gensoft *s, const _sampler *p) {
        // Example: input X with factor 10 gives "X@10 ", trailing blank included.
        setSpec(s, fmt("%s@%ld ", firstInput(s), static_cast<long>(p->Factor)));
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _sampler *p = parms<_sampler>(s))
            writeKey(s, prof, "Factor", fmt("%ld", static_cast<long>(p->Factor)));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if (const _sampler *p = parms<_sampler>(s); p != nullptr && f != nullptr)
            fprintf(f, "    Factor          = %ld\n", static_cast<long>(p->Factor));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _sampler *p = parms<_sampler>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("Factor", fmt("%ld", static_cast<long>(p->Factor)));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) {
        // The factor is not checked here; only Load guards it.
        return GenSoftVerifyNoMsgChs(w, s) && GenSoftNodeVerify(w, s) ? 1 : 0;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        const _sampler *p = parms<_sampler>(s);
        if (p == nullptr)
            return 0;
        return GenericSetDecRate(s, p->IsUp, p->Factor, w, report);
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    static int SetInherit(_gensoft *s) {
        inheritFrom(s, INH_ALL);
        return 1;
    }
};

using Down = Sampler<0>;
using Up = Sampler<1>;

} // namespace

QEM_CAPI void SamplerSpecText(_gensoft *s) {
    // spec does not depend on Up, so Down's version serves both samplers.
    if (const _sampler *p = s != nullptr ? parms<_sampler>(s) : nullptr)
        Down::spec(s, p);
}
SOFT_EXPORT_COMMON(DSAMPLE, Down)
SOFT_EXPORT_INHERIT(DSAMPLE, Down)
SOFT_EXPORT_COMMON(USAMPLE, Up)
SOFT_EXPORT_INHERIT(USAMPLE, Up)
