// One entry point of a library that the shim test loads only after it asked for the
// name: a name not found before must be found once its library is there.
extern "C" __attribute__((visibility("default"))) int UPK_LateEntry(void) { return 1; }
