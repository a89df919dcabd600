// A PC card test on a private device: the card's folder and its configuration file (storage
// on, the card's magic, one component file), run 1, component file 0 open and a data set made
// in the RAM disk. Tear-down lets go of the component file whatever the test left open.
#pragma once

#include <gtest/gtest.h>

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
    // The card's configuration file in the RAM disk, and its words.
    uint8_t *cfg() { return rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr)); }
    uint32_t word(uint32_t at) { return rec_get_u32(cfg() + at); }
    void set(uint32_t at, uint32_t v) { rec_put_u32(cfg() + at, v); }
};

} // namespace vesk::testing
