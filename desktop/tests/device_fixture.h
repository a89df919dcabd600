// The program on the fake device through the real libraries: the link goes to the
// device's port on the loopback, the model answers it, and the test's own extension
// answers what the model leaves to it.
#pragma once

#include <stdio.h>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "program_fixture.h"
#include "qemmsiop.h"

namespace {

class DeviceProgramTest : public ProgramTest {
protected:
    // What answers the requests the model leaves to a test; null for none.
    virtual vesk::testing::DeviceModel::Extension *extension() = 0;

    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(start());
        IopSetTestPort(device.port());
        device.set_responder(&model);
        model.setExtension(extension());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        ASSERT_NE(p, nullptr);
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "%s", "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
    }
    void TearDown() override {
        ProgramTest::TearDown();
        model.setExtension(nullptr);
        device.set_responder(nullptr);
        IopSetTestPort(0);
    }

    vesk::testing::FakeDevice device;
    vesk::testing::SteppedClock clock{&device};
    vesk::testing::DeviceModel model;
};

} // namespace
