// What the listings, batch scripts and verifications of the item modules share.
#include "kivboards.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qemlookup.h"

namespace qemmain {

namespace {

thread_local HeldOps *t_heldOps = nullptr;

FARPROC lookUp(const OpRef &op) {
    const TypeOp t = op;
    const FARPROC p = GetProcAddressW(t.lib, t.name);
    if (p == nullptr)
        CallDLLError(t.name);
    return p;
}

} // namespace

HeldOps::HeldOps() : outer_(t_heldOps) { t_heldOps = this; }
HeldOps::~HeldOps() { t_heldOps = outer_; }

FARPROC HeldOps::find(const OpRef &op) {
    HeldOps *const held = t_heldOps;
    if (held == nullptr)
        return lookUp(op);
    const size_t hash = (reinterpret_cast<uintptr_t>(op.op) >> 2) * 31 + static_cast<size_t>(op.index) * 7 +
                        (reinterpret_cast<uintptr_t>(op.table) >> 4);
    for (size_t at = hash & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
        Slot &s = held->slots_[at];
        if (s.proc == nullptr) {
            const FARPROC p = lookUp(op);
            if (held->used_ < kMost) {
                s = Slot{op.table, op.prefix, op.op, op.count, op.index, p};
                ++held->used_;
            }
            return p;
        }
        if (s.op == op.op && s.index == op.index && s.table == op.table && s.prefix == op.prefix &&
            s.count == op.count)
            return s.proc;
    }
}

const char *openNodeName() {
    const MiStCommObject *c = SharedGlobal.CommLink;
    return (c != nullptr && c->Network != nullptr) ? c->Network->Address() : nullptr;
}

void addUnique(_tstrList **list, const char *text) {
    if (list == nullptr || text == nullptr)
        return;
    if (StrListFind(*list, text) == nullptr)
        TStrListAdd(list, text);
}

void writeWrappedIds(FILE *f, char **ids, int32_t count, bool testAfter) {
    size_t run = 0;
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        const char *id = ids[i] != nullptr ? ids[i] : "";
        if (!testAfter) {
            run += strlen(id) + 1;
            if (run > 40) {
                fputs("\n                     ", f);
                run = 0;
            }
            fprintf(f, " %s", id);
            continue;
        }
        fprintf(f, " %s", id);
        run += strlen(id) + 1;
        if (run > 40) {
            fputs("\n                     ", f);
            run = 0;
        }
    }
}

bool quotable(const char *text) { return text == nullptr || strpbrk(text, "\"\r\n") == nullptr; }

bool shellWord(const char *text) {
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        if (*p <= ' ' || *p == 0x7f || strchr("\"()%", *p) != nullptr)
            return false;
    return true;
}

bool profOnode(const char *id, std::string *owner, int *position) {
    char *first = nullptr;
    int pos = 0;
    if (id == nullptr || GetProfOnode(id, &SharedGlobal, &first, &pos) < 0 || first == nullptr)
        return false;
    *owner = first;
    *position = pos;
    return true;
}

void batchRefused(const char *itemId, const std::string &text) {
    (void)itemId;
    notify(text, QEM_ICON_ERROR, QEM_BUTTONS_OK);
}

std::string abbrConnId(const char *node, const char *connector) {
    char out[QEM_NODENAME_SIZE + QEM_ITEM_ID_SIZE + 8] = {};
    FormAbbrNetworkConnID(node != nullptr ? node : "", 48, connector != nullptr ? connector : "", out);
    return out;
}

std::string sectionName(const char *stem, int n) { return numberedName(stem, n); }

} // namespace qemmain
