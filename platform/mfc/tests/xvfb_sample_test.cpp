// A sample main frame (menus, toolbar, coloured status bar, an MDI child) and a sample
// dialog (every control kind, a chart, a sorted report list) on a real X server,
// grabbed from the screen: sizes, the pane colour, the chart's trace and the pictures'
// pixels are what the program drew. The grabs are kept in the build tree's gallery.
// The shell's open of a file starts the desktop's opener there.
// Skipped where Xvfb is not installed (CI installs it).
#define AFXTEST_NO_OFFSCREEN
#include <QDir>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "mfc/afxres.h"
#include "mfc/afxtest.h"
#include "test_images.h"
#include "xvfb.h"

namespace xvfb_sample_test {

// The command range covers every number from kNew to kHelp, kExit included.
enum : UINT { kNew = 33001, kOpen = 33002, kExit = 33006, kHelp = 33043, kPaneComm = 10001, kPaneMod = 10002 };
// IDR_MAIN names the frame's title string, menu, accelerators and icon, so LoadFrame(IDR_MAIN)
// finds all of them under one number.
enum : UINT { IDR_MAIN = 801, IDB_TOOLS = 720, IDB_PICTURE = 721, IDD_SAMPLE = 9701 };
enum : int {
    IDC_NAME = 100,
    IDC_NOTES = 101,
    IDC_CHANNELS = 102,
    IDC_MODE = 103,
    IDC_UNITS = 104,
    IDC_CHECK = 105,
    IDC_THREE = 106,
    IDC_RADIO1 = 107,
    IDC_RADIO2 = 108,
    IDC_GROUP = 109,
    IDC_LABEL = 110,
    IDC_PICTURE = 111,
    IDC_ICON = 112,
    IDC_SCROLL = 113,
    IDC_REPORT = 114,
    IDC_CHARTPLACE = 115,
    IDC_CHART = 116,
};

const AfxStringRes kStrings[] = {
    {IDR_MAIN, "Vesk Sample"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},
    {kNew, "Create a new test setup\nNew Setup"},
    {kOpen, "Open and load an existing test setup file\nOpen Setup"},
    {kHelp, "Display the contents page of the online help\nHelp Contents"},
    {kPaneComm, "192.168.100.100"},
    {kPaneMod, "Modified"},
};
const AfxMenuItem kFile[] = {
    {MF_STRING, kNew, "&New Setup\tCtrl+N"},
    {MF_STRING, kOpen, "&Open Setup...\tCtrl+O"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kExit, "E&xit"},
};
const AfxMenuItem kView[] = {{MF_STRING, ID_VIEW_TOOLBAR, "T&oolbar"}, {MF_STRING, ID_VIEW_STATUS_BAR, "&Status Bar"}};
const AfxMenuItem kHelpMenu[] = {{MF_STRING, kHelp, "&Contents\tCtrl+H"}};
const AfxMenuItem kBar[] = {
    {MF_POPUP, 0, "&File", AFX_RES_TABLE(kFile)},
    {MF_POPUP, 0, "&View", AFX_RES_TABLE(kView)},
    {MF_POPUP, 0, "&Help", AFX_RES_TABLE(kHelpMenu)},
};
const AfxMenuRes kMenus[] = {{IDR_MAIN, AFX_RES_TABLE(kBar)}};
const ACCEL kKeys[] = {{FVIRTKEY | FCONTROL, 'N', kNew}, {FVIRTKEY | FCONTROL, 'O', kOpen}};
const AfxAccelRes kAccels[] = {{IDR_MAIN, AFX_RES_TABLE(kKeys)}};
// The 0 is a separator. The other three entries are buttons that take the strip's pictures in
// order.
const UINT kTools[] = {kNew, kOpen, 0, kHelp};
// The strip under IDB_TOOLS is cut into pictures of 16 by 15 pixels.
const AfxToolBarRes kToolBars[] = {{IDB_TOOLS, 16, 15, AFX_RES_TABLE(kTools)}};
const AfxImageRes kImages[] = {
    {IDB_TOOLS, AFX_RES_TABLE(xvfb_tools_720_png)},
    {IDB_PICTURE, AFX_RES_TABLE(xvfb_picture_721_png)},
    {IDR_MAIN, AFX_RES_TABLE(icon_701_png)},
};
// Here the fifth table is the toolbars.
const AfxResources kProgram{"xvfb sample", AFX_RES_TABLE(kStrings), AFX_RES_TABLE(kMenus), AFX_RES_TABLE(kAccels),
                            AFX_RES_TABLE(kToolBars), AFX_RES_TABLE(kImages)};

// The toolbar pictures' colours, as the strip holds them.
const QRgb kToolColours[] = {qRgb(220, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 220)};
// The pane colour is sent to the status bar with SB_SETBKCOLOR.
const COLORREF kPaneColour = RGB(255, 255, 0);

class SampleFrame : public CMDIFrameWnd {
public:
    CStatusBar status;
    CToolBar tools;
    // The base frame is created first. Returning -1 at any step fails the creation and with it
    // LoadFrame.
    int OnCreate(LPCREATESTRUCT cs) {
        if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
        if (!tools.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !tools.LoadToolBar(IDB_TOOLS))
            return -1;
        const UINT panes[] = {kPaneComm, kPaneMod, ID_SEPARATOR};
        if (!status.Create(this) || !status.SetIndicators(panes, 3)) return -1;
        // Panes 0 and 1 are fixed at 100 and 60 pixels. Pane 2, the message pane, stretches, and
        // the test reads its rectangle.
        status.SetPaneInfo(0, kPaneComm, SBPS_NORMAL, 100);
        status.SetPaneInfo(1, kPaneMod, SBPS_NORMAL, 60);
        status.SetPaneInfo(2, ID_SEPARATOR, SBPS_STRETCH, 200);
        // With automatic enabling off, menu items are not grayed for lack of update handlers.
        m_bAutoMenuEnable = FALSE;
        return 0;
    }
    void OnCommandRange(UINT) {}
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SampleFrame, CMDIFrameWnd)
ON_WM_CREATE()
ON_COMMAND_RANGE(kNew, kHelp, OnCommandRange)
END_MESSAGE_MAP()

// The trace a chart draws: 1000 samples of a sine in +-16000 units, y up.
int traceValue(int i) { return static_cast<int>(std::lround(12000.0 * std::sin(2 * M_PI * i / 500.0))); }

class Chart : public CWnd {
public:
    // The mapping spreads logical x from 0 to 1000 over the client width. Logical y runs from
    // +16000 at the top to -16000 at the bottom, with 0 at the middle row. For example, with a
    // height of 200, y 12000 lands at 100 - 12000*200/32000 = 25 pixels from the top.
    void OnPaint() {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, RGB(255, 255, 255));
        dc.SetMapMode(MM_ANISOTROPIC);
        dc.SetWindowExt(1000, 32000);
        dc.SetViewportExt(rc.Width(), -rc.Height());
        dc.SetViewportOrg(0, rc.Height() / 2);
        CPen grid(PS_DOT, 1, RGB(160, 160, 160));
        CPen *old = dc.SelectObject(&grid);
        // Dotted grid lines are drawn at -16000, -8000, 0, 8000 and 16000, five in all.
        for (int y = -16000; y <= 16000; y += 8000) {
            dc.MoveTo(0, y);
            dc.LineTo(1000, y);
        }
        CPen trace(PS_SOLID, 1, RGB(255, 0, 0));
        dc.SelectObject(&trace);
        std::vector<POINT> points(1000);
        for (int i = 0; i < 1000; ++i)
            points[static_cast<size_t>(i)] = POINT{i, traceValue(i)};
        dc.Polyline(points.data(), 1000);
        // The old pen goes back in before the local pens are destroyed at the end of the scope.
        dc.SelectObject(old);
        dc.SetTextColor(RGB(0, 0, 0));
        dc.SetBkMode(TRANSPARENT);
        // Logical y 15500 lies just under the top edge.
        dc.TextOut(10, 15500, "Volts");
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Chart, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

const AfxDlgItem kItems[] = {
    {IDC_LABEL, AfxCtl::Static, SS_LEFT, "Channel &name:", 7, 7, 60, 10},
    {IDC_NAME, AfxCtl::Edit, WS_TABSTOP | WS_BORDER, "PRESS_1", 70, 5, 80, 12, 0, 15},
    {IDC_NOTES, AfxCtl::Edit, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP, "first line\r\nsecond line", 7,
     22, 143, 30},
    {IDC_MODE, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_TABSTOP, "", 160, 5, 90, 60},
    {IDC_UNITS, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_TABSTOP, "", 160, 22, 90, 60},
    {IDC_GROUP, AfxCtl::Button, BS_GROUPBOX, "Options", 260, 2, 130, 72},
    {IDC_CHECK, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "&Store data", 266, 14, 110, 10},
    {IDC_THREE, AfxCtl::Button, BS_AUTO3STATE | WS_TABSTOP, "&Mixed", 266, 27, 110, 10},
    {IDC_RADIO1, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Stand &alone", 266, 40, 110, 10},
    {IDC_RADIO2, AfxCtl::Button, BS_AUTORADIOBUTTON, "&Master", 266, 53, 110, 10},
    {IDC_CHANNELS, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 58, 143, 40},
    {IDC_SCROLL, AfxCtl::ScrollBar, SBS_HORZ, "", 7, 101, 143, 10},
    {IDC_PICTURE, AfxCtl::Static, SS_BITMAP, "#721", 160, 88, 22, 13},
    {IDC_ICON, AfxCtl::Static, SS_ICON, "#801", 188, 84, 21, 20},
    {IDC_REPORT, AfxCtl::ListView, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, "", 7, 114, 200, 70},
    {IDC_CHARTPLACE, AfxCtl::Static, SS_BLACKFRAME, "", 214, 80, 176, 104},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 270, 190, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 330, 190, 50, 14},
};
// The dialog is 400 by 210 in Helv 8, and the item count is computed from kItems.
const AfxDlgTemplate kTemplates[] = {
    {IDD_SAMPLE, "Sample Channel Setup", 400, 210, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};

struct Row {
    const char *id;
    const char *type;
    const char *rate;
};

class SampleDialog : public CDialog {
public:
    SampleDialog() : CDialog(IDD_SAMPLE) {}
    Chart chart;
    // The chart's rectangle is kept in dialog client coordinates, and the test compares the
    // chart's size to it.
    CRect chartRect;

protected:
    BOOL OnInitDialog() override {
        // The base call runs first, so the controls exist before GetDlgItem.
        CDialog::OnInitDialog();
        auto *list = static_cast<CListBox *>(GetDlgItem(IDC_CHANNELS));
        for (const char *s : {"PRESS_1  [Flt32] 1000", "TEMP_2  [Flt32] 10", "COUNT_3  [Uns32] ?"})
            list->AddString(s);
        list->SetCurSel(1);
        auto *mode = static_cast<CComboBox *>(GetDlgItem(IDC_MODE));
        for (const char *s : {"Stand Alone", "Slave", "Master"})
            mode->AddString(s);
        mode->SetCurSel(0);
        auto *units = static_cast<CComboBox *>(GetDlgItem(IDC_UNITS));
        for (const char *s : {"psi", "bar", "kPa"})
            units->AddString(s);
        units->SetCurSel(0);
        CheckDlgButton(IDC_CHECK, BST_CHECKED);
        CheckDlgButton(IDC_THREE, BST_INDETERMINATE);
        // CheckRadioButton checks IDC_RADIO2 and clears the other buttons in the range.
        CheckRadioButton(IDC_RADIO1, IDC_RADIO2, IDC_RADIO2);
        auto *bar = static_cast<CScrollBar *>(GetDlgItem(IDC_SCROLL));
        bar->SetScrollRange(0, 100);
        bar->SetScrollPos(30);

        // The report list, sorted by channel ID as the sortable list shows it.
        auto *report = static_cast<CListCtrl *>(GetDlgItem(IDC_REPORT));
        report->InsertColumn(0, "Channel", LVCFMT_LEFT, 110);
        report->InsertColumn(1, "Type", LVCFMT_LEFT, 60);
        report->InsertColumn(2, "Rate", LVCFMT_RIGHT, 60);
        std::vector<Row> rows{{"TEMP_2", "Flt32", "10"}, {"ACCEL_9", "Int16", "5000"}, {"PRESS_1", "Flt32", "1000"},
                              {"COUNT_3", "Uns32", "100"}};
        // Sorting by id gives ACCEL_9, COUNT_3, PRESS_1 and TEMP_2. Row 0 is therefore ACCEL_9
        // with rate 5000, and the row selected below is COUNT_3.
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return std::string(a.id) < b.id; });
        for (size_t i = 0; i < rows.size(); ++i) {
            // The index returned by InsertItem is the row that receives the subitem texts.
            const int at = report->InsertItem(static_cast<int>(i), rows[i].id);
            report->SetItemText(at, 1, rows[i].type);
            report->SetItemText(at, 2, rows[i].rate);
        }
        report->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);

