// The routines every dialog companion shares: numbers at their field's width, the help
// call, numbered message texts, input list entries and gallery renders.
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "format.h"
#include "ui_fixture.h"

namespace {

class Routines : public uitest::UiTest {};

// One row per text and field: read or refused, and the value read.
struct Row {
    const char *text;
    const char *format;
    bool read;
    double value;
};

// Every row starts the field at 77. A refused read can then be shown to leave it alone. A taken
// value is compared as a double, which is exact for these integers and for floats such as 3.4e38,
// checked against 3.4e38f widened.
template <class T> void checkRows(const char *field, std::initializer_list<Row> rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(field) + " " + r.format + " \"" + r.text + "\"");
        T v = static_cast<T>(77);
        EXPECT_EQ(QemReadNumber(r.text, r.format, &v), r.read);
        if (r.read) EXPECT_EQ(static_cast<double>(v), r.value);
        else EXPECT_EQ(v, static_cast<T>(77)) << "a refused entry left its field changed";
    }
}

TEST_F(Routines, NumbersReadAtTheirFieldsWidth) {
    // For %hd, 32767 is taken and 32768 refused. Leading blanks and a plus sign are skipped, and
    // digits followed by other text still read ("  +12abc" gives 12). Blank or non-numeric text is
    // refused, and so is a conversion whose signedness differs from the field's.
    checkRows<int16_t>("int16", {
                                    {"32767", "%hd", true, 32767},
                                    {"32768", "%hd", false, 0},
                                    {"-32768", "%hd", true, -32768},
                                    {"-32769", "%hd", false, 0},
                                    {"  +12abc", "%hd", true, 12},
                                    {"", "%hd", false, 0},
                                    {"   ", "%hd", false, 0},
                                    {"abc", "%hd", false, 0},
                                    {"12", "%hu", false, 0}, // an unsigned conversion into a signed field
                                });
    // Unsigned fields refuse any minus sign, even " -0". Hex takes bare digits ("ffff") but
    // refuses a value past the width ("0x10000").
    checkRows<uint16_t>("uint16", {
                                      {"65535", "%hu", true, 65535},
                                      {"65536", "%hu", false, 0},
                                      {"-1", "%hu", false, 0},
                                      {" -0", "%hu", false, 0},
                                      {"0", "%hu", true, 0},
                                      {"ffff", "%hx", true, 65535},
                                      {"0x10000", "%hx", false, 0},
                                  });
    // %ld and %d both suit a 32-bit signed field, but a floating conversion into it is refused. A
    // value far past the range, like twenty nines, is refused rather than wrapped.
    checkRows<int32_t>("int32", {
                                    {"2147483647", "%ld", true, 2147483647.0},
                                    {"2147483648", "%ld", false, 0},
                                    {"-2147483648", "%ld", true, -2147483648.0},
                                    {"-2147483649", "%ld", false, 0},
                                    {"99999999999999999999", "%ld", false, 0},
                                    {"7", "%d", true, 7},
                                    {"7", "%g", false, 0},
                                });
    // Hex reads with or without a 0x prefix. Nine hex digits overflow 32 bits and are refused, as
    // is a negative value under %lx.
    checkRows<uint32_t>("uint32", {
                                      {"4294967295", "%lu", true, 4294967295.0},
                                      {"4294967296", "%lu", false, 0},
                                      {"-1", "%lu", false, 0},
                                      {"0xFFFFFFFF", "%lx", true, 4294967295.0},
                                      {"1ffffffff", "%lx", false, 0},
                                      {"-1", "%lx", false, 0},
                                  });
    // Floats refuse NaN and infinities in any spelling, values past the float range such as 1e39,
    // a lone point and an integer conversion. Trailing text after the number (" -2.5e3 V") still
    // reads.
    checkRows<float>("float", {
                                  {"1.5", "%f", true, 1.5},
                                  {" -2.5e3 V", "%g", true, -2500},
                                  {"3.4e38", "%g", true, static_cast<double>(3.4e38f)},
                                  {"1e39", "%g", false, 0},
                                  {"nan", "%f", false, 0},
                                  {"-inf", "%g", false, 0},
                                  {"infinity", "%g", false, 0},
                                  {".", "%f", false, 0},
                                  {"1.5", "%ld", false, 0},
                              });
    // For doubles, 1e400 overflows and is refused, and upper-case NAN and INF are refused too.
    checkRows<double>("double", {
                                    {"1e300", "%g", true, 1e300},
                                    {"1e400", "%g", false, 0},
                                    {"NAN", "%g", false, 0},
                                    {"INF", "%f", false, 0},
                                });
}

