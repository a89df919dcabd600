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

void putText(std::string &b, size_t at, const std::string &t) { b.replace(at, t.size(), t); }
void putF32(std::string &b, size_t at, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
// Every float field of a channel region holds its own place: field f of channel c is
// c + f / 100 (so a line tells which field and channel it came from).
void fillChannels(std::string &b, size_t first, size_t stride, int channels, int fields) {
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < fields; ++f)
            putF32(b, first + stride * static_cast<size_t>(c) + 4 * static_cast<size_t>(f),
                   static_cast<float>(c) + static_cast<float>(f) / 100.0f);
}
// Text fields filled to their last byte: the view must end them itself.
std::string fullField(const char *t, size_t size) {
    std::string f(t);
    f.resize(size, 'Z');
    return f;
}
size_t count(const std::string &t, const std::string &part) {
    size_t n = 0;
    for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1))
        ++n;
    return n;
}

class CharData : public HardDlgTest {
public:
    // Runs an entry and gives the view's caption and text.
    std::pair<std::string, std::string> view(const std::function<void()> &open,
                                             const std::function<void(CDialog &)> &more = nullptr) {
        std::pair<std::string, std::string> out;
        drv.onDialog(kView, [&](CDialog &d) {
            CString c;
            d.GetWindowText(c);
            out.first = c.str();
            d.GetDlgItemText(IDC_TEXT, c);
            out.second = c.str();
            if (more)
                more(d);
            drv.click(d, IDOK);
        });
        open();
        return out;
    }
    template <class F> static F entry(const char *name) { return Host::function<F>(name); }
};

using Lock = int (*)(CWnd *, void *, int16_t);
using Plain = int (*)(CWnd *, void *);
using Flag = int (*)(CWnd *, void *, int);

std::string hiLevBlock() {
    std::string b(356, '\0');
    putText(b, 0, fullField("QX.02-0001", 16));
    putText(b, 16, fullField("v2.1", 8));
    putF32(b, 24, 1.5f);
    putF32(b, 28, -0.25f);
    fillChannels(b, 32, 16, 16, 4);
    putText(b, 288, fullField("MTR-77", 16));
    putText(b, 304, fullField("NIST-5", 16));
    putText(b, 320, fullField("2026-01-02", 16));
    putText(b, 336, fullField("2026-02-03", 16));
    b[352] = '\xcd';
    b[353] = '\xab';
    return b;
}

TEST_F(CharData, EachKindsTextFromItsBlock) {
    struct Case {
        const char *name;
        std::string block;
        std::function<void(void *)> open;
        const char *title;
        std::vector<std::string> parts; // in this order
        std::vector<std::string> absent;
        size_t sections, lines;
    };
    std::string lo(1788, '\0');
    putText(lo, 0, fullField("1234-5678", 16));
    fillChannels(lo, 24, 212, 8, 53);
    std::string hls(1248, '\0');
    putText(hls, 0, fullField("QX.09-0001", 16));
    fillChannels(hls, 32, 64, 16, 13);
    std::string brg(1464, '\0');
    putText(brg, 0, fullField("QX.13-0001", 16));
    fillChannels(brg, 56, 88, 16, 22);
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
        std::string block = k.block;
        const auto [title, text] = view([&] { k.open(block.data()); });
        EXPECT_EQ(title, k.title);
        size_t at = 0;
        for (const std::string &p : k.parts) {
            const size_t found = text.find(p, at);
            EXPECT_NE(found, std::string::npos) << p << "\n---\n" << text.substr(0, 600);
            if (found != std::string::npos)
                at = found + p.size();
        }
        for (const std::string &p : k.absent)
            EXPECT_EQ(text.find(p), std::string::npos) << p;
        EXPECT_EQ(count(text, "\r\n["), k.sections);
        EXPECT_EQ(count(text, "\r\nch"), k.lines);
        EXPECT_EQ(count(text, "\n"), count(text, "\r\n")) << "a line end without CR";
    }
}

TEST_F(CharData, LiteSmartModuleTextEndsWithItsLength) {
    std::string block(1248, '\0');
    putText(block, 0, "VL.09-0001");
    const auto [title, text] = view([&] { entry<Plain>("RunDlgHlssLiteCharData")(nullptr, block.data()); });
    const size_t len = text.rfind("Len = ");
    ASSERT_NE(len, std::string::npos);
    EXPECT_EQ(text.substr(len), "Len = " + std::to_string(len) + "\r\n");
}

// The low level card's lock bytes as the device reports them.
TEST_F(CharData, LowLevelCardShowsTheLockStateTheDeviceReports) {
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
        StackBoard b = BoardStack::lowLevel("LLB1");
        b.charData = std::string(1788, '\0');
        b.charData.replace(0, 10, "QX.04-0001");
        b.locks = k.present;
        b.lock[0] = k.first;
        b.lock[1] = k.second;
        stack.clear();
        stack.add(b);
        _genhard *h = item("MS_LOLEV", b);
        std::string text;
        drv.onDialog(722, [&](CDialog &d) {
            text = view([&] { drv.click(d, IDC_HRD_VIEWCHAR); }).second;
            drv.click(d, IDOK);
        });
        EXPECT_EQ(config("MS_LOLEV")(h), 1);
        EXPECT_NE(text.find(std::string("\r\nEEPROM Lock State = ") + k.state + "\r\n"), std::string::npos)
            << text.substr(text.size() > 200 ? text.size() - 200 : 0);
        EXPECT_NE(text.find("Serial Number = QX.04-0001\r\n"), std::string::npos);
    }
}