        // The chart takes the place of its frame.
        GetDlgItem(IDC_CHARTPLACE)->GetWindowRect(&chartRect);
        // The frame's screen rectangle is converted to dialog client coordinates one corner at a
        // time.
        POINT tl{chartRect.left, chartRect.top}, br{chartRect.right, chartRect.bottom};
        ScreenToClient(&tl);
        ScreenToClient(&br);
        chartRect = CRect(tl.x, tl.y, br.x, br.y);
        // The placeholder frame is hidden, and the chart is created as a child with IDC_CHART in
        // its place.
        GetDlgItem(IDC_CHARTPLACE)->ShowWindow(SW_HIDE);
        chart.Create(nullptr, "chart", WS_CHILD | WS_VISIBLE, chartRect, this, IDC_CHART);
        return TRUE;
    }
};

// Each channel must lie within the tolerance, which is 8 unless given.
bool near(QRgb p, QRgb want, int tolerance = 8) {
    return std::abs(qRed(p) - qRed(want)) <= tolerance && std::abs(qGreen(p) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(p) - qBlue(want)) <= tolerance;
}

// The widget of a window and where it lies in its top-level window.
QRect placeOf(HWND wnd, QWidget *top) {
    // mapTo gives the widget's top-left corner inside the top-level widget, and the size is the
    // widget's own.
    auto *w = static_cast<QWidget *>(CWnd::FromHandle(wnd)->GetWidget());
    return QRect(w->mapTo(top, QPoint(0, 0)), w->size());
}

class OnXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server starts once per suite. If the program is not found, server_ stays null and
        // every test skips, while started_ records whether the start worked.
        const std::string program = vesk_xvfb::findProgram("Xvfb");
        if (program.empty()) return;
        server_ = new vesk_xvfb::Xvfb;
        started_ = server_->start(program);
    }
    // The server goes with the tests: it holds the output the test's runner waits on.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (server_ == nullptr) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(started_) << "Xvfb did not start";
        // Each test gets a fresh driver and registers the program's resources and templates again.
        drv_ = std::make_unique<AfxDriver>();
        AfxSetResourceHandle(AfxRegisterResources(kProgram));
        AfxRegisterTemplates(kTemplates, 1);
    }
    void TearDown() override {
        // A skipped test made no driver, so there is nothing to check.
        if (!drv_) return;
        AfxSetResourceHandle(nullptr);
        std::string all;
        for (const auto &f : drv_->failures)
            all += f + "\n";
        // Every failure the driver recorded fails the test, and all of them are listed in the
        // message.
        EXPECT_TRUE(drv_->failures.empty()) << all;
        drv_.reset();
    }
    // The grab, kept in the gallery.
    static QImage keep(const QImage &shot, const char *name) {
        // The gallery directory is made under the build directory if needed, and each grab is
        // saved there under its name plus ".png".
        QDir().mkpath(QString(VESK_BINARY_DIR) + "/gallery");
        EXPECT_TRUE(shot.save((QString(VESK_BINARY_DIR) + "/gallery/") + name + ".png"));
        return shot;
    }
    static vesk_xvfb::Xvfb *server_;
    static bool started_;
    std::unique_ptr<AfxDriver> drv_;
};
vesk_xvfb::Xvfb *OnXvfb::server_ = nullptr;
bool OnXvfb::started_ = false;

