// What the parts of the test library share: messages, the setup log, item operations
// called by name, profile reads and the list mechanics common to the item modules.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "format.h"
#include "msgtable.h"
#include "qem_itemops.h"
#include "qemmsmain.h"
#include "qemrecent.h"
#include "qemupkeep.h"

namespace qemmain {

inline const char *msg(const char *key) { return _get_string_entry(key); }

// Command-line batch mode: information, question and advice boxes are not shown.
inline bool batchMode() { return SharedGlobal.Paths[QEM_PATH_BATCH][0] != '\0'; }

inline int notify(const std::string &text, int icon, int buttons, const char *captionKey = "TEXT_CAP_QEM") {
    return UserNotify(QEM_OWNER_DEFAULT, text.c_str(), msg(captionKey), QEM_NOTIFY_TYPE(icon, buttons));
}

inline void logEntry(int kind, const std::string &text, const char *section, const char *key) {
    LogQEMSetupEntry(&SharedGlobal, text.c_str(), kind, section, key);
}

// A text batch mode keeps from the screen goes to the batch's caller instead, so that a
// script still learns why a step went as it did.
inline void keep(const std::string &text, int icon, const char *captionKey = "TEXT_CAP_QEM") {
    UserNotifyKept(QEM_OWNER_DEFAULT, text.c_str(), msg(captionKey), QEM_NOTIFY_TYPE(icon, QEM_BUTTONS_OK));
}

// A notice with OK only: shown, or in command-line batch mode kept from the screen.
inline void noticeUnlessBatch(const std::string &text, int icon, const char *captionKey = "TEXT_CAP_QEM") {
    if (batchMode())
        keep(text, icon, captionKey);
    else
        notify(text, icon, QEM_BUTTONS_OK, captionKey);
}

// A box of this library: in command-line batch mode information and questions are not
// shown and a question takes the answer that proceeds (Yes); errors and warnings show.
// Information with OK alone is kept for the batch's caller; a question is not.
inline int tell(const std::string &text, int icon, int buttons, const char *captionKey = "TEXT_CAP_QEM") {
    if (batchMode() && (icon == QEM_ICON_INFORMATION || icon == QEM_ICON_QUESTION)) {
        if (icon == QEM_ICON_INFORMATION && buttons == QEM_BUTTONS_OK)
            keep(text, icon, captionKey);
        return QEM_ANSWER_YES;
    }
    return notify(text, icon, buttons, captionKey);
}

// Logged as an error and, outside batch mode, shown (error icon, OK).
inline void loadError(const std::string &text, const char *section, const char *key) {
    logEntry(QEM_LOG_ERROR, text, section, key);
    noticeUnlessBatch(text, QEM_ICON_ERROR);
}

// The profile value cut to size - 1 characters, as the item keys are read, seen where the
// profile (or the default) holds it: valid while both live. Numbers and texts that go
// straight into an item's fields are taken from there, with no string made on the way.
// A view that holds no NUL: a profile value as read, already cut at its first.
struct ProfileText : std::string_view {
    constexpr ProfileText() = default;
    constexpr ProfileText(const char *text, size_t length) : std::string_view(text, length) {}
    constexpr ProfileText substr(size_t at, size_t n) const {
        const std::string_view v = std::string_view::substr(at, n);
        return {v.data(), v.size()};
    }
};

inline ProfileText readView(const char *section, const char *key, const char *def, uint32_t size,
                            TQEMReadProfileState *profile) {
    const char *value = GetQEMProfileValue(section, key, profile);
    if (value == nullptr)
        value = def;
    if (size == 0 || value == nullptr)
        return {};
    return {value, strnlen(value, size - 1)};
}

// The profile's own text of a section's name when the profile has the section, else the
// name: an item's keys looked up under the profile's text find the section without
// comparing its name each time.
inline const char *heldSectionName(const std::string &name, TQEMReadProfileState *profile) {
    const char *held = GetQEMProfileSectionName(name.c_str(), profile);
    return held != nullptr ? held : name.c_str();
}

// The same value as a string of its own.
inline std::string readKey(const char *section, const char *key, const char *def, uint32_t size,
                           TQEMReadProfileState *profile) {
    return std::string(readView(section, key, def, size, profile));
}

// A value read into a buffer of size characters, with whether it had to be cut:
// read one character wider and look.
inline ProfileText readCutView(const char *section, const char *key, const char *def, uint32_t keep,
                               TQEMReadProfileState *profile, bool *cut) {
    ProfileText v = readView(section, key, def, keep + 2, profile);
    *cut = v.size() > keep;
    if (*cut)
        v = v.substr(0, keep);
    return v;
}

inline std::string readCut(const char *section, const char *key, const char *def, uint32_t keep,
                           TQEMReadProfileState *profile, bool *cut) {
    return std::string(readCutView(section, key, def, keep, profile, cut));
}

// "<stem><n>", as the numbered sections and keys of a setup are named.
inline std::string numberedName(const char *stem, int n) {
    // Made for every item and key of a setup: written once into place, with no
    // intermediate string.
    char digits[16];
    const char *const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    std::string name(stem);
    name.append(digits, static_cast<size_t>(end - digits));
    return name;
}

// Most numbers of a setup are small whole numbers: a '-' or none, then at most `most`
// digits and nothing after them. Those are taken digit by digit, to the value the C
// library's reading gives them; any other text is left to the library.
// The text ends at its first NUL, as the C library reads it.
inline bool plainWhole(std::string_view text, size_t most, bool *negative, uint32_t *whole) {
    *negative = !text.empty() && text[0] == '-';
    const std::string_view digits = text.substr(*negative ? 1 : 0);
    uint32_t value = 0;
    size_t n = 0;
    for (; n < most && n < digits.size() && digits[n] >= '0' && digits[n] <= '9'; ++n)
        value = value * 10 + static_cast<uint32_t>(digits[n] - '0');
    *whole = value;
    return n > 0 && (n == digits.size() || digits[n] == '\0');
}

inline long toLong(std::string_view s) {
    bool negative = false;
    uint32_t whole = 0;
    if (plainWhole(s, 9, &negative, &whole))
        return negative ? -static_cast<long>(whole) : static_cast<long>(whole);
    return strtol(std::string(s).c_str(), nullptr, 10);
}
inline int32_t toInt(std::string_view s) {
    const long v = toLong(s);
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
// Seven digits at most: a float holds every such number exactly.
inline float toFloat(std::string_view s) {
    bool negative = false;
    uint32_t whole = 0;
    if (plainWhole(s, 7, &negative, &whole))
        return negative ? -static_cast<float>(whole) : static_cast<float>(whole);
    return strtof(std::string(s).c_str(), nullptr);
}

// A profile value cut to size - 1 characters. It holds no NUL to look for: an item's
// fields are filled from dozens of them.
inline void copyText(char *dest, size_t size, ProfileText s) {
    if (size == 0)
        return;
    const size_t n = std::min(s.size(), size - 1);
    if (n != 0)
        memcpy(dest, s.data(), n);
    dest[n] = '\0';
}

// The text cut to size - 1 characters (at its first NUL if it holds one).
inline void copyText(char *dest, size_t size, std::string_view s) {
    if (size != 0)
        copyText(dest, size, ProfileText{s.data(), s.empty() ? 0 : strnlen(s.data(), std::min(s.size(), size - 1))});
}

// Copies a text into a path slot, cut to the slot.
inline void copyPath(char *slot, const char *text) {
    const size_t n = strnlen(text, QEM_PATH_LEN - 1);
    memmove(slot, text, n);
    slot[n] = '\0';
}

inline void writeKey(TQEMWriteProfileState *w, const char *section, const char *key, const std::string &value) {
    WriteQEMProfileString(section, key, value.c_str(), w);
}

// An operation of an item type: the type's prefix followed by the operation's name,
// found in the library of its table entry. A missing entry ends the program.
struct TypeOp {
    HINSTANCE lib = nullptr;
    char name[64] = {};
};

inline TypeOp typeOp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *prefix, const char *op) {
    TypeOp t;
    const TBaseModuleEntry *e = (table != nullptr && index >= 0 && index < count) ? &table[index] : nullptr;
    if (e != nullptr)
        t.lib = e->lib;
    // The name cut to the slot, as the operations are looked up every time they are called.
    const char *parts[] = {prefix != nullptr ? prefix : (e ? e->prefix : ""), op != nullptr ? op : ""};
    size_t used = 0;
    for (const char *part : parts) {
        const size_t n = strnlen(part, sizeof t.name - 1 - used);
        memcpy(t.name + used, part, n);
        used += n;
    }
    t.name[used] = '\0';
    return t;
}

inline int32_t callOp(const TypeOp &op, void *record) { return CallDLL(op.lib, op.name, record); }

template <class Fn>
Fn findOp(const TypeOp &op) {
    FARPROC p = GetProcAddressW(op.lib, op.name);
    if (p == nullptr)
        CallDLLError(op.name);
    return reinterpret_cast<Fn>(p);
}

// An operation of an item type as typeOp names it, before the name is built.
struct OpRef {
    const TBaseModuleEntry *table;
    int32_t count, index;
    const char *prefix, *op;
    operator TypeOp() const { return typeOp(table, count, index, prefix, op); }
};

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
    // The text of an operation's name is one literal per call site: its address and the
    // type's index pick the slot.
    static size_t slotOf(const OpRef &op) {
        return ((reinterpret_cast<uintptr_t>(op.op) >> 3) ^ static_cast<size_t>(op.index) * 7) & (kSlots - 1);
    }
    int depth = 0;
    Slot slots[kSlots];
};