// Ids of the one-edit, one-button template that the dialog tests below share.
enum { IDD_FIELDS = 9601, IDC_FIELD = 100 };
const AfxDlgItem kFieldItems[] = {{IDC_FIELD, AfxCtl::Edit, WS_TABSTOP, ""},
                                  {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK"}};
// The count 2 must match the entries of kFieldItems.
const AfxDlgTemplate kFieldTemplate[] = {{IDD_FIELDS, "Fields", 0, 0, nullptr, 0, kFieldItems, 2}};

TEST_F(Routines, ARefusedFieldShowsItsMessageAndTakesTheFocus) {
    AfxRegisterTemplates(kFieldTemplate, 1);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_FIELDS, &mainWnd));
    dlg.SetDlgItemText(IDC_FIELD, "70000");
    uint16_t index = 3;
    // The answer is queued before the read because the box is shown during QemReadField.
    drv.answerBox(IDOK);
    // 70000 does not fit a uint16_t, so the read fails and shows the given text as an error box.
    EXPECT_FALSE(QemReadField(&dlg, IDC_FIELD, "%hu", &index, "Trigger Index is not defined."));
    EXPECT_EQ(index, 3);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Trigger Index is not defined.");
    EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    // The refused field gets the focus back so that the entry can be corrected.
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg.m_hWnd, IDC_FIELD));

    dlg.SetDlgItemText(IDC_FIELD, "2");
    EXPECT_TRUE(QemReadField(&dlg, IDC_FIELD, "%hu", &index, "Trigger Index is not defined."));
    EXPECT_EQ(index, 2);
    // A good value shows no box, so the count stays at the one from before.
    EXPECT_EQ(drv.boxes.size(), 1u);
    dlg.DestroyWindow();
}

// A dialog that reads one field of each kind on OK, as the dialogs of the libraries do:
// the framework's reading first, then the field's own range check (1 to 10).
class NumberFields : public CDialog {
public:
    // Reads one field on OK and then applies its own 1 to 10 check, as the library dialogs do.
    explicit NumberFields(CWnd *parent) : CDialog(IDD_FIELDS, parent) {}
    // Selects both which member is read and how value() prints it.
    const char *format = "%d";
    bool withMessage = false; // read by the reader that says the field's own message
    // Every member starts at 7, so a test can tell that a refused read left it unchanged.
    int32_t i = 7;
    uint32_t u = 7;
    float f = 7;
    double d = 7;
    // Prints the member that format selects. Floats use %g, so a read of 5 prints "5" for every
    // kind.
    std::string value() const {
        const std::string kind = format;
        return kind == "%lu" ? std::to_string(u)
               : kind == "%g"  ? FormatString("%g", static_cast<double>(f))
               : kind == "%lg" ? FormatString("%g", d)
                               : std::to_string(i);
    }

protected:
    // The reader is chosen by withMessage. QemReadField is handed the range text. QemReadNumber
    // gets a text width of 15 and no message.
    void OnOK() override {
        const std::string kind = format;
        const char *const range = "The value must be in the range of 1 to 10!";
        const auto read = [&](auto *out) {
            return withMessage ? QemReadField(this, IDC_FIELD, format, out, range)
                               : QemReadNumber(this, IDC_FIELD, 15, format, out);
        };
        bool ok = false;
        double v = 0;
        if (kind == "%lu") ok = read(&u), v = u;
        else if (kind == "%g") ok = read(&f), v = f;
        else if (kind == "%lg") ok = read(&d), v = d;
        else ok = read(&i), v = i;
        // With withMessage, a refusal returns at once, with no second box from this method.
        if (!ok && withMessage) return;
        // A refused quiet read, or a value outside 1 to 10, gets the range text. Returning before
        // EndDialog keeps the dialog open. "1e3" read with %g gives 1000 and ends up here.
        if (!ok || v < 1 || v > 10) {
            MessageBox(range, "Qem Message", MB_OK | MB_ICONINFORMATION);
            return;
        }
        EndDialog(IDOK);
    }
};

