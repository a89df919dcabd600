// The batch script lines of a node whose channels, computed channel and data mode are
// of types the device knows: two function generators, a smoothing filter and a time
// history. The lines are kept as a golden file, which the device-side test runs through
// the device's setup shell.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>

#include "kivmstack.h"
#include "qemfixture.h"
#include "qemgolden.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace {

TEST(Golden, BatchLinesOfADeviceKnownNode) {
    const std::string install = qemgolden::installation();
    ASSERT_FALSE(install.empty());
    {
        Instance in(true, install, qemgolden::libraries({QEMMSSFT_PATH}));
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "golden.bat");
        ASSERT_EQ(in.open("golden.qem", qemgolden::setup()), 1) << in.log();
        ASSERT_EQ(SharedGlobal.NumChan, 2u) << in.log();
        ASSERT_EQ(SharedGlobal.NumSoft, 1u) << in.log();
        ASSERT_EQ(SharedGlobal.NumData, 1u) << in.log();
        EXPECT_NE(in.log().find("Errors = 0, Warnings = 0"), std::string::npos) << in.log();
        SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "nodeA", 5000, 61440);
        FILE *f = tmpfile();
        SharedGlobal.BatchFile = f;
        int32_t dev = 0, mod = 0;
        EXPECT_EQ(PChanMod->BatchKIVList(&dev), 1);
        EXPECT_EQ(PSoftMod->BatchKIVList(&mod), 1);
        EXPECT_EQ(PDataMod->BatchKIVList(&mod, 0), 1);
        SharedGlobal.BatchFile = nullptr;
        SharedGlobal.CommLink->Network = nullptr;
        DestroyNetworkObject();
        EXPECT_EQ(dev, 2);
        EXPECT_EQ(mod, 2);
        std::string out;
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
        const std::string golden = std::string(QEMMAIN_TESTS_DIR) + "/golden/batch_lines.txt";
        if (getenv("VESK_WRITE_GOLDEN") != nullptr)
            qemfixture::writeAll(golden, out);
        EXPECT_EQ(out, readAll(golden));
        EXPECT_TRUE(in.host().notices().empty());
    }
    std::filesystem::remove_all(install);
}

} // namespace
