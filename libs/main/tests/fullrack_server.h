// veskserver -qem on the simulated full rack, for the tests that initialise and run the
// transducer types on the device.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "kivmstack.h"
#include "qemmsmain.h"
#include "qemfixture.h"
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

} // namespace qemgolden