TEST_F(OnXvfb, SampleFrameShowsItsBarsColoursAndChild) {
    auto *frame = new SampleFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAIN, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
    frame->MoveWindow(20, 20, 640, 480);
    frame->ShowWindow(SW_SHOW);
    auto *child = new CMDIChildWnd;
    ASSERT_TRUE(child->Create(nullptr, "Hardware Setup", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                              CRect(10, 10, 330, 210), frame));
    // SB_SETBKCOLOR returns the previous colour, which is CLR_DEFAULT the first time.
    EXPECT_EQ(::SendMessage(frame->status.m_hWnd, SB_SETBKCOLOR, 0, static_cast<LPARAM>(kPaneColour)),
              static_cast<LRESULT>(CLR_DEFAULT));
    frame->status.SetPaneText(0, "192.168.100.100");
    frame->status.SetPaneText(1, "Modified");
    drv_->pump();
    auto *widget = static_cast<QWidget *>(frame->GetWidget());
    // The second pump after exposure lets the paints that follow it finish before the grab.
    ASSERT_TRUE(vesk_xvfb::waitExposed(widget));
    drv_->pump();
    const QImage shot = keep(vesk_xvfb::grab(widget), "xvfb_sample_frame");
    ASSERT_EQ(shot.size(), widget->size());
    EXPECT_EQ(widget->size(), QSize(640, 480));

    // The status bar's message pane shows the colour it was given.
    RECT pane;
    // The pane's rectangle is relative to the status bar, so the bar's place is added. The probe
    // sits 20 pixels left of the pane's right edge, on its middle row.
    frame->status.GetItemRect(2, &pane);
    const QRect bar = placeOf(frame->status.m_hWnd, widget);
    ASSERT_GT(pane.right - pane.left, 100);
    const QPoint inPane(bar.left() + pane.right - 20, bar.top() + (pane.top + pane.bottom) / 2);
    EXPECT_TRUE(near(shot.pixel(inPane), qRgb(255, 255, 0))) << std::hex << shot.pixel(inPane);

    // Each toolbar button shows its own picture of the strip.
    const QRect tb = placeOf(frame->tools.m_hWnd, widget);
    int picture = 0;
    // Separators (id 0) are skipped, so the picture index counts only buttons. kNew, kOpen and
    // kHelp then meet colours 0, 1 and 2, checked with a tolerance of 24.
    for (int i = 0; i < frame->tools.GetCount(); ++i) {
        if (frame->tools.GetItemID(i) == 0) continue;
        RECT r;
        frame->tools.GetItemRect(i, &r);
        const QPoint centre(tb.left() + (r.left + r.right) / 2, tb.top() + (r.top + r.bottom) / 2);
        SCOPED_TRACE(i);
        EXPECT_TRUE(near(shot.pixel(centre), kToolColours[picture], 24)) << std::hex << shot.pixel(centre);
        ++picture;
    }
    EXPECT_EQ(picture, 3);

    // The child lies inside the frame's client, below the toolbar, at its size.
    const QRect c = placeOf(child->m_hWnd, widget);
    // The child must lie between the toolbar's bottom and the status bar's top.
    EXPECT_GE(c.top(), tb.bottom());
    EXPECT_LE(c.bottom(), bar.top());
    EXPECT_EQ(frame->MDIGetActive(), child);
    frame->DestroyWindow();
}

