// Dialog 301 rendered on a real X server (Xvfb) and grabbed from the screen: the image
// has the dialog's size, the bar is blue over its left 40 % only and the texts show.
// The test is skipped where Xvfb is not installed (CI installs it).
#define AFXTEST_NO_OFFSCREEN
#include <string>

#include "ui_fixture.h"
#include "xvfb.h"

namespace {

// Strong blue with little red or green, as the filled bar is drawn.
bool isBlue(QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; }
// Any pixel dark in all three channels counts as text ink.
bool isDark(QRgb p) { return qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100; }

// The test has no fixture, so it starts its own X server, loads the libraries and installs the
// dialogs itself.
TEST(Screenshot, BasicProgressAtFortyPercentRenders) {
    const std::string program = vesk_xvfb::findProgram("Xvfb");
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
    vesk_xvfb::Xvfb server;
    ASSERT_TRUE(server.start(program)) << "Xvfb did not start";

    qemhost::Host host;
    std::string error;
    ASSERT_TRUE(host.load({QEMMSUTL_PATH, QEMMSUTLUI_PATH}, &error)) << error;
    AfxDriver drv;
    ASSERT_EQ(QemUtlUiInstall(), 1);

    void *h = nullptr;
    ASSERT_EQ(CreateBasicProgress(&h, "Uploading setup"), 1);
    auto *dlg = static_cast<CDialog *>(h);
    auto *widget = static_cast<QWidget *>(dlg->GetWidget());
    // Waits until the window is shown, so the update and the grab act on a drawn dialog.
    ASSERT_TRUE(vesk_xvfb::waitExposed(widget));
    ASSERT_EQ(UpdateBasicProgress(h, 40), 1);
    const QImage shot = vesk_xvfb::grab(widget);
    const std::string png = std::string(VESK_BINARY_DIR) + "/dialog301_40percent.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(png)));
    // The grab must have exactly the dialog widget's size.
    ASSERT_EQ(shot.size(), widget->size());

    // Position and size of the item with id 10204, mapped into the dialog's coordinates. One row
    // across its middle is sampled.
    auto *bar = static_cast<QWidget *>(CWnd::FromHandle(GetDlgItem(dlg->m_hWnd, 10204))->GetWidget());
    const QPoint at = bar->mapTo(widget, QPoint(0, 0));
    const int y = at.y() + bar->height() / 2;
    // Both scans keep 2 pixels clear of each edge and of the fill boundary. With a 200-pixel bar,
    // filled is 80 and x runs over 76 pixels inside, so blueInside must equal filled - 4.
    const int filled = static_cast<int>(bar->width() * 40 / 100.0);
    int blueInside = 0, blueOutside = 0;
    for (int x = at.x() + 2; x < at.x() + filled - 2; ++x)
        blueInside += isBlue(shot.pixel(x, y)) ? 1 : 0;
    for (int x = at.x() + filled + 2; x < at.x() + bar->width() - 2; ++x)
        blueOutside += isBlue(shot.pixel(x, y)) ? 1 : 0;
    EXPECT_EQ(blueInside, filled - 4);
    EXPECT_EQ(blueOutside, 0);

    // Every pixel of the item with id 10203 is scanned, and more than five dark ones count as
    // drawn text.
    auto *percent = static_cast<QWidget *>(CWnd::FromHandle(GetDlgItem(dlg->m_hWnd, 10203))->GetWidget());
    const QRect text(percent->mapTo(widget, QPoint(0, 0)), percent->size());
    int dark = 0;
    for (int yy = text.top(); yy <= text.bottom(); ++yy)
        for (int x = text.left(); x <= text.right(); ++x)
            dark += isDark(shot.pixel(x, yy)) ? 1 : 0;
    EXPECT_GT(dark, 5) << "no text drawn in the percentage";
    EXPECT_EQ(DestroyBasicProgress(h), 1);
}

} // namespace
