// A PC card test on a private device: the card's folder and its configuration file (storage
// on, the card's magic, one component file), run 1, component file 0 open and a data set made
// in the RAM disk. Tear-down lets go of the component file whatever the test left open.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/wud_card_set.h"

namespace vesk::testing {

class CardDataSetTest : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        store_test::make_dirs(host("/hd/Vesk"));
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = 1;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        ASSERT_EQ(pcm_write_magic(cfg()), 1);
        set(PCMCIA_FILE_COUNT, 1);
        set_run_number(1);
        wud_set_component0(wud_card_create(0));
        ASSERT_NE(wud_component0(), nullptr);
        ASSERT_NE(wud_create("\\data\\t.wud", 1), nullptr);
    }
    void TearDown() override
    {
        drop_component0();
        LoggedTest::TearDown();
    }
    // Component file n on the host, and its bytes.
    std::string card_file(uint32_t n)
    {
        char name[32];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", n);
        return host(name);
    }
    std::string card(uint32_t n = 0) { return store_test::read_text(card_file(n)); }
    // A time history channel of ten samples (or as many as asked) into the next component
    // file, as a run makes it: the numbers taken from the card's counters, the file written
    // with the samples unless told not to. No samples: the channel as its set-up leaves it.
    // Null when the channel could not be made.
    uint8_t *run_channel(const char *name = "ch", bool make_file = true, uint32_t samples = 10)
    {
        CardChannel c;
        c.name = name;
        c.samples = {samples};
        c.seq = wud_next_sequence_number();
        c.block = 40;
        c.record = 40;
        c.file = wud_next_file_number();
        c.inputs = 1;
        uint8_t *ca = add_card_channel(c);
        EXPECT_NE(ca, nullptr);
        if (make_file)
            store_test::write_text(card_file(c.file), std::string(4 * samples, 'd'));
        return ca;
    }
    // The card takes no more bytes: component file 0 is held open for reading only, so that
    // every write to it fails as on a full card. drop_component0() gives the room back (the
    // next use opens it for update again).
    void card_full()
    {
        drop_component0();
        FILE *f = fopen(card_file(0).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        wud_set_component0(f);
    }
    // The card's configuration file in the RAM disk, and its words.
    uint8_t *cfg() { return rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr)); }
    uint32_t word(uint32_t at) { return rec_get_u32(cfg() + at); }
    void set(uint32_t at, uint32_t v) { rec_put_u32(cfg() + at, v); }
};

} // namespace vesk::testing
