// A fake hardware item-type library with the prefix "FAKE_HW".
#include "fakeitem_lib.h"
#include "msgtable.h"
#include "qem_items.h"

// The library's own string slots; the same name as in every other library, kept
// inside this one by its hidden visibility.
char *String[FAKEHARD_SLOTS];

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) { return fake_slots_main(String, "hard", reason); }

QEM_CAPI int32_t FAKE_HWInit(void *arg) { return fake_init(arg, FAKEHARD_MARK); }

// Asks the user; succeeds when the answer is Yes.
QEM_CAPI int32_t FAKE_HWVerify(void *arg) {
    auto *item = static_cast<FakeItem *>(arg);
    if (item == nullptr) return 0;
    item->verified = UserNotify(QEM_OWNER_DEFAULT, "Keep the board?", _get_string_entry("TEXT_CAP_QEM"),
                                QEM_NOTIFY_TYPE(QEM_ICON_QUESTION, QEM_BUTTONS_YESNO));
    return item->verified == QEM_ANSWER_YES ? 1 : 0;
}

QEM_CAPI int32_t FAKE_HWStringSlot(intptr_t first, intptr_t second) { return fake_string_slot(String, first, second); }

// Exported by both fake libraries: the global scope holds the first one loaded.
QEM_CAPI int32_t FAKE_SHAREDWhich(void *) { return FAKEHARD_MARK; }

// A second board type, prefix "FAKE_HB", with the operations the device link library
// calls by name (FAKE_HW must keep having no Destroy): Destroy is counted, and ECNInfo
// hands out the record's module record as its ECN list (the tests hang an _ecninfo there).
static int32_t g_destroyed;

QEM_CAPI int32_t FAKE_HBDestroy(void *) {
    ++g_destroyed;
    return 1;
}

QEM_CAPI int32_t FAKE_HBDestroyCount(void *) { return g_destroyed; }

QEM_CAPI int32_t FAKE_HBECNInfo(intptr_t item, intptr_t out) {
    auto *board = reinterpret_cast<_genhard *>(item);
    *reinterpret_cast<void **>(out) = board != nullptr ? board->ModRec : nullptr;
    return 1;
}
