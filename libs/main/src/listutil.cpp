// What the listings, batch scripts and verifications of the item modules share.
#include <cstdint>
#include <new>

#include "kivboards.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qemlookup.h"

namespace qemmain {

namespace {

// Given to FindItemOp as its lookup. A missing operation is reported through CallDLLError, and the
// null result is still returned.
FARPROC lookUp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *prefix, const char *op) {
    const TypeOp t = typeOp(table, count, index, prefix, op);
    const FARPROC p = GetProcAddressW(t.lib, t.name);
    if (p == nullptr)
        CallDLLError(t.name);
    return p;
}

} // namespace

// The library is linked by the programs that use it, never opened later, so its
// thread-locals can sit in the threads' static block: read at a fixed offset rather
// than through a resolver call on every operation asked.
constinit thread_local ReadOps *t_readOps __attribute__((tls_model("initial-exec"))) = nullptr;

// The first "on" allocates the table with depth 1, nested calls raise the depth, and each "off"
// lowers it, deleting the table at 0. An "off" with no table is ignored. If allocation fails, the
// pointer stays null and findHeldOp builds and looks up every name.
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

// A found operation overwrites whatever occupied its slot. A failed lookup is not stored, so it is
// asked again next time.
FARPROC findHeldOpAgain(const OpRef &op, ReadOps *ops) {
    const FARPROC p = FindItemOp(op.table, op.count, op.index, op.prefix, op.op, lookUp);
    if (ops != nullptr && p != nullptr)
        ops->slots[ReadOps::slotOf(op)] = ReadOps::Slot{op.table, op.prefix, op.op, op.count, op.index, p};
    return p;
}

namespace {
// Counts the live ListsEmptying scopes on this thread; nesting is supported by counting.
thread_local int t_emptying __attribute__((tls_model("initial-exec"))) = 0;
} // namespace

ListsEmptying::ListsEmptying() { ++t_emptying; }
ListsEmptying::~ListsEmptying() { --t_emptying; }
bool ListsEmptying::active() { return t_emptying > 0; }

// Null when no link or network object is open.
const char *openNodeName() {
    const MiStCommObject *c = SharedGlobal.CommLink;
    return (c != nullptr && c->Network != nullptr) ? c->Network->Address() : nullptr;
}

// A null list or text is ignored.
void addUnique(_tstrList **list, const char *text) {
    if (list == nullptr || text == nullptr)
        return;
    if (StrListFind(*list, text) == nullptr)
        TStrListAdd(list, text);
}

// Ten-character IDs add 11 each. Without testAfter, the fourth brings the run to 44 and the break
// is written before it, with that ID's length dropped from the run. With testAfter, the break
// follows the fourth ID.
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

// A null text counts as quotable.
bool quotable(const char *text) { return text == nullptr || strpbrk(text, "\"\r\n") == nullptr; }

// Bytes up to and including space cover tabs and line ends. Bytes from 0x80 up are accepted.
bool shellWord(const char *text) {
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        if (*p <= ' ' || *p == 0x7f || strchr("\"()%", *p) != nullptr)
            return false;
    return true;
}

// owner and position are written only when the result is true.
bool profOnode(const char *id, std::string *owner, int *position) {
    char *first = nullptr;
    int pos = 0;
    if (id == nullptr || GetProfOnode(id, &SharedGlobal, &first, &pos) < 0 || first == nullptr)
        return false;
    *owner = first;
    *position = pos;
    return true;
}

// The text always goes to an error box through notify, even in batch mode; itemId is not used.
void batchRefused(const char *itemId, const std::string &text) {
    (void)itemId;
    notify(text, QEM_ICON_ERROR, QEM_BUTTONS_OK);
}

// A null node or connector is passed as "".
std::string abbrConnId(const char *node, const char *connector) {
    char out[QEM_NODENAME_SIZE + QEM_ITEM_ID_SIZE + 8] = {};
    FormAbbrNetworkConnID(node != nullptr ? node : "", 48, connector != nullptr ? connector : "", out);
    return out;
}

} // namespace qemmain
