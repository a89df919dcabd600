// The desktop's link library against the real device server: a device tree, simrack
// playing a rack file (the rack with one board of every simulated kind unless told
// otherwise), "veskserver -qem" booted on it with its loop timer then running at the
// device's rate (the library's calls wait on the device as they would on a real one),
// and the host with the utility and link libraries and any further ones a test names, its
// shared state's link object pointed at the server.
//
//   class Boards : public vesk::testing::LinkDeviceTest {};
//   TEST_F(Boards, ...) {
//       ASSERT_NO_FATAL_FAILURE(boot({QEMMSHRD_PATH}));
//       ASSERT_NO_FATAL_FAILURE(open());
//       ... calls with comm() ...
//   }
//
// Header only: the tests that use it link the host, the link library and vesk_testing.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivmstack.h"
#include "qemhost.h"
#include "vesk/testing/server.h"

namespace vesk::testing {

inline std::string full_rack() { return std::string(VESK_SOURCE_DIR) + "/testing/racks/full.rack"; }

// Starts the rack and "veskserver -qem" on a device tree that has its boot files, and
// returns once the link port takes connections. The boot's board rounds wait for the loop
// timer: stepped as fast as the boards answer. After it the timer runs at the device's own
// rate, on which the library's waits count.
inline void start_qem_server(RackProcess &rack, ServerProcess &server, const std::string &rack_file)
{
    ASSERT_TRUE(rack.start(rack_file));
    ASSERT_TRUE(server.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
    ASSERT_TRUE(server.step_through_boot(rack)) << server.log();
    server.run_clock(rack);
    ASSERT_TRUE(server.wait_listening()) << server.log();
    int fd = -1;
    for (int i = 0; i < 400 && (fd = connect_tcp(KIV_LINK_PORT)) < 0; ++i)
        usleep(50000);
    ASSERT_GE(fd, 0) << server.log();
    close(fd);
}

// The same on a new device tree with an empty hardware data base, the link library then
// pointed at the server's link port.
inline void boot_qem_server(DeviceRoot &root, RackProcess &rack, ServerProcess &server,
                            const std::string &rack_file = full_rack(), size_t ramdisk_bytes = 4u << 20)
{
    ASSERT_TRUE(write_boot_files(root, kEmptyHardwareDatabase, ramdisk_bytes));
    ASSERT_TRUE(root.write("/var/state/hd_ident", "  function: 4\n"));
    ASSERT_NO_FATAL_FAILURE(start_qem_server(rack, server, rack_file));
    IopSetTestPort(KIV_LINK_PORT);
}

class LinkDeviceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (shared_) {
            if (shared_->CommLink != nullptr) {
                CloseSubLink(shared_.get());
                NetNodeClose(shared_.get());
            }
            FreeMiStCommObject(shared_.get());
        }
        DestroyNetworkObject();
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
        if (HasFailure())
            fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }

    // Boots the server on the rack and loads the libraries (the utility and link
    // libraries first, then `more`).
    void boot(const std::vector<std::string> &more = {}, const std::string &rack = full_rack(),
              size_t ramdisk_bytes = 4u << 20)
    {
        ASSERT_NO_FATAL_FAILURE(boot_qem_server(root_, rack_, server_, rack, ramdisk_bytes));
        IopSetRequestCap(0);
        std::vector<std::string> libs = {QEMMSUTL_PATH, KIVMSTACK_PATH};
        libs.insert(libs.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(host_.load(libs, &error)) << error;
        ASSERT_TRUE(host_.loadAllMessages());
        ASSERT_TRUE(host_.installRecordingHooks());
        shared_ = std::make_unique<TSharedGlobal>();
        snprintf(shared_->Paths[4], QEM_PATH_LEN, "%s", "/opt/qem");
        ASSERT_NE(CreateMiStCommObject(shared_.get()), nullptr);
        snprintf(shared_->CommPrefs->NetworkAddr, sizeof shared_->CommPrefs->NetworkAddr, "127.0.0.1");
        shared_->CommPrefs->ConnectTimeout = 5.0f;
        shared_->CommPrefs->SockBufsize = 61440;
        shared_->MasterSampleRate = 100000.0f;
    }

    // The node opened by the preference and its control sub-link.
    void open()
    {
        ASSERT_EQ(NetNodePrefOpen(shared_.get(), 0), 0) << server_.log();
        ASSERT_EQ(ControlLinkOpen(shared_.get(), 0), 1) << server_.log();
    }
    MiStCommObject *comm() { return shared_->CommLink; }
    std::string notices() const
    {
        std::string out;
        for (const auto &n : host_.notices())
            out += n.text + "\n";
        return out;
    }

    DeviceRoot root_;
    RackProcess rack_{root_};
    ServerProcess server_{root_};
    qemhost::Host host_;
    std::unique_ptr<TSharedGlobal> shared_;
};

} // namespace vesk::testing