// Save writes the whole block with the view's terminators; a read-only target keeps its
// old content.
TEST_F(CharData, SaveWritesTheBlockOrKeepsTheOldFile) {
    char dir[] = "/tmp/chardataXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Case {
        const char *name;
        bool readOnly;
    } const cases[] = {{"new file", false}, {"read-only file", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        host.clearRecords();
        const std::string path = std::string(dir) + "/board.chr";
        if (k.readOnly) {
            std::ofstream(path) << "old";
            chmod(path.c_str(), 0444);
        }
        std::string block = hiLevBlock();
        view([&] { entry<Lock>("RunDlgHiLevCharData")(nullptr, block.data(), 1); },
             [&](CDialog &d) {
                 drv.chooseFile(path);
                 if (k.readOnly) {
                     drv.answerBox(IDYES); // replace the file that is there
                     drv.answerBox(IDOK);  // that it is read-only
                 }
                 drv.click(d, IDC_SAVE);
             });
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string saved = ss.str();
        ASSERT_FALSE(drv.fileCalls.empty());
        EXPECT_EQ(drv.fileCalls.back().title, "Save Binary Char Data As");
        EXPECT_EQ(drv.fileCalls.back().defExt, "chr");
        EXPECT_EQ(drv.fileCalls.back().filter, "Binary char data (*.chr)"); // its first part, up to a NUL
        if (k.readOnly) {
            EXPECT_EQ(saved, "old");
            const auto texts = boxTexts();
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_NE(texts[1].find("TEXT_PCFILE_READ_ONLY"), std::string::npos) << texts[1];
            chmod(path.c_str(), 0644);
            unlink(path.c_str());
            continue;
        }
        ASSERT_EQ(saved.size(), 356u);
        for (size_t at : {15, 23, 303, 319, 335, 351})
            EXPECT_EQ(saved[at], '\0') << at;
        std::string expected = hiLevBlock();
        for (size_t at : {15, 23, 303, 319, 335, 351})
            expected[at] = '\0';
        EXPECT_EQ(saved, expected);
        EXPECT_TRUE(boxTexts().empty());
        unlink(path.c_str());
    }
    rmdir(dir);
}

// Each kind's whole text from a fixture block against its golden file in the tree (CR LF
// line ends); VESK_UPDATE_GOLDEN=1 rewrites them (review the difference before committing).
TEST_F(CharData, EachKindsTextEqualsItsGoldenFile) {
    std::string lo(1788, '\0');
    putText(lo, 0, "QX.04-0001");
    fillChannels(lo, 24, 212, 8, 53);
    std::string hls(1248, '\0');
    putText(hls, 0, "QX.09-0001");
    fillChannels(hls, 32, 64, 16, 13);
    std::string brg(1464, '\0');
    putText(brg, 0, "QX.13-0001");
    fillChannels(brg, 56, 88, 16, 22);
    struct Case {
        const char *file;
        int kind, lite;
        std::string block;
        int16_t lock;
        int analogOutputs;
    } const cases[] = {
        {"hilev.txt", 2, 0, hiLevBlock(), 1, 0},   {"lolev.txt", 3, 0, lo, 2, 0},
        {"hlss.txt", 9, 0, hls, 0, 0},             {"hlss_lite.txt", 9, 1, hls, 0, 0},
        {"bridge.txt", 13, 0, brg, 0, 1},          {"bridge_lite.txt", 13, 1, brg, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        std::string block = k.block;
        const std::string text =
            HrdCharDataText(k.kind, k.lite, reinterpret_cast<uint8_t *>(block.data()), k.lock, k.analogOutputs);
        const std::string path = std::string(HRDUI_GOLDEN_DIR) + "/" + k.file;
        const char *update = getenv("VESK_UPDATE_GOLDEN");
        if (update != nullptr && strcmp(update, "1") == 0) {
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << "golden file " << path;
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
        std::string block(HrdCharBlockLength(k.kind), '\0');
        putText(block, 0, k.serial);
        view(
            [&] {
                void *b = block.data();
                if (k.kind == 2 || k.kind == 3)
                    entry<Lock>(k.entry)(nullptr, b, 1);
                else if (strcmp(k.entry, "RunDlgBridgeCharData") == 0)
                    entry<Flag>(k.entry)(nullptr, b, 1);
                else
                    entry<Plain>(k.entry)(nullptr, b);
            },
            [&](CDialog &d) {
                drv.cancelFile();
                drv.click(d, IDC_SAVE);
            });
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_TRUE(drv.fileCalls[0].save);
        EXPECT_EQ(drv.fileCalls[0].file, k.offered);
        EXPECT_EQ(drv.fileCalls[0].initialDir, "");
        EXPECT_TRUE(boxTexts().empty());
    }
}

TEST_F(CharData, Gallery) {
    std::string block(1788, '\0');
    putText(block, 0, "QX.04-0001");
    fillChannels(block, 24, 212, 8, 53);
    EXPECT_NE(QemGalleryRender(drv, kView, "hard_723_chardata",
                               [&] { entry<Lock>("RunDlgLoLevCharData")(nullptr, block.data(), 2); }),
              "");
}

} // namespace
