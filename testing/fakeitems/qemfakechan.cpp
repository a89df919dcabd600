// A fake transducer channel item-type library with the prefix "FAKE_CH".
#include "fakeitem_lib.h"

// The library's own string slots; the same name as in every other library, kept
// inside this one by its hidden visibility.
char *String[FAKECHAN_SLOTS];

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) { return fake_slots_main(String, "chan", reason); }

QEM_CAPI int32_t FAKE_CHInit(void *arg) { return fake_init(arg, FAKECHAN_MARK); }

QEM_CAPI int32_t FAKE_CHDestroy(void *arg) { return fake_init(arg, 0); }

QEM_CAPI int32_t FAKE_CHStringSlot(intptr_t first, intptr_t second) { return fake_string_slot(String, first, second); }

// Exported by both fake libraries: the global scope holds the first one loaded.
QEM_CAPI int32_t FAKE_SHAREDWhich(void *) { return FAKECHAN_MARK; }
