// Resources: texts, menus, accelerators and images of a library, found only through
// its own handle.
#include <QImage>

#include "mfc/afxres.h"
#include "mfc/afxtest.h"
#include "test_images.h"

// Tests the resource registry. A program's tables of strings, menus, accelerators and PNG images
// are registered to get a handle, which is then made the default resource handle. Lookups go by
// number, either through that handle or through a null handle, which stands for the default. The
// two libraries declared here register texts under the same numbers 5 and 6, and those texts are
// found only through each library's own handle. Each test's SetUp registers kProgram again, which
// yields the same handle, and TearDown clears the default before the driver's own teardown.
extern "C" const char *reslib_a_text(UINT id);
extern "C" const char *reslib_b_text(UINT id);
extern "C" HINSTANCE reslib_a_module();
extern "C" HINSTANCE reslib_b_module();

namespace {

// Number 0 is a real entry here, not a "none" value. Text 33001 holds two parts split by a
// newline, and AfxLoadString returns both parts whole.
const AfxStringRes kStrings[] = {{0, "zero"}, {7, "Qem %s [%s]"}, {33001, "Create a new test setup\nNew Setup"}};
const AfxMenuItem kRecent[] = {{MF_STRING, 33051, "NoName"}};
// The separator has number 0 and no text. The grayed popup takes its one item from kRecent, so
// menus are built by following nested tables.
const AfxMenuItem kFile[] = {
    {MF_STRING, 33001, "&New Setup\tCtrl+N"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP | MF_GRAYED, 0, "&Recent Setup Files", AFX_RES_TABLE(kRecent)},
};
const AfxMenuItem kBar[] = {{MF_POPUP, 0, "&File", AFX_RES_TABLE(kFile)}, {MF_STRING | MF_CHECKED, 33040, "&Data"}};
const AfxMenuRes kMenus[] = {{801, AFX_RES_TABLE(kBar)}};
const ACCEL kKeys[] = {{FVIRTKEY | FCONTROL, 'N', 33001}, {FVIRTKEY, VK_F5, 33048}};
const AfxAccelRes kAccels[] = {{801, AFX_RES_TABLE(kKeys)}};
const AfxImageRes kImages[] = {{700, AFX_RES_TABLE(toolbar_700_png)}, {701, AFX_RES_TABLE(icon_701_png)}};
// The null pointer and zero count leave the fifth table empty. The sample program on the X server
// fills that same place with its toolbars.
const AfxResources kProgram{"program", AFX_RES_TABLE(kStrings), AFX_RES_TABLE(kMenus), AFX_RES_TABLE(kAccels),
                            nullptr, 0, AFX_RES_TABLE(kImages)};

class Resources : public afxtest::DriverTest {
protected:
    void SetUp() override {
        // Calls that pass a null handle, such as LoadMenu, LoadAccelerators and LoadBitmap below,
        // find kProgram because it becomes the default here.
        self = AfxRegisterResources(kProgram);
        AfxSetResourceHandle(self);
    }
    void TearDown() override {
        // The default is cleared before the driver's teardown, so the next test starts with no
        // default handle.
        AfxSetResourceHandle(nullptr);
        DriverTest::TearDown();
    }
    HINSTANCE self = nullptr;
};

TEST_F(Resources, TextsByNumberWithEmptyForMissingAndCutToTheBuffer) {
    struct Case {
        UINT id;
        int size;
        const char *text;
        int length;
    };
    // Id 7 with room for 64 returns all 11 characters. Ids 8 and 600 are not registered, so they
    // give "" and 0. With size 4, "Qem %s [%s]" keeps 3 characters plus the terminator, which
    // gives "Qem" and a length of 3.
    const Case cases[] = {
        {7, 64, "Qem %s [%s]", 11}, {0, 64, "zero", 4}, {8, 64, "", 0}, {600, 64, "", 0}, {7, 4, "Qem", 3},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // Filling the buffer with 'x' makes the string check prove that LoadString wrote its own
        // terminator, even for missing numbers.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadString(self, c.id, buffer, c.size), c.length) << c.id;
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
    // A null handle is the program's tables.
    EXPECT_EQ(AfxLoadString(nullptr, 33001).str(), "Create a new test setup\nNew Setup");
    // A handle that was never registered finds nothing and gives an empty text.
    EXPECT_EQ(AfxLoadString(reinterpret_cast<HINSTANCE>(999), 7).str(), "");
    // Registering the same tables again gives the same handle.
    EXPECT_EQ(AfxRegisterResources(kProgram), self);
}

TEST_F(Resources, TwoLibrariesKeepTheirOwnTextsUnderOneNumber) {
    // Each library registered its own tables, so each gets its own handle.
    EXPECT_NE(reslib_a_module(), reslib_b_module());
    EXPECT_STREQ(reslib_a_text(5), "text 5 of reslib_a");
    EXPECT_STREQ(reslib_b_text(5), "text 5 of reslib_b");
    // Number 7 is the program's text, and a library's handle does not fall back to the program's
    // tables.
    EXPECT_STREQ(reslib_a_text(7), "");
    // Neither library's texts are the program's.
    EXPECT_EQ(AfxLoadString(nullptr, 5).str(), "");
    // Through library b's handle, number 6 gives that library's name.
    EXPECT_EQ(AfxLoadString(reslib_b_module(), 6).str(), "reslib_b");
}

TEST_F(Resources, ANumberRegisteredTwiceIsRefusedLoudly) {
    // Number 3 appears twice in the strings, and menu 9 appears twice in the menus.
    static const AfxStringRes twice[] = {{3, "first"}, {4, "other"}, {3, "second"}};
    static const AfxMenuItem item[] = {{MF_STRING, 1, "One"}};
    static const AfxMenuRes menus[] = {{9, AFX_RES_TABLE(item)}, {9, AFX_RES_TABLE(item)}};
    static const AfxResources doubled{"doubled", AFX_RES_TABLE(twice), AFX_RES_TABLE(menus)};
    const HINSTANCE h = AfxRegisterResources(doubled);
    // Each repeated number adds one failure to the driver, strings before menus, and registration
    // still returns a handle.
    ASSERT_EQ(drv.failures.size(), 2u);
    EXPECT_NE(drv.failures[0].find("string 3 is registered twice"), std::string::npos) << drv.failures[0];
    EXPECT_NE(drv.failures[1].find("menu 9"), std::string::npos) << drv.failures[1];
    drv.failures.clear();
    // The first entry under a repeated number is the one kept.
    EXPECT_EQ(AfxLoadString(h, 3).str(), "first");
    EXPECT_EQ(AfxLoadString(h, 4).str(), "other");
}

TEST_F(Resources, ADialogTemplateRegisteredTwiceIsRefusedLoudly) {
    static const AfxDlgItem items[] = {{IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK"}};
    static const AfxDlgTemplate first[] = {{9801, "First", 0, 0, nullptr, 0, items, 1}};
    static const AfxDlgTemplate second[] = {{9801, "Second", 0, 0, nullptr, 0, items, 1}};
    // Registering the same table a second time adds no failure. A different table under 9801 is
    // reported once, and the first template stays in place.
    AfxRegisterTemplates(first, 1);
    AfxRegisterTemplates(first, 1); // the same table again is no second number
    EXPECT_TRUE(drv.failures.empty());
    AfxRegisterTemplates(second, 1);
    ASSERT_EQ(drv.failures.size(), 1u);
    EXPECT_NE(drv.failures[0].find("9801"), std::string::npos);
    drv.failures.clear();
    EXPECT_STREQ(AfxFindTemplate(9801)->caption, "First");
}

TEST_F(Resources, MenusAreMadeFromNestedTables) {
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(801));
    CMenu other;
    // 802 is not in kMenus, so the load fails.
    EXPECT_FALSE(other.LoadMenu(802));
    // The bar holds two items: the File popup and the checked Data item.
    ASSERT_EQ(menu.GetMenuItemCount(), 2u);
    CMenu *file = menu.GetSubMenu(0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->GetMenuItemCount(), 3u);
    EXPECT_EQ(file->GetMenuItemID(0), 33001u);
    // The separator reports number 0 as its item id.
    EXPECT_EQ(file->GetMenuItemID(1), 0u);
    CMenu *recent = file->GetSubMenu(2);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->GetMenuItemID(0), 33051u);
    EXPECT_EQ(menu.GetMenuState(33040, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    // A popup's state by position holds its number of items in the high byte.
    EXPECT_EQ(file->GetMenuState(2, MF_BYPOSITION), static_cast<UINT>(MF_POPUP | MF_GRAYED | (1u << 8)));
    // A handle of its own: two loads are two menus.
    const HMENU copy = LoadMenu(nullptr, MAKEINTRESOURCE(801));
    // This load makes a second menu from the same tables. Its File popup is a different object
    // from the one in `menu`, and destroying it succeeds.
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(CMenu::FromHandle(copy)->GetSubMenu(0), file);
    EXPECT_TRUE(DestroyMenu(copy));
}

TEST_F(Resources, AcceleratorsOfATableStayWithIt) {
    // Loading the same number twice returns the same handle, and an unknown number returns null.
    const HACCEL keys = LoadAccelerators(nullptr, MAKEINTRESOURCE(801));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(LoadAccelerators(nullptr, MAKEINTRESOURCE(801)), keys);
    EXPECT_EQ(LoadAccelerators(nullptr, MAKEINTRESOURCE(802)), nullptr);
    // The table belongs to the resources; only made tables are destroyed.
    EXPECT_FALSE(DestroyAcceleratorTable(keys));
}

TEST_F(Resources, ImagesAreTheLibrarysPngs) {
    // The returned handle is a CBitmap whose image field points to a QImage decoded from the PNG.
    const auto *strip = static_cast<CBitmap *>(LoadBitmap(nullptr, MAKEINTRESOURCE(700)));
    ASSERT_NE(strip, nullptr);
    const QImage &img = *static_cast<const QImage *>(strip->image);
    // The probed columns 2, 20 and 40 fall in the bands 0-15, 16-31 and 32-47 of the 48-pixel-wide
    // strip, and each band has its own colour.
    ASSERT_EQ(img.size(), QSize(48, 15));
    EXPECT_EQ(img.pixel(2, 2), qRgb(200, 0, 0));
    EXPECT_EQ(img.pixel(20, 2), qRgb(0, 160, 0));
    EXPECT_EQ(img.pixel(40, 14), qRgb(0, 0, 200));
    // A second load returns the same object as the first.
    EXPECT_EQ(LoadBitmap(nullptr, MAKEINTRESOURCE(700)), strip);
    EXPECT_EQ(LoadBitmap(nullptr, MAKEINTRESOURCE(702)), nullptr);
    // Library a's handle does not see the program's images.
    EXPECT_EQ(LoadBitmap(reslib_a_module(), MAKEINTRESOURCE(700)), nullptr);
    // LoadIcon also returns a CBitmap with its image decoded from the PNG registered under 701.
    const auto *icon = static_cast<CBitmap *>(LoadIcon(nullptr, MAKEINTRESOURCE(701)));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(static_cast<const QImage *>(icon->image)->pixel(16, 16), qRgb(255, 200, 0));
    // A bitmap object holds a copy of its own.
    CBitmap own;
    // CBitmap::LoadBitmap gives the object an image of its own rather than the shared one, and an
    // unknown number returns FALSE.
    ASSERT_TRUE(own.LoadBitmap(700));
    EXPECT_NE(own.image, strip->image);
    EXPECT_EQ(static_cast<const QImage *>(own.image)->pixel(20, 2), qRgb(0, 160, 0));
    EXPECT_FALSE(own.LoadBitmap(9999));
}

// The target is selected into the memory context and filled before the load replaces its image.
// The context then draws and deselects, and the target must hold the loaded pixels at column 20,
// which is outside the 4x4 fill.
TEST_F(Resources, LoadingABitmapSelectedInAMemoryContextKeepsTheContextSafe) {
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(nullptr));
    CBitmap target;
    ASSERT_TRUE(target.CreateCompatibleBitmap(&mem, 48, 15));
    mem.SelectObject(&target);
    mem.FillSolidRect(0, 0, 48, 15, RGB(1, 2, 3));
    // The context is drawing into the old image while the load replaces it.
    ASSERT_TRUE(target.LoadBitmap(700));
    mem.FillSolidRect(0, 0, 4, 4, RGB(9, 9, 9));
    mem.SelectObject(static_cast<CBitmap *>(nullptr));
    EXPECT_EQ(static_cast<const QImage *>(target.image)->pixel(20, 2), qRgb(0, 160, 0));
}

} // namespace
