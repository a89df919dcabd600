// A data mode's Yub output driven as a run drives it, with the Wud output off: the device's
// Yub services, input nodes of the given sample types, the file's header written; the data
// mode attached on its own module slot from a profile, and everything released again at
// tear-down.
//
//   class TalYub : public ModuleYubFixture {
//   protected:
//       TalYub() : ModuleYubFixture({32, 32}) {}
//   };
//   ...
//   use_setup({...});
//   e_YubDatamode *dm = attach(&tal_yub_ops, "H", {{"inode.0", "0"}});
//   ASSERT_NE(dm, nullptr);
//
// Header only: the tests that use it link the device libraries.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/yubdm_test_util.h"

namespace yubdmtest {

class ModuleYubFixture : public DmFixture {
protected:
    // The sample type of each input node, in node order.
    explicit ModuleYubFixture(std::vector<int> node_types) : node_types_(std::move(node_types)) {}

    void SetUp() override
    {
        DmFixture::SetUp();
        app_install_yub_services();
        install(services_);
        node_reset_count();
        for (size_t i = 0; i < node_types_.size(); ++i)
            node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        for (size_t i = 0; i < node_types_.size(); ++i)
            node_get(static_cast<int>(i), node_types_[i]);
        ASSERT_TRUE(e_yub_write_header(f_));
        f_->wud_off = 1;
        f_->channel_buf_size = 8192;  // as a file the run opens
    }
    void TearDown() override
    {
        vesk::testing::release_module_slot(slot_);
        if (profile_)
            prof_delete(profile_);
        profile_ = nullptr;
        e_yub_free(f_);
        f_ = nullptr;
        node_table_free();
        node_reset_count();
        DmFixture::TearDown();
    }

    // Starts the test on the setup in use and attaches data item `id` through `ops`, its
    // profile holding `keys` ("inode.0", "bnode", ...); the attach must answer `expect` (1:
    // the Wud output is off). Null, with the failure recorded, when the test did not start.
    e_YubDatamode *attach(const e_YubOutputOps *ops, const char *id,
                          std::initializer_list<std::pair<const char *, const char *>> keys, int expect = 1)
    {
        if (!e_yub_write_datamodes(f_) || !e_yub_test_start(f_, 1) || !e_yub_test_groups(f_)) {
            ADD_FAILURE() << "the test's data modes, start or groups were not written\n" << cap().log;
            return nullptr;
        }
        slot_.self = &slot_;
        slot_.work = list_new();
        profile_ = prof_new();
        prof_set(profile_, "ID", id);
        for (const auto &kv : keys)
            prof_set(profile_, kv.first, kv.second);
        e_YubDatamode *dm = nullptr;
        EXPECT_EQ(e_yub_datamode_attach(f_, ops, &dm, &slot_, profile_), expect)
            << (expect ? "Wud output off" : "Wud output on");
        return dm;
    }

    ModuleSlot slot_{};
    Profile *profile_ = nullptr;

private:
    std::vector<int> node_types_;
};

} // namespace yubdmtest
