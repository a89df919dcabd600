// A setup with one data mode of every type of the data mode library, over the fixture's
// channels, read and written back by the test library.
#include <gtest/gtest.h>

#include "qemfixture.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace {

TEST(DataModes, OneOfEveryTypeRoundTripsByteForByte) {
    Instance in;
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_NE(in.handle(), nullptr);
    const std::string setup = readAll(std::string(QEMFIXTURE_DIR) + "/datamodes.qem");
    ASSERT_EQ(in.open("datamodes.qem", setup), 1) << in.log();
    EXPECT_EQ(SharedGlobal.NumData, 13u) << in.log();
    ASSERT_EQ(in.save("first.qem"), 1);
    ASSERT_EQ(in.openFile("first.qem"), 1) << in.log();
    ASSERT_EQ(in.save("second.qem"), 1);
    const std::string first = readAll(in.path("first.qem"));
    EXPECT_EQ(first, readAll(in.path("second.qem")));
    for (const char *prefix : {"MS_TIMHIS", "BRSHIS", "MS_PEKVAL", "MS_PVSLICE", "PVMATR", "RANFLW", "TIMLEV",
                               "TAL_1D", "MS_DIGBWO", "MSGLOG", "EVSLICE", "MS_DIOBWO", "MS_UDBBWO"})
        EXPECT_NE(first.find(std::string("Prefix=") + prefix + "\n"), std::string::npos) << prefix;
    // Only the bit-wise outputs' boards are missing from the fixture's hardware: the load
    // warns of their connectors, and the check after the load finds the same three
    // connectors wrong and the five card-storing types without a card. Without its
    // processor board the bit-wise output has no rate, which the transducer library's
    // interrupt rate check refuses once.
    const std::string log = in.log();
    EXPECT_NE(log.find("Errors = 0, Warnings = 12"), std::string::npos) << log;
    size_t badConn = 0, noCard = 0, badRates = 0;
    for (size_t at = log.find("TEXT_BADCONNID"); at != std::string::npos; at = log.find("TEXT_BADCONNID", at + 1))
        ++badConn;
    for (size_t at = log.find("TEXT_NOPCMMEMORY"); at != std::string::npos; at = log.find("TEXT_NOPCMMEMORY", at + 1))
        ++noCard;
    for (size_t at = log.find("TEXT_MPBRATES_INCONSISTENT"); at != std::string::npos;
         at = log.find("TEXT_MPBRATES_INCONSISTENT", at + 1))
        ++badRates;
    EXPECT_EQ(badConn, 3u) << log;
    EXPECT_EQ(badRates, 1u) << log;
    EXPECT_EQ(noCard, 5u) << log;
}

} // namespace