// Each text is tried with all five formats, first with the quiet reader and then with the one that
// passes a message. A null entry in told means the dialog ended with IDOK holding 5. Otherwise
// exactly one box with that text is expected.
TEST_F(Routines, FieldsRefuseWhatIsNotANumberBeforeTheirRangeCheck) {
    AfxRegisterTemplates(kFieldTemplate, 1);
    const char *const range = "The value must be in the range of 1 to 10!";
    const char *const integer = "Please enter an integer.";
    const char *const positive = "Please enter a positive integer.";
    const char *const number = "Please enter a number.";
    const char *const formats[] = {"%d", "%ld", "%lu", "%g", "%lg"};
    struct Case {
        const char *text;
        const char *told[5]; // per format: the message, or null when the field took 5
    };
    const Case cases[] = {
        {"5", {nullptr, nullptr, nullptr, nullptr, nullptr}},
        {" 5", {nullptr, nullptr, nullptr, nullptr, nullptr}},
        {"5abc", {integer, integer, positive, number, number}},
        {"abc5", {integer, integer, positive, number, number}},
        {"", {integer, integer, positive, number, number}},
        {"1e3", {integer, integer, positive, range, range}},
        {"0x10", {integer, integer, positive, number, number}},
        {"-", {integer, integer, positive, number, number}},
        {"99999999999", {range, range, range, range, range}},
    };
    for (const Case &c : cases) {
        // k runs over 0 to 9. The first five passes are quiet and the last five pass a message; f
        // = k % 5 picks the format.
        for (size_t k = 0; k < 2 * std::size(formats); ++k) {
            const bool withMessage = k >= std::size(formats);
            const size_t f = k % std::size(formats);
            SCOPED_TRACE(std::string(formats[f]) + " \"" + c.text + "\"" + (withMessage ? " with message" : ""));
            drv.boxes.clear();
            NumberFields dlg(&mainWnd);
            dlg.format = formats[f];
            dlg.withMessage = withMessage;
            bool focused = false;
            // An answer is queued only when a box is expected.
            if (c.told[f] != nullptr) drv.answerBox(IDOK);
            // Runs once the modal dialog is up. When OnOK returned without ending the dialog
            // (result still -1), it is ended with IDCANCEL so that DoModal returns.
            drv.onDialog(IDD_FIELDS, [&](CDialog &d) {
                d.SetDlgItemText(IDC_FIELD, c.text);
                drv.click(d, IDOK);
                focused = GetFocus() == GetDlgItem(d.m_hWnd, IDC_FIELD);
                if (d.ModalResult() == -1) d.EndDialog(IDCANCEL);
            });
            const INT_PTR result = dlg.DoModal();
            if (c.told[f] == nullptr) {
                EXPECT_EQ(result, IDOK);
                EXPECT_TRUE(drv.boxes.empty());
                EXPECT_EQ(dlg.value(), "5");
            } else {
                EXPECT_EQ(result, IDCANCEL);
                ASSERT_EQ(drv.boxes.size(), 1u);
                EXPECT_EQ(drv.boxes[0].text, c.told[f]);
                // Comparing pointers works because told holds these same locals. After a range
                // refusal the member may already hold the read value (1000 for "1e3"), so focus
                // and value are not checked.
                if (c.told[f] != range) {
                    EXPECT_TRUE(focused);
                    EXPECT_EQ(dlg.value(), "7");
                }
            }
        }
    }
}

// A peek takes the whole text as one number, with surrounding blanks allowed (" 2.5 "). Trailing
// text, an empty text, a lone sign and a float overflow (1e40) are refused and leave 7. No box is
// ever shown.
TEST_F(Routines, AQuietReadTakesOnlyOneNumberAndSaysNothing) {
    AfxRegisterTemplates(kFieldTemplate, 1);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_FIELDS, &mainWnd));
    struct Case {
        const char *text;
        bool taken;
        float value;
    };
    const Case cases[] = {{"5", true, 5}, {" 2.5 ", true, 2.5f}, {"5abc", false, 7}, {"3x", false, 7},
                          {"", false, 7}, {"-", false, 7},         {"1e40x", false, 7}, {"1e40", false, 7},
                          {"n/a", false, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dlg.SetDlgItemText(IDC_FIELD, c.text);
        float value = 7;
        EXPECT_EQ(QemPeekNumber(&dlg, IDC_FIELD, 15, "%f", &value), c.taken);
        EXPECT_EQ(value, c.value);
        uint16_t count = 7;
        // Of these texts a uint16_t field takes only "5". " 2.5 " is not an integer.
        EXPECT_EQ(QemPeekNumber(&dlg, IDC_FIELD, 15, "%hu", &count), std::string(c.text) == "5");
    }
    EXPECT_TRUE(drv.boxes.empty());
    dlg.DestroyWindow();
}

