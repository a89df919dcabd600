// A whole test through the library's C functions on the real device server ("-qem"): the
// initialisation leaves on the device the setup and batch script the PC made, the run
// stores the generators on the PC card, the data file fetched after the stop holds their
// samples, and the end leaves the device without a test.
#include "qemrun_fixture.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "kivfiles.h"
#include "qemwud.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemrun::TestRun;
using qemrun::told;

namespace {

// A file of the device, or empty when it cannot be read.
std::string deviceFile(const char *path) {
    void *data = nullptr;
    uint32_t size = 0;
    std::string out;
    if (NetNodePrefOpen(&SharedGlobal, 1) != 0)
        return out;
    if (MemBufFromKIVFile(&SharedGlobal, &data, &size, path))
        out.assign(static_cast<const char *>(data), size);
    free(data);
    NetNodeClose(&SharedGlobal);
    return out;
}

// Text as the PC writes it: the device keeps its text files with "\r\n" line ends.
std::string pcText(std::string t) {
    for (size_t at = 0; (at = t.find("\r\n", at)) != std::string::npos;)
        t.erase(at, 1);
    return t;
}

// The PC path of a library path (the library writes '\' between its folders).
std::string pcPath(std::string p) {
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return p;
}

float floatAt(const std::string &b, size_t at) {
    float f;
    memcpy(&f, b.data() + at, sizeof f);
    return f;
}

// Whether the bytes hold, at some even offset (the records are packed) and with samples 4 or 8 bytes apart (one
// channel's block, or frames of two), `n` samples of offset + amplitude * sin(phase +
// 2 pi k / period): each inner sample is the mean of its neighbours scaled by cos(2 pi /
// period), and the samples reach the amplitude.
bool holdsSine(const std::string &b, float offset, float amplitude, double period, size_t n) {
    const double c2 = 2.0 * cos(2.0 * M_PI / period);
    for (size_t stride : {4u, 8u}) {
        for (size_t at = 0; at + stride * n <= b.size(); at += 2) {
            bool ok = true;
            double peak = 0;
            for (size_t k = 0; k < n && ok; ++k) {
                const double y = floatAt(b, at + k * stride) - offset;
                if (!std::isfinite(y) || fabs(y) > amplitude * 1.001)
                    ok = false;
                peak = std::max(peak, fabs(y));
                if (ok && k >= 2) {
                    const double y0 = floatAt(b, at + (k - 2) * stride) - offset;
                    const double y1 = floatAt(b, at + (k - 1) * stride) - offset;
                    ok = fabs(y0 + y - c2 * y1) < 1e-3;
                }
            }
            if (ok && peak > amplitude * 0.99)
                return true;
        }
    }
    return false;
}

TEST_F(TestRun, InitialiseRunFetchTheDataAndEnd) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));

    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << told(in);
    EXPECT_EQ(runState().TestInitialized, 1u);
    // The device holds the setup and the batch script the PC made, byte for byte.
    const std::string setup = deviceFile("\\setup\\test.qem");
    EXPECT_FALSE(setup.empty());
    EXPECT_EQ(pcText(setup), readAll(pcPath(SharedGlobal.Paths[QEM_PATH_SETUP])));
    const std::string script = deviceFile("\\batch\\test.bat");
    EXPECT_NE(script.find("LINX_setup %engine.0"), std::string::npos) << script;
    EXPECT_EQ(pcText(script), readAll(pcPath(std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/FileVesk_1.bat")));

    ASSERT_EQ(TAPI_Test_RunStart("tapi run"), 1) << told(in);
    EXPECT_EQ(runState().RunStarted, 1u);
    // Enough of the device's ticks for more than a period of the sine.
    const long from = ticked_;
    while (ticked_ < from + 300 && !stop_)
        usleep(1000);
    ASSERT_EQ(TAPI_Test_RunStop(), 1) << told(in);
    TGenKIVRunState s = runState();
    EXPECT_EQ(s.RunStarted + s.RunPreview + s.PostRunTasks, 0u);
    EXPECT_EQ(s.TestInitialized, 1u);

    // Fetched while the test is still initialised: a data set of the PC card, holding
    // the sine of channel "a" (offset 0.5, amplitude 2, 100 samples a period).
    ASSERT_EQ(TAPI_Test_GetDataFile(in.path("run.wud").c_str()), 1) << told(in);
    char ident[32] = {};
    FILE *wud = WUD_OpenFile(in.path("run.wud").c_str(), 1, 0xFFFFFFFFu, nullptr, ident, 0);
    ASSERT_NE(wud, nullptr);
    WUD_CloseFile(wud);
    EXPECT_NE(WUD_IdentKind(ident), 0u) << ident;
    const std::string data = readAll(in.path("run.wud"));
    EXPECT_TRUE(holdsSine(data, 0.5f, 2.0f, 100.0, 200)) << data.size() << " bytes";

    ASSERT_EQ(TAPI_Test_End(), 1) << told(in);
    EXPECT_EQ(runState().TestInitialized, 0u);
    // Without a test, the run commands are refused.
    EXPECT_EQ(TAPI_Test_RunStart("again"), 0);
    EXPECT_EQ(runState().RunStarted, 0u);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

} // namespace
