// Every data mode dialog template built so far, in its first state, as PNG in the build
// tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "datui_fixture.h"

namespace {

using datuitest::DataDlgTest;

TEST_F(DataDlgTest, GalleryOfEveryTemplate) {
    struct Shot {
        UINT id;
        const char *name;
        const char *prefix;
        std::vector<std::string> inputs;
    };
    const Shot shots[] = {
        {602, "data_602_brshis", "BRSHIS", {"F1", "F2"}},
        {611, "data_611_msglog", "MSGLOG", {"MSG"}},
        {612, "data_612_evslice", "EVSLICE", {"F1", "F2", "TIME"}},
        {620, "data_620_timhis", "MS_TIMHIS", {"F1", "I16"}},
        {621, "data_621_pekval", "MS_PEKVAL", {"F1"}},
        {622, "data_622_pvslice", "MS_PVSLICE", {"F1", "I8"}},
    };
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        _gendata *d = create(k.prefix, k.inputs);
        if (k.inputs.size() == 3)
            d->HaveTimeChan = 1;
        const std::string path = QemGalleryRender(drv, k.id, k.name, [&] { config(k.prefix)(d, &mainWnd); });
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

} // namespace