TEST_F(Routines, HelpOpensTheProgramsPageOrSaysItCouldNot) {
    // The help file's directory holds a QemMS.help folder with a page for id 3205 only.
    char tmpl[] = "/tmp/qemhelpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/QemMS.help");
    std::ofstream(dir + "/QemMS.help/3205.html") << "<html></html>";
    const std::string file = dir + "/QemMS.hlp";
    // The pointer goes into file, which lives until the test ends.
    app.m_pszHelpFilePath = file.c_str();

    // A found page opens and gives 1. The page path is the help file's directory plus
    // QemMS.help/<id>.html.
    EXPECT_EQ(QemHelp(mainWnd.m_hWnd, 3205, "Could not find help file."), 1);
    EXPECT_EQ(drv.helpPages, std::vector<std::string>{dir + "/QemMS.help/3205.html"});
    EXPECT_TRUE(drv.boxes.empty());

    drv.answerBox(IDOK);
    // Id 1793 has no page, so the call gives 0 and shows the text as a warning without opening
    // anything.
    EXPECT_EQ(QemHelp(mainWnd.m_hWnd, 1793, "Could not find help file."), 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Could not find help file.");
    EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(drv.helpPages.size(), 1u);
    std::filesystem::remove_all(dir);
}

TEST_F(Routines, NumberedTextsComeFromTheMessageTable) {
    const std::string msg = ::testing::TempDir() + "routines_test.msg";
    // Two entries, the second with escaped quotes that the loader turns into plain quotes.
    std::ofstream(msg) << "TEXT_RT_NAMES\t\"One|Two\"\nTEXA_RT_PLAIN\t\"plain \\\"quoted\\\"\"\n";
    ASSERT_EQ(TAPI_Unix_LoadStringTable(msg.c_str()), 1);
    // Index 3 names an entry absent from the file. Indices 5 and -1 fall outside the five texts.
    // Index 2 is named twice, and its first entry wins.
    const QemNumberedText table[] = {
        {0, "TEXT_RT_NAMES"}, {2, "TEXA_RT_PLAIN"}, {3, "TEXT_RT_MISSING"}, {5, "TEXT_RT_NAMES"}, {2, "TEXT_RT_NAMES"},
        {-1, "TEXT_RT_NAMES"},
    };
    char *texts[5] = {};
    // A slot the table never names still ends up holding an empty text.
    texts[1] = strdup("old");
    ::testing::internal::CaptureStderr();
    // The call returns 2, and texts[0] and texts[2] are the two slots loaded from the file.
    EXPECT_EQ(QemLoadNumberedTexts(texts, 5, table, sizeof table / sizeof table[0]), 2);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const char *want[] = {"One|Two", "", "plain \"quoted\"", "", ""};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(texts[i], nullptr);
        EXPECT_STREQ(texts[i], want[i]);
    }
    // Numbers outside the texts and a number named twice, each said once.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3);
    // Freeing sets every slot back to null.
    QemFreeNumberedTexts(texts, 5);
    for (char *s : texts)
        EXPECT_EQ(s, nullptr);
    unlink(msg.c_str());
}

