// The sortable list control driven offscreen.
#include "chnui_fixture.h"
#include "listctrlex.h"

namespace {

class ListCtrlEx : public chnuitest::ChnUiTest {};

TEST_F(ListCtrlEx, HighlightTypeAboveTwoIsRefused) {
    CListCtrlEx list;
    EXPECT_EQ(list.SetHighlightType(2), 0);
    EXPECT_EQ(list.SetHighlightType(3), 2);
    EXPECT_EQ(list.SetHighlightType(1), 2);
}

} // namespace