// The reading thread's table while it holds one (see holdReadOps).
extern constinit thread_local ReadOps *t_readOps __attribute__((tls_model("initial-exec")));

// Asks FindItemOp and keeps a found operation in the table, when there is one.
FARPROC findHeldOpAgain(const OpRef &op, ReadOps *ops);

// A setup's read and the checks after it call the same few operations of the same few
// types for every item: while the thread holds procedure names (as a setup's read does),
// the items after the first of a type neither build the name nor look it up. The
// answer from the table is taken where the item asks, with no call on the way.
inline FARPROC findHeldOp(const OpRef &op) {
    ReadOps *const ops = t_readOps;
    if (ops != nullptr) {
        const ReadOps::Slot &s = ops->slots[ReadOps::slotOf(op)];
        if (s.proc != nullptr && s.op == op.op && s.index == op.index && s.table == op.table &&
            s.prefix == op.prefix && s.count == op.count)
            return s.proc;
    }
    return findHeldOpAgain(op, ops);
}
// While on (and the thread holds procedure names), the reading thread's findHeldOp answers
// from a table of the read's own; calls nest.
void holdReadOps(bool on);

inline int32_t callOp(const OpRef &op, void *record) { return reinterpret_cast<QEM_ITEMPROC>(findHeldOp(op))(record); }

