// What the listings, batch scripts and verifications of the item modules share.
#include <cstdint>
#include <new>

#include "kivboards.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qemlookup.h"

namespace qemmain {

namespace {

FARPROC lookUp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *prefix, const char *op) {
    const TypeOp t = typeOp(table, count, index, prefix, op);
    const FARPROC p = GetProcAddressW(t.lib, t.name);
    if (p == nullptr)
        CallDLLError(t.name);
    return p;
}

// The operations a setup's read has asked for, on the thread that reads. Each item asks
// for the same few again (its type's Init, Load, checks, Destroy), and the held names
// answer only through a thread-local table: this one is reached directly. An entry stands
// for exactly what FindItemOp was asked, as FindItemOp keeps it. Each thread has its own,
// so no thread ever reads a table that another one is freeing.
struct ReadOps {
    struct Slot {
        const TBaseModuleEntry *table = nullptr;
        const char *prefix = nullptr;
        const char *op = nullptr;
        int32_t count = 0, index = 0;
        FARPROC proc = nullptr;
    };
    static constexpr size_t kSlots = 32;
    int depth = 0;
    Slot slots[kSlots];
};

thread_local ReadOps *t_readOps = nullptr;

} // namespace

void holdReadOps(bool on) {
    ReadOps *&ops = t_readOps;
    if (on) {
        // A read within the read keeps the table.
        if (ops != nullptr) {
            ++ops->depth;
            return;
        }
        ops = new (std::nothrow) ReadOps;
        if (ops != nullptr)
            ops->depth = 1;
        return;
    }
    if (ops == nullptr || --ops->depth > 0)
        return;
    delete ops;
    ops = nullptr;
}

FARPROC findHeldOp(const OpRef &op) {
    ReadOps *const ops = t_readOps;
    if (ops == nullptr)
        return FindItemOp(op.table, op.count, op.index, op.prefix, op.op, lookUp);
    // The text of an operation's name is one literal per call site: its address and the
    // type's index pick the slot.
    const size_t at = ((reinterpret_cast<uintptr_t>(op.op) >> 3) ^ static_cast<size_t>(op.index) * 7) &
                      (ReadOps::kSlots - 1);
    ReadOps::Slot &s = ops->slots[at];
    if (s.proc != nullptr && s.op == op.op && s.index == op.index && s.table == op.table && s.prefix == op.prefix &&
        s.count == op.count)
        return s.proc;
    const FARPROC p = FindItemOp(op.table, op.count, op.index, op.prefix, op.op, lookUp);
    if (p != nullptr)
        s = ReadOps::Slot{op.table, op.prefix, op.op, op.count, op.index, p};
    return p;
}

namespace {
thread_local int t_emptying = 0;
} // namespace

ListsEmptying::ListsEmptying() { ++t_emptying; }
ListsEmptying::~ListsEmptying() { --t_emptying; }
bool ListsEmptying::active() { return t_emptying > 0; }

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

} // namespace qemmain
