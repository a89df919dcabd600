// The characterization view: each kind's text from a block of known values (header,
// sections, nominals added, millivolts, the lock state), the low level card's lock
// state as the device reports it, and Save writing the whole block in one replace.
#include <sys/stat.h>

#include <functional>

#include "hrdui_fixture.h"
#include "qemchartext.h"

namespace {

using hrduitest::HardDlgTest;
using qemhost::Host;
using vesk::testing::BoardStack;
using vesk::testing::StackBoard;

constexpr UINT kView = 723;
constexpr int IDC_TEXT = 28101, IDC_SAVE = 28006;

// Overwrites exactly t.size() bytes at the given offset, so the block keeps its length as long as
// the text fits inside it; a text that runs past the end would grow the string instead.
void putText(std::string &b, size_t at, const std::string &t) { b.replace(at, t.size(), t); }
// Stores the float's bit pattern one byte at a time, low byte first, so the block is little-endian
// whatever the host's byte order. For example, 1.5f (bits 0x3FC00000) becomes the bytes 00 00 C0
// 3F.
void putF32(std::string &b, size_t at, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
// Every float field of a channel region holds its own place: field f of channel c is
// c + f / 100 (so a line tells which field and channel it came from).
void fillChannels(std::string &b, size_t first, size_t stride, int channels, int fields) {
    // The channel stride and the field step of 4 bytes place the values. For the high level block
    // (first 32, stride 16, 4 fields), channel 15 field 3 holds 15.03 at 32 + 240 + 12 = 284, and
    // its last byte is 287, just before the text at 288.
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < fields; ++f)
            putF32(b, first + stride * static_cast<size_t>(c) + 4 * static_cast<size_t>(f),
                   static_cast<float>(c) + static_cast<float>(f) / 100.0f);
}
// Text fields filled to their last byte: the view must end them itself.
std::string fullField(const char *t, size_t size) {
    // A text longer than the size is cut by the resize below; a shorter one is padded with 'Z', so
    // "v2.1" at size 8 becomes "v2.1ZZZZ" and the view is expected to show only "v2.1ZZZ".
    std::string f(t);
    f.resize(size, 'Z');
    return f;
}
// Restarts the search one byte past each match, so overlapping matches would each be counted; the
// separators counted here cannot overlap themselves.
size_t count(const std::string &t, const std::string &part) {
    size_t n = 0;
    for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1))
        ++n;
    return n;
}

// A fixture that opens the dialog entries by name and reads back what the view displayed.
class CharData : public HardDlgTest {
public:
    // Runs an entry and gives the view's caption and text.
    std::pair<std::string, std::string> view(const std::function<void()> &open,
                                             const std::function<void(CDialog &)> &more = nullptr) {
        // Stays as two empty strings if the view dialog never opens during open().
        std::pair<std::string, std::string> out;
        // The handler must be registered before open() runs, because the dialog is handled while
        // open() is still inside its call; it writes into out by reference.
        drv.onDialog(kView, [&](CDialog &d) {
            CString c;
            d.GetWindowText(c);
            out.first = c.str();
            d.GetDlgItemText(IDC_TEXT, c);
            out.second = c.str();
            // Runs before the OK click, so a caller's extra steps (such as clicking Save) happen
            // while the view is still open.
            if (more)
                more(d);
            // Closing with OK is what lets open() return.
            drv.click(d, IDOK);
        });
        open();
        return out;
    }
    // Looks up the host's exported entry by its name and returns it as the given function pointer
    // type.
    template <class F> static F entry(const char *name) { return Host::function<F>(name); }
};

using Lock = int (*)(CWnd *, void *, int16_t);
using Plain = int (*)(CWnd *, void *);
using Flag = int (*)(CWnd *, void *, int);

// A 356-byte high level block: serial at 0, version at 16, two floats at 24 and 28, 16 channels of
// 16 bytes from 32, four 16-byte texts from 288 to 351, and the checksum from 352.
std::string hiLevBlock() {
    std::string b(356, '\0');
    putText(b, 0, fullField("QX.02-0001", 16));
    putText(b, 16, fullField("v2.1", 8));
    // These two floats are shown as "volt_20 = 1.5" and "volt_plus10 = -0.25" in the header part
    // of the text.
    putF32(b, 24, 1.5f);
    putF32(b, 28, -0.25f);
    fillChannels(b, 32, 16, 16, 4);
    putText(b, 288, fullField("MTR-77", 16));
    putText(b, 304, fullField("NIST-5", 16));
    putText(b, 320, fullField("2026-01-02", 16));
    putText(b, 336, fullField("2026-02-03", 16));
    // Read little-endian, the four bytes from 352 hold cd ab 00 00, which the view prints as
    // "Checksum = 0x0000abcd".
    b[352] = '\xcd';
    b[353] = '\xab';
    return b;
}

