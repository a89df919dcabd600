// After a run on the real device server ("-qem") on the rack with one board of every
// simulated kind, the link library's data-set commands: the data check of the run's
// channels ('D'), the consolidation check ('u' 1),
// the file stream into a PC file ('U'), and a temporary data set made and removed
// ('u' 5, 'u' 6); during the run the bridge channel's range and run calibration. The run
// itself is the link job's: two generators stored on the card; a second run keeps their
// extremes in the data set, which 'D' then reports.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kivboards.h"
#include "kivfiles.h"
#include "linkjob.h"
#include "qemlists.h"
#include "vesk/testing/link_device.h"

namespace {

class AfterARun : public vesk::testing::LinkDeviceTest {};

TEST_F(AfterARun, DataSetCommandsOnTheRunsData)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
    ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
    std::ostringstream out;
    vesk::linkjob::Options o;
    // The device's time runs by itself: a poll waits a little.
    o.step = [] { usleep(20000); };
    o.max_polls = 2000;
    o.out = &out;
    // While the run goes on, the library takes the link in place of the link job's plot:
    // the bridge channel's range ('a' 13) and its run calibration ('E' 13), which exists
    // only in a started run.
    int range = -1, calibration = -1;
    float fsMin = 0, fsMax = 0, slope = 0, offset = 0;
    o.plot = [&]() -> std::vector<std::string> {
        if (NetNodePrefOpen(shared_.get(), 0) != 0 || ControlLinkOpen(shared_.get(), 0) != 1)
            return {"the library's node does not open"};
        range = ReadBridgeAmpl(comm(), "Brg_3.c01", &fsMin, &fsMax);
        calibration = GetBridgeAOMParms(comm(), "Brg_3.c01", &slope, &offset);
        CloseSubLink(shared_.get());
        NetNodeClose(shared_.get());
        return {};
    };
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server_.log();
    EXPECT_EQ(range, 1) << notices();
    EXPECT_LE(fsMin, fsMax);
    EXPECT_EQ(calibration, 1) << notices();
    EXPECT_TRUE(std::isfinite(slope) && std::isfinite(offset));
    const std::string component = root_.read("/hd/Vesk/wud00000.wuc");
    ASSERT_FALSE(component.empty());

    ASSERT_NO_FATAL_FAILURE(open());
    // 'D': the main job's time history keeps no extremes, so the walk over the data set's
    // channel areas finds no record to check (and no damage).
    int32_t count = -1;
    _ptrList *list = reinterpret_cast<_ptrList *>(1);
    ASSERT_EQ(GetKIVDataChkParms(comm(), 1, &count, &list), 1) << notices();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    // 'u' 1: the first component file has the size on the card, nothing corrupt.
    uint32_t first = 0, corrupt = 9;
    ASSERT_EQ(WudConsolidate(comm(), 0, nullptr, nullptr, &first, &corrupt), 1) << notices();
    EXPECT_EQ(corrupt, 0u);
    EXPECT_EQ(first, component.size());

    // 'U': the component file streamed into a PC file, byte for byte.
    const std::string pc = root_.scratch() + "/wud00000.wuc";
    ASSERT_EQ(KIVFileUpload(shared_.get(), pc.c_str(), "/hd/Vesk/wud00000.wuc", static_cast<uint32_t>(component.size())),
              1)
        << notices();
    std::ifstream in(pc, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), component);

    // 'u' 5 and 'u' 6: a temporary data set of run 1 in the RAM disk, then removed.
    char path[256] = {};
    uint32_t value = 0, error = 9;
    ASSERT_EQ(CreateTempRamWUDFile(comm(), 1, 1, 1, path, &value, &error), 1) << notices();
    EXPECT_EQ(error, 0u) << server_.log();
    if (error == 0) {
        EXPECT_NE(path[0], '\0');
        EXPECT_EQ(DestroyTempRamWUDFile(comm(), path), 1) << notices();
    }
    // Without a started run the device has no run calibration: refused, the device goes on.
    EXPECT_EQ(GetBridgeAOMParms(comm(), "Brg_3.c01", &slope, &offset), 0);
    EXPECT_TRUE(server_.running());
}

} // namespace

namespace {

// 'D' after a run whose time history keeps extremes: one record per stored channel, with
// the full scale of its set-up and the extremes of its generator ("a": 2 sin + 1, "b": a
// square wave of 3 about 0.5), named by data mode, channel and run; a run number that
// stored nothing has none.
TEST_F(AfterARun, DataCheckGivesTheExtremesOfEachStoredChannel)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
    ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
    std::ostringstream out;
    vesk::linkjob::Options o;
    o.step = [] { usleep(20000); };
    o.max_polls = 2000;
    o.track_min_max = true;
    o.out = &out;
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server_.log();

    ASSERT_NO_FATAL_FAILURE(open());
    int32_t count = -1;
    _ptrList *list = nullptr;
    ASSERT_EQ(GetKIVDataChkParms(comm(), 1, &count, &list), 1) << notices();
    ASSERT_EQ(count, 2);
    const struct {
        const char *name;
        float min, max;
    } kChannels[] = {{"TH1@a.RN_1", -1.0f, 3.0f}, {"TH1@b.RN_1", -2.5f, 3.5f}};
    int n = 0;
    for (_ptrList *p = list; p != nullptr && n < 2; p = p->next, ++n) {
        const auto *rec = static_cast<const TKIVDataChkParms *>(p->data);
        SCOPED_TRACE(kChannels[n].name);
        EXPECT_STREQ(rec->Name, kChannels[n].name);
        EXPECT_EQ(rec->FSMin, -10.0f);
        EXPECT_EQ(rec->FSMax, 10.0f);
        EXPECT_EQ(rec->DataMin, kChannels[n].min);
        EXPECT_EQ(rec->DataMax, kChannels[n].max);
    }
    EXPECT_EQ(n, 2);
    for (_ptrList *p = list; p != nullptr; p = p->next)
        free(p->data);
    PtrListDest(&list);

    ASSERT_EQ(GetKIVDataChkParms(comm(), 2, &count, &list), 1) << notices();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(server_.running());
}

} // namespace
