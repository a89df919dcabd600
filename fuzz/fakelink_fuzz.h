// The desktop's end of a link to the fake device for fuzz targets that feed reply bytes
// to the link library's readers: the fake device on loopback, its stepped clock (a reply
// that stops short times out at once) and one shared global state; every box is answered
// with OK.
#pragma once

#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"

struct FakeLinkWorld {
    vesk::testing::FakeDevice device;
    vesk::testing::SteppedClock clock{&device};
    TSharedGlobal shared{};
    FakeLinkWorld() {
        IopSetTestPort(device.port());
        SetUserNotifyProc([](HWND, const char *, const char *, UINT) -> int { return QEM_ANSWER_OK; });
    }
};
