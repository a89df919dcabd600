// What the listings, batch scripts and verifications of the item modules share.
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

} // namespace

FARPROC findHeldOp(const OpRef &op) { return FindItemOp(op.table, op.count, op.index, op.prefix, op.op, lookUp); }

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