TEST_F(CharData, EachKindsTextFromItsBlock) {
    // Each part must be found after the end of the previous one, an absent string must not occur
    // anywhere, sections counts "\r\n[" and lines counts "\r\nch".
    struct Case {
        const char *name;
        std::string block;
        std::function<void(void *)> open;
        const char *title;
        std::vector<std::string> parts; // in this order
        std::vector<std::string> absent;
        size_t sections, lines;
    };
    // Eight channels of 53 floats with stride 212 (53 * 4) from 24 end at 24 + 8 * 212 = 1720.
    std::string lo(1788, '\0');
    putText(lo, 0, fullField("1234-5678", 16));
    fillChannels(lo, 24, 212, 8, 53);
    // The stride of 64 bytes leaves room for 16 floats per channel, but only 13 fields are filled
    // here, ending at 32 + 16 * 64 = 1056.
    std::string hls(1248, '\0');
    putText(hls, 0, fullField("QX.09-0001", 16));
    fillChannels(hls, 32, 64, 16, 13);
    // Sixteen channels of 22 floats with stride 88 from 56 end at exactly 1464, the block's
    // length.
    std::string brg(1464, '\0');
    putText(brg, 0, fullField("QX.13-0001", 16));
    fillChannels(brg, 56, 88, 16, 22);
    // The expected numbers follow from fillChannels plus each section's nominal. Field 11, channel
    // 0 of the low level block gives "[gf2 bit 01] ch01 = 0.11". Smart-module field 0 adds 1,
    // giving ch01 = 1 and ch02 = 2. Field 12 is millivolts: 0.12 * 1000 = +120. The bridge's field
    // 5 gives 0.05 + 1000 = 1000.05. Lock 2 reads "Locked", while the low level entry given lock 0
    // shows "?".
    const Case cases[] = {
        {"high level", hiLevBlock(), [](void *b) { entry<Lock>("RunDlgHiLevCharData")(nullptr, b, 2); },
         "High Level Card Characterization Data",
         {"Format Version = v2.1ZZZ\r\nCharacterization Date = 2026-02-03ZZZZZ\r\nSerial Number = QX.02-0001ZZZZZ\r\n"
          "Checksum = 0x0000abcd\r\n\r\nvolt_20 = 1.5\r\nvolt_plus10 = -0.25\r\n\r\n[iu_v]\r\nch01 = 0\r\n",
          "\r\n[iu_z]\r\nch01 = 0.01\r\n", "ch16 = 15.01\r\n", "\r\n[iu_z_d]\r\n", "ch16 = 15.03\r\n",
          "\r\nNIST Meter Serial Number = MTR-77ZZZZZZZZZ\r\nNIST Meter NIST Number = NIST-5ZZZZZZZZZ\r\n"
          "NIST Meter NIST Date = 2026-01-02ZZZZZ\r\n\r\nEEPROM Lock State = Locked\r\n"},
         {},
         4,
         64},
        {"low level", lo, [](void *b) { entry<Lock>("RunDlgLoLevCharData")(nullptr, b, 0); },
         "Low Level Card Characterization Data",
         {"Serial Number = 1234-5678ZZZZZZ\r\n", "\r\n[volt_20]\r\nch01 = 0\r\n", "\r\n[gf2 bit 01]\r\nch01 = 0.11\r\n",
          "\r\n[os bit 12]\r\n", "\r\n[resist 4wire (nominal 10000 Ohm)]\r\nch01 = 0.35\r\n",
          "\r\n[resist 6wire (nominal 1200000 Ohm)]\r\n", "\r\n[gain_inv_in]\r\nch01 = 0.52\r\n", "ch08 = 7.52\r\n",
          "EEPROM Lock State = ?\r\n"},
         {},
         53,
         53 * 8},
        {"smart-module high level", hls, [](void *b) { entry<Plain>("RunDlgHlssCharData")(nullptr, b); },
         "High Level SS Card Characterization Data",
         {"Serial Number = QX.09-0001ZZZZZ\r\n\r\n[unity gain_factor 1.0]\r\nch01 = 1\r\nch02 = 2\r\n",
          "\r\n[gain_factor_atten1 0.125]\r\nch01 = 0.135\r\n", "\r\n[analog_out_dac_slope 1.0]\r\nch01 = 0.09\r\n",
          "\r\n[input_offset 0.0 (millivolts)]\r\nch01 = +120\r\n"},
         {"Len = ", "EEPROM"},
         13,
         13 * 16},
        {"smart-module high level lite", hls, [](void *b) { entry<Plain>("RunDlgHlssLiteCharData")(nullptr, b); },
         "High Level SS Card Characterization Data",
         {"\r\n[gain_factor_gain1 5.0]\r\nch01 = 5.07\r\n", "\r\n[gain_factor_gain1 32.0]\r\n",
          "\r\n[input_offset 0.0 (millivolts)]\r\n"},
         {"ch05 = ", "analog_out"},
         16,
         16 * 4},
        {"bridge from the card", brg, [](void *b) { entry<Flag>("RunDlgBridgeCharData")(nullptr, b, 0); },
         "Bridge Card Characterization Data",
         {"\r\n[excitation 5.0]\r\nch01 = 0\r\n", "\r\n[gain_factor_gain1 1000.0]\r\nch01 = 1000.05\r\n",
          "\r\n[gain_factor_offset_dac 1.0]\r\nch01 = 1.16\r\n",
          "ch16 = 16.16\r\n\r\n[shunt resistor 50000]\r\nch01 = 0.18\r\n",
          "\r\n[shunt resistor 500000]\r\n", "ch16 = 15.21\r\n"},
         {"analog_out"},
         21,
         21 * 16},
        {"bridge with analog outputs", brg, [](void *b) { entry<Flag>("RunDlgBridgeCharData")(nullptr, b, 1); },
         "Bridge Card Characterization Data", {"\r\n[analog_out_dac_slope 1.0]\r\nch01 = 0.17\r\n"}, {}, 22, 22 * 16},
        {"bridge lite", brg, [](void *b) { entry<Plain>("RunDlgBridgeLiteCharData")(nullptr, b); },
         "Bridge Card Characterization Data", {"\r\n[shunt resistor 500000]\r\nch01 = 0.21\r\nch02 = 1.21\r\n"},
         {"ch05 = ", "analog_out"}, 21, 21 * 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A copy, so the entry may write into the block without changing the case's block.
        std::string block = k.block;
        // Calls the entry with the copy's bytes; view() returns the dialog's caption and the edit
        // control's text.
        const auto [title, text] = view([&] { k.open(block.data()); });
        EXPECT_EQ(title, k.title);
        // Search position for the ordered parts; a part that is missing leaves it where it was, so
        // the later parts are still checked.
        size_t at = 0;
        for (const std::string &p : k.parts) {
            const size_t found = text.find(p, at);
            // On failure, prints the missing part and the first 600 characters of the text.
            EXPECT_NE(found, std::string::npos) << p << "\n---\n" << text.substr(0, 600);
            if (found != std::string::npos)
                at = found + p.size();
        }
        for (const std::string &p : k.absent)
            EXPECT_EQ(text.find(p), std::string::npos) << p;
        // Each section starts with "\r\n[", so this count equals the number of sections shown.
        EXPECT_EQ(count(text, "\r\n["), k.sections);
        // Each channel line follows a line end, so this equals channels times the sections shown.
        EXPECT_EQ(count(text, "\r\nch"), k.lines);
        // Every "\n" must be part of "\r\n"; a bare LF would make the first count larger.
        EXPECT_EQ(count(text, "\n"), count(text, "\r\n")) << "a line end without CR";
    }
}

// The serial here has no 'Z' padding, so its field ends at the first NUL.
TEST_F(CharData, LiteSmartModuleTextEndsWithItsLength) {
    std::string block(1248, '\0');
    putText(block, 0, "VL.09-0001");
    const auto [title, text] = view([&] { entry<Plain>("RunDlgHlssLiteCharData")(nullptr, block.data()); });
    // Searches from the end, so a "Len = " earlier in the text cannot be picked up.
    const size_t len = text.rfind("Len = ");
    ASSERT_NE(len, std::string::npos);
    // The number on the last line is the length of all the text before it, which is exactly the
    // offset where "Len = " begins.
    EXPECT_EQ(text.substr(len), "Len = " + std::to_string(len) + "\r\n");
}

// The low level card's lock bytes as the device reports them.
TEST_F(CharData, LowLevelCardShowsTheLockStateTheDeviceReports) {
    // present says whether the device reports lock bytes at all; first and second are the two
    // bytes it reports.
    struct Case {
        bool present;
        uint8_t first, second;
        const char *state;
    } const cases[] = {
        {false, 0, 0, "?"},
        {true, 5, 0, "Not Locked"},
        {true, 0, 8, "Locked"},
        {true, 1, 8, "Locked Incorrectly"},
        {true, 0, 3, "Locked Incorrectly"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.state);
        // Builds a fresh low level board each time, so no lock bytes carry over from the previous
        // case.
        StackBoard b = BoardStack::lowLevel("LLB1");
        // A 1788-byte block, the low level length used elsewhere in this file; only the serial is
        // set.
        b.charData = std::string(1788, '\0');
        b.charData.replace(0, 10, "QX.04-0001");
        b.locks = k.present;
        b.lock[0] = k.first;
        b.lock[1] = k.second;
        // Clearing first leaves this board as the only one in the stack.
        stack.clear();
        stack.add(b);
        _genhard *h = item("MS_LOLEV", b);
        std::string text;
        // Inside dialog 722, clicking the view button opens the nested view, which view() reads
        // and closes; then 722 is closed with OK. text is only filled through this handler.
        drv.onDialog(722, [&](CDialog &d) {
            text = view([&] { drv.click(d, IDC_HRD_VIEWCHAR); }).second;
            drv.click(d, IDOK);
        });
        // config opens dialog 722, so the handler above must already be registered; the call is
        // also checked to return 1.
        EXPECT_EQ(config("MS_LOLEV")(h), 1);
        // Matching the whole line, with its line ends, keeps "Locked" from matching inside "Not
        // Locked" or "Locked Incorrectly".
        EXPECT_NE(text.find(std::string("\r\nEEPROM Lock State = ") + k.state + "\r\n"), std::string::npos)
            << text.substr(text.size() > 200 ? text.size() - 200 : 0);
        // The rest of the 16-byte serial field is NUL, so the serial is shown without padding.
        EXPECT_NE(text.find("Serial Number = QX.04-0001\r\n"), std::string::npos);
    }
}

// Save writes the whole block with the view's terminators; a read-only target keeps its
// old content.
TEST_F(CharData, SaveWritesTheBlockOrKeepsTheOldFile) {
    // mkdtemp replaces the XXXXXX in place, so dir then holds the path of the new directory.
    char dir[] = "/tmp/chardataXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Case {
        const char *name;
        bool readOnly;
    } const cases[] = {{"new file", false}, {"read-only file", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Clears the queued message boxes and the host records, so each case checks only what it
        // produced.
        drv.boxes.clear();
        host.clearRecords();
        const std::string path = std::string(dir) + "/board.chr";
        if (k.readOnly) {
            // The read-only case starts with a file that holds "old" and mode 0444.
            std::ofstream(path) << "old";
            chmod(path.c_str(), 0444);
        }
        std::string block = hiLevBlock();
        // Opens the high level view with lock 1; the second function queues the answers and clicks
        // Save before OK closes the view.
        view([&] { entry<Lock>("RunDlgHiLevCharData")(nullptr, block.data(), 1); },
             [&](CDialog &d) {
                 // Queued before the Save click, so the file dialog returns this path.
                 drv.chooseFile(path);
                 if (k.readOnly) {
                     // Answers are queued in the order the boxes appear: first the replace
                     // question, then the read-only notice.
                     drv.answerBox(IDYES); // replace the file that is there
                     drv.answerBox(IDOK);  // that it is read-only
                 }
                 drv.click(d, IDC_SAVE);
             });
        // Read in binary mode, so the NUL bytes and the exact size survive.
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string saved = ss.str();
        // Checks that a save dialog was requested before reading its title, default extension and
        // filter.
        ASSERT_FALSE(drv.fileCalls.empty());
        EXPECT_EQ(drv.fileCalls.back().title, "Save Binary Char Data As");
        EXPECT_EQ(drv.fileCalls.back().defExt, "chr");
        EXPECT_EQ(drv.fileCalls.back().filter, "Binary char data (*.chr)"); // its first part, up to a NUL
        // The read-only file must keep "old", and the second of the two boxes must name the path.
        if (k.readOnly) {
            EXPECT_EQ(saved, "old");
            const auto texts = boxTexts();
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_NE(texts[1].find("File <" + path + "> is read only!"), std::string::npos) << texts[1];
            // Restores write permission and removes the file before continue, so rmdir later finds
            // the directory empty.
            chmod(path.c_str(), 0644);
            unlink(path.c_str());
            continue;
        }
        // The saved file is the whole 356-byte block, nothing more and nothing less.
        ASSERT_EQ(saved.size(), 356u);
        // These are the last bytes of the serial, version, meter, NIST number, NIST date and
        // characterization date fields, each of which was filled to its end in the test.
        for (size_t at : {15, 23, 303, 319, 335, 351})
            EXPECT_EQ(saved[at], '\0') << at;
        // The file must equal the original block with only those six bytes set to NUL; every other
        // byte, the floats and checksum included, is unchanged.
        std::string expected = hiLevBlock();
        for (size_t at : {15, 23, 303, 319, 335, 351})
            expected[at] = '\0';
        EXPECT_EQ(saved, expected);
        EXPECT_TRUE(boxTexts().empty());
        unlink(path.c_str());
    }
    rmdir(dir);
}

// Each kind's whole text, expected as the record layouts and the text of the view's
// description give it: every field of a block holds a value of its own, chosen here (the
// float of channel c and field f is 100 (c + 1) + f / 2, so that a line tells which field
// and channel it came from), and the expected text is composed from the sections listed
// below, in order, each with its nominal where it names one.
struct CharSection {
    // Written between "\r\n[" and "]\r\n".
    std::string head;   // the section's title line
    double nominal = 0; // added to the stored value
    // When set, the line shows the value times 1000 with an explicit sign, and the nominal is not
    // used.
    bool millivolts = false;
};
// For example, channel 0 field 0 is 100 and channel 7 field 52 is 826; every value is a multiple
// of 0.5, so each one is exact as a float.
float charValue(int c, int f) { return 100.0f * static_cast<float>(c + 1) + 0.5f * static_cast<float>(f); }
// A block's channel fields filled with their values, and the text of its sections.
std::string charSections(std::string &block, size_t first, size_t stride, int channels,
                         const std::vector<CharSection> &sections) {
    // Section index f is also the field index, so the sections must be listed in layout order; the
    // block is written here as a side effect, which keeps the block and the expected text in step.
    std::string text;
    for (size_t f = 0; f < sections.size(); ++f) {
        text += "\r\n[" + sections[f].head + "]\r\n";
        for (int c = 0; c < channels; ++c) {
            const float v = charValue(c, static_cast<int>(f));
            // Places field f of channel c at first + stride * c + 4 * f, the same placement
            // fillChannels uses.
            putF32(block, first + stride * static_cast<size_t>(c) + 4 * f, v);
            // %g keeps six significant digits, so, for example, channel 1 field 2 with nominal 0.2
            // prints "ch02 = 201.2" and in millivolts channel 0 field 0 prints "ch01 = +100000".
            char line[64];
            if (sections[f].millivolts)
                snprintf(line, sizeof line, "ch%02d = %+g\r\n", c + 1, static_cast<double>(v) * 1000.0);
            else
                snprintf(line, sizeof line, "ch%02d = %g\r\n", c + 1, static_cast<double>(v) + sections[f].nominal);
            text += line;
        }
    }
    return text;
}

TEST_F(CharData, EachKindsTextAsItsLayoutGivesIt) {
    // The header texts fill their fields to the last byte, which the view ends itself.
    const std::string serial = "QX.02-0001ABCDEF", version = "v2.1rc9x", meter = "MTR-770000000001",
                      nist = "NIST-5000000002Q", nistDate = "2026-01-02 09:15X", charDate = "2026-02-03 10:20Y";
    // Indexed by the lock value 0 to 4; 0 and 4 both read "?".
    const char *const lockTexts[] = {"?", "Not Locked", "Locked", "Locked Incorrectly", "?"};
    // Only 15 characters of each 16-byte field are expected, because the view ends the field at
    // its last byte.
    const std::string nistLines = "\r\nNIST Meter Serial Number = " + meter.substr(0, 15) +
                                  "\r\nNIST Meter NIST Number = " + nist.substr(0, 15) +
                                  "\r\nNIST Meter NIST Date = " + nistDate.substr(0, 15) + "\r\n";

    // High level board: 16 channels of iu_v, iu_z, iu_v_d, iu_z_d from 32.
    std::string hi(356, '\0');
    putText(hi, 0, serial);
    putText(hi, 16, version.substr(0, 8));
    putF32(hi, 24, 0.75f);
    putF32(hi, 28, -0.375f);
    putText(hi, 288, meter);
    putText(hi, 304, nist);
    // The date text is 17 characters long, so only its first 16 fit in the field, and 15 of those
    // are shown.
    putText(hi, 320, nistDate.substr(0, 16));
    putText(hi, 336, charDate.substr(0, 16));
    // The bytes are 0x12, 0x34, 0x56 and 0x78, and read little-endian they give 0x78563412.
    for (int i = 0; i < 4; ++i)
        hi[352 + static_cast<size_t>(i)] = static_cast<char>(0x12 + 0x22 * i); // 0x78563412
    // The header shows the version, the characterization date, the serial and the checksum in that
    // order, each text field cut to one byte less than its size.
    const std::string hiHead = "Format Version = " + version.substr(0, 7) + "\r\nCharacterization Date = " +
                               charDate.substr(0, 15) + "\r\nSerial Number = " + serial.substr(0, 15) +
                               "\r\nChecksum = 0x78563412\r\n";
    // The floats at 24 and 28 are printed with %g-style text, as 0.75 and -0.375.
    const std::string hiText = hiHead + "\r\nvolt_20 = 0.75\r\nvolt_plus10 = -0.375\r\n" +
                               charSections(hi, 32, 16, 16, {{"iu_v"}, {"iu_z"}, {"iu_v_d"}, {"iu_z_d"}}) + nistLines;

    // Low level board: 8 channels of 53 floats from 24.
    std::string lo(1788, '\0');
    putText(lo, 0, serial);
    putText(lo, 16, version.substr(0, 8));
    // The low level block keeps its NIST texts and checksum after the channel region, from 1720 to
    // 1787.
    putText(lo, 1720, meter);
    putText(lo, 1736, nist);
    putText(lo, 1752, nistDate.substr(0, 16));
    putText(lo, 1768, charDate.substr(0, 16));
    for (int i = 0; i < 4; ++i)
        lo[1784 + static_cast<size_t>(i)] = static_cast<char>(0x12 + 0x22 * i);
    std::vector<CharSection> loSections = {{"volt_20"},   {"volt_plus10"}, {"volt_10"},  {"volt_plus5"},
                                           {"volt_5"},    {"volt_plus2p5"}, {"iu_v"},    {"gain1_1"},
                                           {"gain1_10"},  {"gain1_100"},   {"gain1_1000"}};
    // The two kinds of 12 bit sections, with the bit number written as two digits, from "gf2 bit
    // 01" to "os bit 12".
    for (const char *kind : {"gf2", "os"})
        for (int bit = 1; bit <= 12; ++bit)
            loSections.push_back({std::string(kind) + " bit " + (bit < 10 ? "0" : "") + std::to_string(bit)});
    for (const char *wires : {"4wire", "6wire"})
        for (const char *ohms : {"10000", "20000", "40000", "80000", "160000", "320000", "640000", "1200000"})
            loSections.push_back({std::string("resist ") + wires + " (nominal " + ohms + " Ohm)"});
    loSections.push_back({"gain_inv_out"});
    loSections.push_back({"gain_inv_in"});
    // 11 fixed sections, 24 bit sections, 16 resistance sections and 2 inverse gain sections make
    // 53, one for each float of a channel.
    ASSERT_EQ(loSections.size(), 53u);
    // The same header as the high level text is expected, because the serial, version, dates and
    // checksum bytes hold the same values; there are no volt lines here.
    const std::string loText = hiHead + charSections(lo, 24, 212, 8, loSections) + nistLines;

    // Smart-module high level board: 16 channels (4 on the lite board) of 64 bytes from 32.
    const std::vector<CharSection> hlsSections = {
        {"unity gain_factor 1.0", 1.0},       {"gain_factor_atten1 0.125", 0.125}, {"gain_factor_atten2 0.200", 0.2},
        {"gain_factor_atten2 0.400", 0.4},    {"gain_factor_atten2 0.800", 0.8},   {"gain_factor_gain1 2.0", 2.0},
        {"gain_factor_gain1 4.0", 4.0},       {"gain_factor_gain2 8.0", 8.0},      {"gain_factor_offset_dac 1.0", 1.0},
        {"analog_out_dac_slope 1.0"},         {"excitation_dac_slope - 0.01"},     {"excitation_dac_offset 30.0"},
        {"input_offset 0.0 (millivolts)", 0, true}};
    const std::vector<CharSection> hlsLiteSections = {
        {"unity gain_factor 1.0", 1.0},    {"gain_factor_atten1 0.125", 0.125}, {"gain_factor_atten2 0.200", 0.2},
        {"gain_factor_atten2 0.400", 0.4}, {"gain_factor_atten2 0.800", 0.8},   {"gain_factor_gain1 2.0", 2.0},
        {"gain_factor_gain1 4.0", 4.0},    {"gain_factor_gain1 5.0", 5.0},      {"gain_factor_gain1 8.0", 8.0},
        {"gain_factor_gain1 10.0", 10.0},  {"gain_factor_gain1 16.0", 16.0},    {"gain_factor_gain1 32.0", 32.0},
        {"gain_factor_offset_dac 1.0", 1.0}, {"excitation_dac_slope - 0.01"},   {"excitation_dac_offset 30.0"},
        {"input_offset 0.0 (millivolts)", 0, true}};
    const std::string serialLine = "Serial Number = " + serial.substr(0, 15) + "\r\n";
    // The lite block has the same length as the full one; only its first 4 channels are filled.
    std::string hls(1248, '\0'), hlsLite(1248, '\0');
    putText(hls, 0, serial);
    putText(hlsLite, 0, serial);
    // No NIST lines and no lock line are expected for the smart-module kinds.
    const std::string hlsText = serialLine + charSections(hls, 32, 64, 16, hlsSections);
    std::string hlsLiteText = serialLine + charSections(hlsLite, 32, 64, 4, hlsLiteSections);
    // Len is the length of everything before it, the serial line included, matching the earlier
    // test.
    hlsLiteText += "Len = " + std::to_string(hlsLiteText.size()) + "\r\n";

    // Bridge board: 16 channels (4 on the lite board) of 22 floats from 56; the analog
    // output slope only on the full board with analog outputs.
    std::vector<CharSection> brgSections = {
        {"excitation 5.0"},                {"excitation 10.0"},                 {"unity gain_factor 1.0", 1.0},
        {"gain_factor_gain1 10.0", 10.0},  {"gain_factor_gain1 100.0", 100.0},  {"gain_factor_gain1 1000.0", 1000.0},
        {"gain_factor_atten 0.200", 0.2},  {"gain_factor_atten 0.400", 0.4},    {"gain_factor_atten 0.800", 0.8},
        {"gain_factor_gain2 2.0", 2.0},    {"gain_factor_gain2 4.0", 4.0},      {"gain_factor_gain2 5.0", 5.0},
        {"gain_factor_gain2 8.0", 8.0},    {"gain_factor_gain2 10.0", 10.0},    {"gain_factor_gain2 16.0", 16.0},
        {"gain_factor_gain2 32.0", 32.0},  {"gain_factor_offset_dac 1.0", 1.0}, {"analog_out_dac_slope 1.0"},
        {"shunt resistor 50000"},          {"shunt resistor 100000"},           {"shunt resistor 200000"},
        {"shunt resistor 500000"}};
    // Three bridge blocks, so each case has its own block written by its own charSections call.
    std::string brg(1464, '\0'), brgCard(1464, '\0'), brgLite(1464, '\0');
    for (std::string *b : {&brg, &brgCard, &brgLite})
        putText(*b, 0, serial);
    const std::string brgText = serialLine + charSections(brg, 56, 88, 16, brgSections);
    // Without the analog output slope, its field is there and not shown.
    std::string brgCardText = serialLine, brgLiteText = serialLine;
    {
        // The fields are still filled, so the sections after the analog output slope keep their
        // field numbers; the shunt 50000 section is field 18, giving 100 * (c + 1) + 9.
        std::string shown = charSections(brgCard, 56, 88, 16, brgSections);
        std::string liteShown = charSections(brgLite, 56, 88, 4, brgSections);
        for (std::string *t : {&shown, &liteShown}) {
            // Cuts from the section's leading line end up to the next section's, which removes the
            // title and all of its channel lines.
            const size_t at = t->find("\r\n[analog_out_dac_slope 1.0]");
            const size_t next = t->find("\r\n[", at + 2);
            t->erase(at, next - at);
        }
        brgCardText += shown;
        brgLiteText += liteShown;
    }

    // kind is the code passed to the text function, lite selects the lite layout, and
    // analogOutputs is the flag that shows the analog output slope on the full bridge.
    struct Case {
        const char *name;
        int kind, lite;
        std::string *block;
        int16_t lock;
        int analogOutputs;
        std::string expected;
    } cases[] = {
        {"high level", 2, 0, &hi, 2, 0, hiText + "\r\nEEPROM Lock State = " + lockTexts[2] + "\r\n"},
        {"low level", 3, 0, &lo, 3, 0, loText + "\r\nEEPROM Lock State = " + lockTexts[3] + "\r\n"},
        {"smart-module high level", 9, 0, &hls, 1, 0, hlsText},
        {"smart-module high level lite", 9, 1, &hlsLite, 1, 0, hlsLiteText},
        {"bridge with analog outputs", 13, 0, &brg, 1, 1, brgText},
        {"bridge from the card", 13, 0, &brgCard, 1, 0, brgCardText},
        {"bridge lite", 13, 1, &brgLite, 1, 0, brgLiteText},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The text is built straight from the bytes, without a dialog, and must match the composed
        // text exactly.
        EXPECT_EQ(HrdCharDataText(k.kind, k.lite, reinterpret_cast<uint8_t *>(k.block->data()), k.lock, k.analogOutputs),
                  k.expected);
    }
    // The lock states of the two kinds that show one, "?" for any other.
    for (int16_t lock : {0, 1, 4}) {
        SCOPED_TRACE(lock);
        // A fresh copy of the block for each call.
        std::string block = hi;
        const std::string text = HrdCharDataText(2, 0, reinterpret_cast<uint8_t *>(block.data()), lock, 0);
        EXPECT_EQ(text, hiText + "\r\nEEPROM Lock State = " + lockTexts[lock] + "\r\n");
    }
}

TEST(CharFileName, FourLettersOrDigitsAfterTheFirstDash) {
    struct Case {
        int kind;
        const char *serial;
        const char *name;
    } const cases[] = {
        {3, "1234-5678", "xllb5678"},   {9, "QX.09-AB12", "xhlsAB12"}, {9, "QX09AB12", "xhls????"},
        {9, "QX.09-AB123", "xhls????"}, {9, "QX.09-AB1", "xhls????"},  {9, "QX.09-A/12", "xhls????"},
        {13, "QX.13-..12", "xbrg????"}, {2, "A-B-CD", "xhlb????"},     {2, "QX.02-0001", "xhlb0001"},
    };
    for (const Case &k : cases) {
        // The block is zero-filled to the kind's length, so the serial ends at the first NUL after
        // it.
        std::string block(HrdCharBlockLength(k.kind), '\0');
        block.replace(0, strlen(k.serial), k.serial);
        EXPECT_EQ(HrdCharFileName(k.kind, reinterpret_cast<const uint8_t *>(block.data())), k.name) << k.serial;
    }
}

// Save offers each kind's prefix and the serial number's four characters after its first
// '-' as the file name, "????" in their place when they are not four letters or digits
// (the device's bytes never make a path of their own).
TEST_F(CharData, SaveOffersTheNameFromTheSerialNumber) {
    struct Case {
        const char *entry;
        int kind;
        const char *serial;
        const char *offered;
    } const cases[] = {
        {"RunDlgHiLevCharData", 2, "QX.02-0001", "xhlb0001"},
        {"RunDlgLoLevCharData", 3, "1234-5678", "xllb5678"},
        {"RunDlgHlssCharData", 9, "QX09AB12", "xhls????"},
        {"RunDlgHlssLiteCharData", 9, "QX.09-../1", "xhls????"},
        {"RunDlgBridgeCharData", 13, "QX.13-AB12", "xbrgAB12"},
        {"RunDlgBridgeLiteCharData", 13, "QX.13-AB123", "xbrg????"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.entry);
        drv.fileCalls.clear();
        // Sized by the kind, so each entry reads a block of its own length.
        std::string block(HrdCharBlockLength(k.kind), '\0');
        putText(block, 0, k.serial);
        view(
            [&] {
                void *b = block.data();
                // The high and low level entries take a lock value, the full bridge entry takes
                // the analog output flag, and the others take only the block.
                if (k.kind == 2 || k.kind == 3)
                    entry<Lock>(k.entry)(nullptr, b, 1);
                else if (strcmp(k.entry, "RunDlgBridgeCharData") == 0)
                    entry<Flag>(k.entry)(nullptr, b, 1);
                else
                    entry<Plain>(k.entry)(nullptr, b);
            },
            [&](CDialog &d) {
                // Cancelling is queued before the click, so no file is written and only the
                // offered name is checked.
                drv.cancelFile();
                drv.click(d, IDC_SAVE);
            });
        // Save must open exactly one file dialog.
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_TRUE(drv.fileCalls[0].save);
        EXPECT_EQ(drv.fileCalls[0].file, k.offered);
        // No starting directory is given to the file dialog.
        EXPECT_EQ(drv.fileCalls[0].initialDir, "");
        // A cancelled save shows no message box.
        EXPECT_TRUE(boxTexts().empty());
    }
}

TEST_F(CharData, Gallery) {
    // The same low level layout as the first test: 8 channels of 53 floats from 24.
    std::string block(1788, '\0');
    putText(block, 0, "QX.04-0001");
    fillChannels(block, 24, 212, 8, 53);
    // Renders the low level view opened with lock 2 under the given name; the result only has to
    // be non-empty.
    EXPECT_NE(QemGalleryRender(drv, kView, "hard_723_chardata",
                               [&] { entry<Lock>("RunDlgLoLevCharData")(nullptr, block.data(), 2); }),
              "");
}

} // namespace