TEST_F(Routines, InputEntriesShowIdTypeAndRate) {
    struct Case {
        const char *id;
        int type;
        double rate;
        const char *want;
    };
    const Case cases[] = {
        {"PRESS_1", 32, 1000, "PRESS_1  [Flt32] 1000"},   {"CNT", 0x120, 0.5, "CNT  [Uns32] 0.5"},
        {"FAST", 0x310, 2e6, "FAST  [Int16] 2e+06"},      {"IDLE", 32, 0, "IDLE  [Flt32] ?"},
        {"ODD", 999, 100, "ODD  [???] 100"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QemInputEntryText(c.id, c.type, c.rate).str(), c.want);
}

// A range whose ends the given labels write alike is widened about its middle until they
// differ; a range that reads already, and one that is no range, stay. The scopes' own
// labels and others: the widening goes by the labels it is given.
TEST(ReadableScopeRange, AFlatRangeIsWidenedUntilItsEndsReadApart) {
    // Narrows to float before labelling. 3.0 ± 1e-7 then gives one value and one label, so the
    // range counts as flat.
    const auto axis = [](int decimals) {
        return [decimals](double v) { return ScopeAxisLabel(static_cast<float>(v), decimals); };
    };
    // Labels with a fixed printf format. This shows that the widening follows the labels it is
    // given, not the decimals.
    const auto fixed = [](const char *format) { return [format](double v) { return FormatString(format, v); }; };
    struct Case {
        const char *what;
        double lo, hi;
        int decimals;
        std::function<std::string(double)> label;
        bool widened;
    };
    // For example, 123456.0..123456.4 reads "123456" at both ends in whole units and is widened,
    // but reads apart under %.1f and stays. 2.0..2.4 under %.0f is widened although decimals is 4.
    const Case cases[] = {
        {"a flat block on -10..10", 3.0 - 1e-7, 3.0 + 1e-7, 4, axis(4), true},
        {"a full scale of no height", 0, 0, -1, axis(-1), true},
        {"flat at 5", 5, 5, 4, axis(4), true},
        {"flat below zero", -2.5, -2.5, 5, axis(5), true},
        {"flat and large", 1e9, 1e9, -1, axis(-1), true},
        {"flat about zero", -1e-20, 1e-20, -1, axis(-1), true},
        {"apart, but not in whole units", 123456.0, 123456.4, 0, axis(0), true},
        {"apart in tenths", 123456.0, 123456.4, 0, fixed("%.1f"), false},
        {"apart at four decimals, not in whole units", 2.0, 2.4, 4, fixed("%.0f"), true},
        {"a full scale", -10, 10, 4, axis(4), false},
        {"a narrow full scale", 2.0, 2.001, 4, axis(4), false},
        {"upside down: no range to widen", 5, 4, 4, axis(4), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << c.lo << ".." << c.hi << " at " << c.decimals);
        double lo = c.lo, hi = c.hi;
        ReadableScopeRange(&lo, &hi, c.decimals, c.label);
        if (!c.widened) {
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
            continue;
        }
        // A widened range has ends that read apart, contains the original and keeps its middle.
        // The tolerance is 1e-6 scaled by the low end, but never below 1e-6.
        EXPECT_NE(c.label(hi), c.label(lo));
        EXPECT_LE(lo, c.lo);
        EXPECT_GE(hi, c.hi);
        EXPECT_NEAR((lo + hi) / 2, (c.lo + c.hi) / 2, 1e-6 * std::max(1.0, std::fabs(c.lo)));
    }
    // A NaN range is not a range and is left as NaN.
    double lo = NAN, hi = NAN;
    ReadableScopeRange(&lo, &hi, 4, axis(4));
    EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));
}

TEST_F(Routines, GalleryRendersADialogInItsFirstStateAndCancelsIt) {
    AfxRegisterTemplates(kFieldTemplate, 1);
    INT_PTR result = 0;
    // The gallery runs the callback, captures the dialog it opens to an image file and cancels it,
    // so DoModal returns IDCANCEL.
    const std::string path = QemGalleryRender(drv, IDD_FIELDS, "routines_fields", [&] {
        CDialog dlg(IDD_FIELDS, &mainWnd);
        result = dlg.DoModal();
    });
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(result, IDCANCEL);
    const QImage img(QString::fromStdString(path));
    EXPECT_GT(img.width(), 20);
    EXPECT_GT(img.height(), 20);

    // A dialog that never opens is a failure of the gallery.
    EXPECT_EQ(QemGalleryRender(drv, IDD_FIELDS, "routines_none", [] {}), "");
    EXPECT_EQ(drv.failures.size(), 1u);
    // Clears the expected failure so that it is not left recorded.
    drv.failures.clear();
}

} // namespace

namespace {

// Installed, the dialogs make the utility library's ini writes real; the fixture turns
// them off again, as a headless host has them.
TEST_F(Routines, AWindowedProgramWritesItsSettings) {
    const std::string ini = ::testing::TempDir() + "routines_written.ini";
    // Removes any file left from an earlier run, so the file holds only this write.
    unlink(ini.c_str());
    EXPECT_TRUE(WritePrivateProfileString("Defaults", "NetworkAddr", "192.168.100.100", ini.c_str()));
    std::ifstream in(ini);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The write creates the section header followed by the key line.
    EXPECT_EQ(written, "[Defaults]\nNetworkAddr=192.168.100.100\n");
    unlink(ini.c_str());
}

} // namespace
