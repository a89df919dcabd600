// The main job's setup names the hardware of the rack it runs on: its hardware items, its
// network node and its master rate must be what the library's hardware query of that rack
// writes, or the job would initialise against boards the device does not have.
#include "qemrun_fixture.h"

#include <map>
#include <sstream>
#include <string>

using qemfixture::Instance;
using qemfixture::readAll;
using qemrun::TestRun;
using qemrun::told;

namespace {

// Section name -> its lines (the [Main] section keeps only the keys a query sets).
std::map<std::string, std::string> hardwareSections(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '[') {
            section = line;
            continue;
        }
        const bool hardware = section.rfind("[HardItem_", 0) == 0 || section.rfind("[NetNode_", 0) == 0;
        const bool mainKey = section == "[Main]" && (line.rfind("MasterSampleRate=", 0) == 0 ||
                                                     line.rfind("NumHardItems=", 0) == 0 ||
                                                     line.rfind("NumNetNodes=", 0) == 0);
        if (hardware || mainKey)
            out[section] += line + "\n";
    }
    return out;
}

TEST_F(TestRun, MainJobSetupHoldsTheQueriedHardwareOfItsRack) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << told(in);
    ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << told(in);
    ASSERT_EQ(TAPI_Setup_SaveToPCFile(in.path("queried.qem").c_str()), 1) << told(in);
    const std::string queried = readAll(in.path("queried.qem"));
    const std::string job = readAll(std::string(VESK_SOURCE_DIR) + "/testing/mainjob/generators.qem");
    ASSERT_FALSE(job.empty());
    const auto want = hardwareSections(queried);
    ASSERT_GT(want.size(), 2u) << queried;
    EXPECT_EQ(hardwareSections(job), want) << "the query of the rack wrote:\n" << queried;
}

} // namespace