template <class Fn>
Fn findOp(const OpRef &op) {
    return reinterpret_cast<Fn>(findHeldOp(op));
}

// The last entry of the table whose prefix equals the one read, or -1.
inline int32_t findType(const TBaseModuleEntry *table, int32_t count, std::string_view prefix) {
    int32_t found = -1;
    for (int32_t i = 0; table != nullptr && i < count; ++i)
        if (prefix == table[i].prefix)
            found = i;
    return found;
}

// The groups of [Defaults] keys that one preference command edits.
enum class PrefGroup { None, Scope, RTDisplay, GrpDvm, General, Specific, RemoteMPB, RemoteDIO };
// Writes every key of the group from the shared record into [Defaults] of the defaults
// ini, in the group's order and text forms, changed or not; false when the file did not
// take a key (the keys before it are written).
QEM_API bool writePrefGroup(PrefGroup group);

// The highest n for which a section "<stem>n" exists: counts from a file never make a
// load loop past it. The windowed companion reads other setups with the same bound.
QEM_API uint32_t highestSection(TQEMReadProfileState *profile, const char *stem);
// The item count of a list read from [Main], bounded by the sections present.
int32_t boundedCount(TQEMReadProfileState *profile, const char *countKey, const char *stem, int32_t count);

// List mechanics shared by the item modules: positions from 0 along Next.
template <class T>
T *listTail(T *head) {
    while (head != nullptr && head->Next != nullptr)
        head = head->Next;
    return head;
}

template <class T>
void listAdd(T *&head, int32_t position, T *record) {
    if (record == nullptr)
        return;
    if (position <= 0 || head == nullptr) {
        record->Next = head;
        head = record;
        return;
    }
    T *p = head;
    for (int32_t i = 1; i < position && p->Next != nullptr; ++i)
        p = p->Next;
    record->Next = p->Next;
    p->Next = record;
}

template <class T>
T *listRemove(T *&head, int32_t position) {
    if (head == nullptr || position < 0)
        return nullptr;
    T **link = &head;
    for (int32_t i = 0; i < position && *link != nullptr; ++i)
        link = &(*link)->Next;
    T *r = *link;
    if (r != nullptr) {
        *link = r->Next;
        r->Next = nullptr;
    }
    return r;
}

template <class T>
T *listGet(T *head, int32_t position) {
    if (position < 0)
        return nullptr;
    for (int32_t i = 0; head != nullptr && i < position; ++i)
        head = head->Next;
    return head;
}

template <class T>
void listAppend(T *&head, T *record) {
    record->Next = nullptr;
    if (head == nullptr)
        head = record;
    else
        listTail(head)->Next = record;
}

