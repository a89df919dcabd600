// CAN bit timing of the bus clients: table rows, file and configuration segments, limits
// and the two prescaler formulas.
#include "vbus/e_can.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

class CanTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override { vesk::testing::close_server(sv); }
    int client(const char *name)
    {
        e_Client *c = e_sv_new_client(sv, -1);
        EXPECT_NE(c, nullptr);
        c->name = strdup(name);
        c->connector = strdup(name);
        return c->client_id;
    }
    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
};

TEST_F(CanTiming, TableRowsAndPrescalers)
{
    struct Case {
        const char *name;
        double rate;
        int ok;
        double baud;
        int tsjw, tseg1, tseg2, samples, prescaler;
    } cases[] = {
        {"VBus_1", 500000, 1, 500000, 2, 12, 3, 1, 0},
        {"VBM_1", 500000, 1, 500000, 2, 12, 3, 1, 2},
        {"VBus_1", 250000, 1, 250000, 1, 13, 2, 1, 1},
        {"VBM_1", 1000000, 1, 1000000, 1, 4, 3, 1, 2},
        // Nearest row is 83333.3, but the check uses the requested rate: 90909 is too far.
        {"VBus_1", 90000, 0, 83333.3, 2, 5, 2, 3, -1},
        {"VBM_1", 90000, 0, 83333.3, 2, 5, 2, 3, -1},
        // Equally near two rows: the first one wins.
        {"VBM_1", 112500, 0, 125000, 4, 9, 6, 3, -1},
    };
    for (const Case &c : cases) {
        int id = client(c.name);
        e_CanBitTiming t{};
        EXPECT_EQ(e_can_bit_timing(sv, id, nullptr, c.rate, &t), c.ok) << c.name << " " << c.rate;
        EXPECT_DOUBLE_EQ(t.baud, c.baud) << c.name << " " << c.rate;
        EXPECT_EQ(t.tsjw, c.tsjw);
        EXPECT_EQ(t.tseg1, c.tseg1);
        EXPECT_EQ(t.tseg2, c.tseg2);
        EXPECT_EQ(t.samples, c.samples);
        if (c.prescaler >= 0) {
            EXPECT_EQ(t.prescaler, c.prescaler) << c.name << " " << c.rate;
        }
        e_sv_delete_client(sv, id);
    }
}

TEST_F(CanTiming, FileWinsOverConfigurationAndIsChecked)
{
    int id = client("VBM_2");
    e_Relation *cfg = e_rel_decode_query_string("CAN_TSJW=1&CAN_TSEG1=13&CAN_TSEG2=2&CAN_SampleMode=0", 0);
    e_CanBitTiming t{};
    // Configuration alone: its segments, the requested rate kept.
    EXPECT_EQ(e_can_bit_timing(sv, id, cfg, 500000, &t), 1);
    EXPECT_EQ(t.tsjw, 1);
    EXPECT_EQ(t.tseg1, 13);
    EXPECT_EQ(t.samples, 1);
    EXPECT_EQ(t.prescaler, 2);

    // A file with TSEG1 20 overrides the configuration and fails the limit check.
    ASSERT_TRUE(root.write("/usr/setup/config/CANBits_VBM_2_500000.cfg", "CAN_TSEG1=20\n"));
    EXPECT_EQ(e_can_bit_timing(sv, id, cfg, 500000, &t), 0);
    EXPECT_EQ(t.tseg1, 20);

    // A partial file without configuration keys: the table row.
    ASSERT_TRUE(root.write("/usr/setup/config/CANBits_VBM_2_500000.cfg", "CAN_TSJW=1&CAN_TSEG1=13\n"));
    EXPECT_EQ(e_can_bit_timing(sv, id, nullptr, 500000, &t), 1);
    EXPECT_EQ(t.tsjw, 2);
    EXPECT_EQ(t.tseg1, 12);
    EXPECT_EQ(t.tseg2, 3);

    // Non-zero sample mode means three samples; the truncated rate names the file.
    ASSERT_TRUE(root.write("/usr/setup/config/CANBits_VBM_2_124999.cfg",
                           "CAN_TSJW=4&CAN_TSEG1=9&CAN_TSEG2=6&CAN_SampleMode=7"));
    EXPECT_EQ(e_can_bit_timing(sv, id, nullptr, 124999.9, &t), 1);
    EXPECT_EQ(t.samples, 3);
    EXPECT_DOUBLE_EQ(t.baud, 124999.9);
    e_rel_free(cfg);
}

TEST_F(CanTiming, BadRatesAndSegmentsAreErrors)
{
    int id = client("VBus_3");
    e_CanBitTiming t{};
    for (double rate : {0.0, -500000.0, (double)NAN, (double)INFINITY, 1e300})
        EXPECT_EQ(e_can_bit_timing(sv, id, nullptr, rate, &t), 0) << rate;
    const char *bad[] = {
        "CAN_TSJW=0&CAN_TSEG1=12&CAN_TSEG2=3&CAN_SampleMode=0",
        "CAN_TSJW=5&CAN_TSEG1=12&CAN_TSEG2=3&CAN_SampleMode=0",
        "CAN_TSJW=2&CAN_TSEG1=3&CAN_TSEG2=3&CAN_SampleMode=0",
        "CAN_TSJW=2&CAN_TSEG1=12&CAN_TSEG2=9&CAN_SampleMode=0",
        "CAN_TSJW=2&CAN_TSEG1=12&CAN_TSEG2=1&CAN_SampleMode=0",
    };
    for (const char *q : bad) {
        e_Relation *cfg = e_rel_decode_query_string(q, 0);
        EXPECT_EQ(e_can_bit_timing(sv, id, cfg, 500000, &t), 0) << q;
        e_rel_free(cfg);
    }
}

} // namespace