TEST_F(OnXvfb, SampleDialogShowsEveryControlAChartAndASortedList) {
    SampleDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
    dlg.ShowWindow(SW_SHOW);
    drv_->pump();
    auto *widget = static_cast<QWidget *>(dlg.GetWidget());
    ASSERT_TRUE(vesk_xvfb::waitExposed(widget));
    // The chart is repainted after exposure, so its trace is in the grab.
    dlg.chart.Invalidate();
    drv_->pump();
    const QImage shot = keep(vesk_xvfb::grab(widget), "xvfb_sample_dialog");
    ASSERT_EQ(shot.size(), widget->size());
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(shot.width(), client.Width());
    EXPECT_EQ(shot.height(), client.Height());

    // The trace: at each sampled column the red line passes where the mapping puts the
    // sample, and the chart is white far from it.
    const QRect chart = placeOf(dlg.chart.m_hWnd, widget);
    ASSERT_EQ(chart.size(), QSize(dlg.chartRect.Width(), dlg.chartRect.Height()));
    // For each column, the sample is x*1000/w, and y applies the chart's mapping to it. For
    // example, with w and h both 200, sample 125 has traceValue 12000 and y = 100 -
    // 12000*200/32000 = 25.
    const int w = chart.width(), h = chart.height();
    for (int x = 5; x < w - 5; x += 17) {
        SCOPED_TRACE(x);
        const int sample = x * 1000 / w;
        const double y = h / 2.0 - traceValue(sample) * h / 32000.0;
        bool red = false;
        // The probe looks up to 3 pixels above and below the expected row, staying inside the
        // chart, and accepts red within a tolerance of 40.
        for (int dy = -3; dy <= 3 && !red; ++dy) {
            const int yy = static_cast<int>(std::lround(y)) + dy;
            if (yy >= 0 && yy < h) red = near(shot.pixel(chart.left() + x, chart.top() + yy), qRgb(255, 0, 0), 40);
        }
        EXPECT_TRUE(red);
        // The far probe lies on the side opposite the trace: 3 pixels from the bottom when the
        // trace is above the middle, otherwise 3 from the top.
        const int away = y < h / 2.0 ? h - 3 : 3;
        EXPECT_FALSE(near(shot.pixel(chart.left() + x, chart.top() + away), qRgb(255, 0, 0), 80));
    }

    // The picture shows its two halves.
    const QRect pic = placeOf(GetDlgItem(dlg.m_hWnd, IDC_PICTURE), widget);
    // The probes at x 4 and 28 on row 10 fall in the left and right halves of the 32-pixel-wide
    // picture.
    ASSERT_EQ(pic.size(), QSize(32, 20));
    EXPECT_TRUE(near(shot.pixel(pic.left() + 4, pic.top() + 10), qRgb(255, 128, 0)));
    EXPECT_TRUE(near(shot.pixel(pic.left() + 28, pic.top() + 10), qRgb(128, 0, 160)));

    // The report list holds its rows in order of their IDs.
    auto *report = static_cast<CListCtrl *>(dlg.GetDlgItem(IDC_REPORT));
    ASSERT_EQ(report->GetItemCount(), 4);
    // Each pair of neighbouring rows must be in strictly increasing order of channel text.
    for (int i = 0; i + 1 < 4; ++i)
        EXPECT_LT(report->GetItemText(i, 0).str(), report->GetItemText(i + 1, 0).str());
    EXPECT_EQ(report->GetItemText(0, 2).str(), "5000");
    dlg.DestroyWindow();
}