// Appends many records one by one, remembering the tail instead of walking the list for
// each; a tail that something else has moved on from is found again.
template <class T>
class ListAppender {
public:
    explicit ListAppender(T *&head) : head_(head), tail_(listTail(head)) {}
    void operator()(T *record) {
        record->Next = nullptr;
        if (tail_ == nullptr || head_ == nullptr)
            tail_ = listTail(head_);
        else if (tail_->Next != nullptr)
            tail_ = listTail(tail_);
        if (tail_ == nullptr)
            head_ = record;
        else
            tail_->Next = record;
        tail_ = record;
    }

private:
    T *&head_;
    T *tail_;
};

// Groups the items by network node in node-list order, keeping their order within a
// node. Items of a node that is not in the node list follow, unchanged in order, so
// that none is lost.
template <class T>
void listSortByNode(T *&head) {
    if (SharedGlobal.NumNodes <= 1 || head == nullptr)
        return;
    T *rest = head;
    T *sorted = nullptr;
    T **tail = &sorted;
    for (_netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next) {
        T **link = &rest;
        while (*link != nullptr) {
            T *p = *link;
            if (strcmp(p->NodeName, n->NodeName) == 0) {
                *link = p->Next;
                p->Next = nullptr;
                *tail = p;
                tail = &p->Next;
            } else {
                link = &p->Next;
            }
        }
    }
    *tail = rest;
    head = sorted;
}

template <class T>
void listRename(T *head, const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr)
        return;
    for (T *p = head; p != nullptr; p = p->Next)
        if (strcmp(p->NodeName, oldName) == 0)
            snprintf(p->NodeName, sizeof p->NodeName, "%.255s", newName);
}

// Unlinks every item of the node and hands each to destroy.
template <class T, class Destroy>
void listDropNode(T *&head, const char *nodeName, Destroy destroy) {
    if (nodeName == nullptr)
        return;
    T **link = &head;
    while (*link != nullptr) {
        T *p = *link;
        if (strcmp(p->NodeName, nodeName) == 0) {
            *link = p->Next;
            p->Next = nullptr;
            destroy(p);
        } else {
            link = &p->Next;
        }
    }
}

// While the document empties all its lists one after another (a new setup, or a read,
// which starts from one), a list's delete keeps up its own arrays and connectors only:
// the rate passes of a lone delete would run over computed channels and data modes that
// are deleted next. Calls nest; each thread has its own.
class ListsEmptying {
public:
    ListsEmptying();
    ~ListsEmptying();
    ListsEmptying(const ListsEmptying &) = delete;
    ListsEmptying &operator=(const ListsEmptying &) = delete;
    static bool active();
};

// The link preferences' address: the node of an item section without "NodeName".
const char *prefsAddress();

// An entry of the channel library called by its own name, found in the library of the
// first transducer type; null when it has none.
FARPROC chanLibEntry(const char *name);

// Frees an ID list of count entries.
void freeIds(char **ids, int32_t count);


// ---- shared by the listings, batch scripts and verifications ----

// The name of the node whose network object is open, or null when none is.
QEM_API const char *openNodeName();

// Appends the text to the list unless it is there already.
void addUnique(_tstrList **list, const char *text);

// " %s" for every ID, broken after the running length (ID length + 1 each) passes 40;
// testAfter: the transducer and data mode form tests after writing the ID, the computed
// channel output form before it.
void writeWrappedIds(FILE *f, char **ids, int32_t count, bool testAfter);

// A text the device's shell can carry inside double quotes: no quote, no line end.
bool quotable(const char *text);

// A value the device's shell reads as one plain word: no blank, control character, quote,
// parenthesis or "%" (which would start another token, a call or a profile name).
bool shellWord(const char *text);

// The owner of an input ID for a profile binding: the owning channel's first ID and the
// output position; false when no channel owns it.
bool profOnode(const char *id, std::string *owner, int *position);

// Tells that an item's batch lines were left out, and why.
void batchRefused(const char *itemId, const std::string &text);

// The connection ID of a node and connector for messages, at most 48 wide.
std::string abbrConnId(const char *node, const char *connector);

// An item's section name as a verification pass hands it to the item's checks: held in
// place, as every item of the pass is named and the name lives only while it is checked.
struct SectionName {
    char text[48];
    const char *c_str() const { return text; }
};

// Numbers and names an item's section for a verification pass.
inline SectionName sectionName(const char *stem, int n) {
    SectionName name;
    char *const last = name.text + sizeof name.text - 1;
    const size_t length = strnlen(stem, sizeof name.text - 16);
    memcpy(name.text, stem, length);
    *std::to_chars(name.text + length, last, n).ptr = '\0';
    return name;
}

} // namespace qemmain
