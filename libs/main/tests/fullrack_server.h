// veskserver -qem on the simulated full rack, for the tests that initialise and run the
// transducer types on the device.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "kivmstack.h"
#include "qemmsmain.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "vesk/testing/link_device.h"
#include "vesk/testing/server.h"

namespace qemgolden {

// Boots the server on the full rack and waits until the link port answers; `edit` may
// change the rack's text first. Without `keep_vbm` the rack's vehicle bus module goes, for
// the tests that have no use for it. Call it under ASSERT_NO_FATAL_FAILURE.
inline void startFullRackServer(vesk::testing::DeviceRoot &root, vesk::testing::RackProcess &rack,
                                vesk::testing::ServerProcess &server,
                                const std::function<void(std::string &)> &edit = {}, bool keep_vbm = false) {
    std::string text = qemfixture::readAll(
        std::filesystem::path(vesk::testing::RackProcess::default_rack()).replace_filename("full.rack").string());
    const size_t vbm = text.find("\nVBM_15");
    ASSERT_NE(vbm, std::string::npos);
    if (!keep_vbm)
        text.erase(vbm, text.find('\n', vbm + 1) - vbm);
    if (edit) {
        edit(text);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    const std::string path = root.path("/full.rack");
    qemfixture::writeAll(path, text);
    ASSERT_NO_FATAL_FAILURE(vesk::testing::start_qem_server(rack, server, path));
}

// What the instance's host was told, a line a message.
inline std::string toldText(qemfixture::Instance &in) {
    std::string out;
    for (const auto &n : in.host().notices())
        out += n.text + "\n";
    return out;
}

// Queries the device's hardware into a setup, adds `channels` channel items and one data
// item (`sections`), loads it and saves it again as `name` in the instance's folder (the
// load's automatic corrections count as a change, so tests run the saved setup); `edit`
// may change the queried setup's text first. Call it under ASSERT_NO_FATAL_FAILURE.
inline void loadQueriedSetup(qemfixture::Instance &in, vesk::testing::ServerProcess &server, const std::string &name,
                             int channels, const std::string &sections,
                             const std::function<void(std::string &)> &edit = {}) {
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << toldText(in) << in.log();
    ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << server.log() << toldText(in);
    ASSERT_EQ(TAPI_Setup_SaveToPCFile(in.path("queried.qem").c_str()), 1);
    std::string text = qemfixture::readAll(in.path("queried.qem"));
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"NumChanItems=0", "NumChanItems=" + std::to_string(channels)},
          {"NumDataItems=0", "NumDataItems=1"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    if (edit) {
        edit(text);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    qemfixture::writeAll(in.path(name), text + "\n" + sections);
    ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path(name).c_str()), 1) << in.log();
    EXPECT_NE(in.log().find("Errors = 0,"), std::string::npos) << in.log();
    ASSERT_EQ(TAPI_Setup_SaveToPCFile(in.path(name).c_str()), 1);
}

// A test on the server booted on the full rack with an installation of the transducer
// library's own types, torn down whatever the test left running. A test that prepares
// the device root first or edits the rack calls the steps itself from its own SetUp.
class FullRackServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(writeBootFiles());
        ASSERT_NO_FATAL_FAILURE(startFullRackServer(root_, rack_, server_));
        ASSERT_NO_FATAL_FAILURE(installTypes());
    }
    void TearDown() override {
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
        if (!install_.empty())
            std::filesystem::remove_all(install_);
        if (chn_ != nullptr)
            dlclose(chn_);
        if (HasFailure())
            fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }

    // The device's boot files and its "WUD" enable file.
    void writeBootFiles() {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(root_.write_enable_file("WUD\n"));
    }
    // The installation `make` builds, with the transducer library loaded before it unless
    // `transducers_first` is false: the host looks operations up by name over every loaded
    // library, and the fixture's channel library keeps aliases of some types.
    void installTypes(const std::function<std::string()> &make = realChannelInstallation,
                      bool transducers_first = true) {
        if (transducers_first) {
            chn_ = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_GLOBAL);
            ASSERT_NE(chn_, nullptr) << dlerror();
        }
        install_ = make();
        ASSERT_FALSE(install_.empty());
    }

    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    std::string install_;
    void *chn_ = nullptr;
};

} // namespace qemgolden