// A file opened through the shell on a real desktop goes to the desktop's opener by its
// address; with no opener to start the open fails rather than passing for done. (The
// failure comes first: the toolkit keeps an opener once it found one.)
TEST_F(OnXvfb, ShellOpenOfAFileStartsTheDesktopsOpenerOrFails) {
    vesk_xvfb::OpenerStandIn opener;
    ASSERT_TRUE(opener.ready());
    const std::string file = opener.dir() + "/notes of run 3.txt";
    std::ofstream(file) << "run 3\n";
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    // With desktopOpens set, the driver passes file opens on to the desktop's opener.
    drv_->desktopOpens = true;
    // PATH is changed for a single call and restored straight after it.
    const auto open = [&](const std::string &searched) {
        setenv("PATH", searched.c_str(), 1);
        const intptr_t r = reinterpret_cast<intptr_t>(ShellExecute(nullptr, "open", file.c_str(), nullptr, nullptr,
                                                                   SW_SHOWNORMAL));
        setenv("PATH", path.c_str(), 1);
        return r;
    };
    // With only a nonexistent directory on PATH, no opener is found and the open fails.
    EXPECT_EQ(open(opener.dir() + "/nothing-here"), SE_ERR_NOASSOC);
    EXPECT_GT(open(opener.dir() + ":" + path), 32);
    EXPECT_EQ(opener.next(), "file://" + opener.dir() + "/notes%20of%20run%203.txt");
    // Both calls, the failed one and the successful one, are counted in shellOpens.
    EXPECT_EQ(drv_->shellOpens.size(), 2u);
}

}  // namespace xvfb_sample_test
