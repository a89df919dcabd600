// The record the fake item-type libraries work on.
#pragma once

#include <stdint.h>

struct FakeItem {
    int32_t initialised; // set by Init to the library's mark
    int32_t verified;    // set by Verify to the user's answer
};

// What each library's Init writes, and what each library's FAKE_SHAREDWhich returns.
#define FAKEHARD_MARK 0x4857
#define FAKECHAN_MARK 0x4348
#define FAKEHARD_SLOTS 100
#define FAKECHAN_SLOTS 12
