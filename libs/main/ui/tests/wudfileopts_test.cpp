// The data-set file options on a data set of the tests' own: keyword texts into PC files
// by choice, the index checks, the power micro file, and message channels saved as text.
#include <gtest/gtest.h>

#include <filesystem>

#include "wudsets.h"
#include "wudui_fixture.h"

namespace {

// Writes a small data set with wudsets::Builder into the instance's folder and drives
// WUDFileOptions through scripted dialogs. A handler registered inside another handler serves the
// next showing of that dialog, so the order of registrations has to follow the order in which the
// code under test opens its dialogs. Queued box answers are used up in the same order the boxes
// appear. Results are read from the driver's recorded save-dialog calls and message boxes, the
// document's list of displayed text files, and the bytes written to disk. The keyword tests cover
// single texts, index checks and the combined power-micro file; the message tests cover the
// channel list and saving channels as text.
enum {
    IDD_FILE = 925, IDD_KEYWORD = 924, IDD_MSG = 923,
    IDC_KWOPTS = 6351, IDC_MSGOPTS = 6352,
    IDC_RUNDESC = 6343, IDC_SETUP = 6342, IDC_STATEMAP = 6345, IDC_REZERO = 6346, IDC_KIVLOG = 6347,
    IDC_POWER = 6354, IDC_MAPINDEX = 6348, IDC_REZERORUN = 6349, IDC_MSGLIST = 6355, IDC_SAVE = 6126,
};

// Builds one message block: a 10-byte header whose first two bytes hold the total length (header
// included) low byte first, with 0x80 set in the second byte when more is true, and the tick count
// in bytes 6 to 9, followed by the payload. Example: block("AB", 1500) gives length 12, so b[0] is
// 12 and b[1] is 0; bytes 2 to 5 stay zero.
std::string block(const std::string &bytes, uint32_t ticks, bool more = false) {
    const uint32_t len = static_cast<uint32_t>(bytes.size() + 10);
    std::string b(10, '\0');
    b[0] = static_cast<char>(len);
    b[1] = static_cast<char>((len >> 8) | (more ? 0x80 : 0));
    // Ticks are stored low byte first, so 1500 (0x05DC) becomes DC 05 00 00.
    for (int i = 0; i < 4; ++i)
        b[6 + i] = static_cast<char>(ticks >> (8 * i));
    return b + bytes;
}

class WudFileOptions : public wudui::WudUiTest {
protected:
    // Both the setup and the data directory point at the instance's folder; snprintf cuts the path
    // at QEM_PATH_LEN - 1 characters.
    void SetUp() override {
        WudUiTest::SetUp();
        snprintf(SharedGlobal.Paths[QEM_PATH_SETUPDIR], QEM_PATH_LEN, "%s", in.dir().c_str());
        snprintf(SharedGlobal.Paths[QEM_PATH_DATADIR], QEM_PATH_LEN, "%s", in.dir().c_str());
    }
    // A data set with the keywords and message channels given (name, stream; a period of
    // 0 makes one corrupt).
    std::string makeSet(const std::vector<std::pair<std::string, std::string>> &keywords,
                        const std::vector<std::tuple<std::string, std::string, float>> &channels = {}) {
        // Keywords are written first, then one channel, descriptor and record per message channel,
        // and the stream bytes only after all records exist.
        wudsets::Builder w;
        for (const auto &k : keywords)
            w.keyword(k.first, k.second);
        std::vector<uint32_t> recs;
        for (const auto &[name, stream, period] : channels) {
            const uint32_t ca = w.channel(name, 150, 2);
            const uint32_t d = w.desc(ca, 0x108, {static_cast<uint32_t>(stream.size())});
            uint32_t bits;
            // The period's float bits are copied into an integer with memcpy so they can be stored
            // with put32 at descriptor offset 112.
            memcpy(&bits, &period, 4);
            w.put32(d + 112, bits);
            // The 32-byte field at offset 116 is zeroed first, so "Port A" written over its start
            // leaves the rest empty.
            w.putText(d + 116, std::string(32, '\0'));
            w.putText(d + 116, "Port A");
            w.put32(d + 200, 1);
            recs.push_back(w.record(ca, 0, 0, static_cast<uint32_t>(stream.size())));
        }
        // Each stream is placed at the builder's current end, and rda ties record i to that
        // offset; the loop order keeps recs[i] paired with channels[i].
        for (size_t i = 0; i < channels.size(); ++i) {
            const uint32_t at = w.size();
            w.putText(at, std::get<1>(channels[i]));
            w.rda(recs[i], 150, at, 0);
        }
        // Every call writes the same test.wud, replacing any earlier set.
        const std::string path = in.path("test.wud");
        qemfixture::writeAll(path, w.bytes());
        return path;
    }
    // Opens the file options, takes the keyword options with the given script, then
    // leaves both.
    void keywordPass(const std::string &set, const std::function<void(CDialog &)> &script) {
        // Order: choose keyword options, prepare the keyword handler, press OK; the file dialog
        // then comes back once and is cancelled.
        drv.onDialog(IDD_FILE, [&](CDialog &d) {
            drv.click(d, IDC_KWOPTS);
            drv.onDialog(IDD_KEYWORD, [&](CDialog &k) {
                // Registered before the script runs, so it is in place when the keyword dialog
                // reopens after the script's OK, and cancels it.
                drv.onDialog(IDD_KEYWORD, [&](CDialog &again) { drv.click(again, IDCANCEL); });
                script(k);
            });
            drv.click(d, IDOK);
            drv.onDialog(IDD_FILE, [&](CDialog &again) { drv.click(again, IDCANCEL); });
        });
        // WUDFileOptions returns 1 here even though each pass ends in a cancel.
        EXPECT_EQ(doc.WUDFileOptions(set.c_str()), 1);
    }
};

TEST_F(WudFileOptions, KeywordTextsGoToTheirFiles) {
    // Each keyword text carries a trailing NUL in its length; the expected file contents in the
    // cases below stop before it.
    const std::string set = makeSet({{"DF_RunDescFile", std::string("Run 1 : warm up\0", 16)},
                                     {"DF_SetupFile", std::string("[Main]\nFileVersion=1.2\n\0", 24)},
                                     {"DF_StateMap_2", std::string("map two\0", 8)},
                                     {"DF_XdcrRezero_3", std::string("rezero 3\0", 9)},
                                     {"DF_KIV_LogFile", std::string("one\ntwo\n\0", 9)}});
    struct Case {
        const char *what;
        int radio;
        int edit;
        const char *number;
        const char *file, *title, *ext;
        std::string want;
    } cases[] = {
        {"run descriptions", IDC_RUNDESC, 0, nullptr, "d.rdt", "Save [Run Descriptions] As", "rdt", "Run 1 : warm up"},
        {"setup", IDC_SETUP, 0, nullptr, "s.qem", "Save [Qem Setup File] As", "qem", "[Main]\nFileVersion=1.2\n"},
        {"state mapper 2", IDC_STATEMAP, IDC_MAPINDEX, "2", "m.sma", "Save [State Mapper File] As", "sma", "map two"},
        {"rezero of run 3", IDC_REZERO, IDC_REZERORUN, "3", "r.rez", "Save [Run Rezero File] As", "rez", "rezero 3"},
        {"device log with CR LF", IDC_KIVLOG, 0, nullptr, "k.log", "Save [Kiv Log File] As", "log", "one\r\ntwo\r\n"},
    };
    // All cases share one set; file calls and displayed files are cleared per case, but boxes are
    // not, so the final check covers every case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv.fileCalls.clear();
        doc.shown.clear();
        keywordPass(set, [&](CDialog &k) {
            // Only the indexed keywords need an index: "2" selects DF_StateMap_2 and "3" selects
            // DF_XdcrRezero_3.
            if (c.edit != 0)
                k.SetDlgItemText(c.edit, c.number);
            drv.click(k, c.radio);
            drv.chooseFile(in.path(c.file));
            drv.click(k, IDOK);
        });
        // Each case must open exactly one save dialog, with its own title and default extension,
        // write the text to the chosen file (LF turned into CR LF for the device log) and pass
        // that file to DisplayTextFile.
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_EQ(drv.fileCalls[0].title, c.title);
        EXPECT_EQ(drv.fileCalls[0].defExt, c.ext);
        EXPECT_EQ(qemfixture::readAll(in.path(c.file)), c.want);
        EXPECT_EQ(doc.shown, std::vector<std::string>{in.path(c.file)});
    }
    EXPECT_TRUE(drv.boxes.empty()) << boxes();
}

// A missing keyword is reported and the next pass starts with no choice; OK without one
// repeats the search. Index 0 or a word (refused as a field is) keeps the dialog open.
TEST_F(WudFileOptions, MissingKeywordsAndBadIndices) {
    // Only DF_RunDescFile exists, so any state mapper index finds no keyword.
    const std::string set = makeSet({{"DF_RunDescFile", std::string("r\0", 2)}});
    drv.onDialog(IDD_FILE, [&](CDialog &d) {
        drv.onDialog(IDD_KEYWORD, [&](CDialog &k) {
            // "0" and "abc" are each refused with a box and the same dialog stays open, so the
            // loop goes on in it.
            for (const char *bad : {"0", "abc"}) {
                k.SetDlgItemText(IDC_MAPINDEX, bad);
                drv.click(k, IDC_STATEMAP);
                drv.answerBox(IDOK);
                drv.click(k, IDOK);
            }
            // Index 4 passes the check but DF_StateMap_4 is missing: that gives the third box, and
            // the dialog reopens.
            k.SetDlgItemText(IDC_MAPINDEX, "4");
            drv.answerBox(IDOK);
            drv.click(k, IDOK);
            drv.onDialog(IDD_KEYWORD, [&](CDialog &again) {
                // The reopened dialog has no radio checked but still holds index 4.
                EXPECT_EQ(drv.check(::GetDlgItem(again.m_hWnd, IDC_STATEMAP)), BST_UNCHECKED);
                EXPECT_EQ(drv.text(::GetDlgItem(again.m_hWnd, IDC_MAPINDEX)), "4");
                // OK with no choice runs the search again and shows the missing-keyword box a
                // second time, then the dialog reopens and is cancelled.
                drv.answerBox(IDOK);
                drv.click(again, IDOK);
                drv.onDialog(IDD_KEYWORD, [&](CDialog &last) { drv.click(last, IDCANCEL); });
            });
        });
        drv.click(d, IDOK);
        drv.onDialog(IDD_FILE, [&](CDialog &again) { drv.click(again, IDCANCEL); });
    });
    EXPECT_EQ(doc.WUDFileOptions(set.c_str()), 1);
    // Four boxes in this order, and no save dialog is ever opened.
    ASSERT_EQ(drv.boxes.size(), 4u) << boxes();
    EXPECT_EQ(drv.boxes[0].text, "The State Mapper Index must be 1 or greater.");
    EXPECT_EQ(drv.boxes[1].text, "Please enter an integer.");
    EXPECT_EQ(drv.boxes[2].text, "Can't find the associated KeyWord in the Wud data file!");
    EXPECT_EQ(drv.boxes[3].text, "Can't find the associated KeyWord in the Wud data file!");
    EXPECT_TRUE(drv.fileCalls.empty());
}

TEST_F(WudFileOptions, PowerMicroKeywordsInOneFile) {
    // The expected output drops DF_StartRunTime_0 and groups the entries by index: PowerStatus_1,
    // StartRunTime_1, PowerStatus_2.
    const std::string set = makeSet({{"DF_StartRunTime_0", std::string("early\0", 6)},
                                     {"DF_PowerStatus_1", std::string("V=12\r\nA=3\0", 10)},
                                     {"DF_StartRunTime_1", std::string("12:00:01\r\n\0", 11)},
                                     {"DF_PowerStatus_2", std::string("V=11\0", 5)}});
    keywordPass(set, [&](CDialog &k) {
        drv.click(k, IDC_POWER);
        drv.chooseFile(in.path("p.pmk"));
        // Answers the note about the output format, which is shown before the file is written.
        drv.answerBox(IDOK);
        drv.click(k, IDOK);
    });
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Save [Power Micro Keyword File] As");
    ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
    EXPECT_EQ(drv.boxes[0].text.rfind("Note : The format of the output PC file", 0), 0u);
    // Each entry becomes "name : text" followed by a newline; the CR LF inside DF_PowerStatus_1
    // becomes ", ", while the trailing CR LF of DF_StartRunTime_1 is kept before its newline.
    EXPECT_EQ(qemfixture::readAll(in.path("p.pmk")),
              "DF_PowerStatus_1 : V=12, A=3\nDF_StartRunTime_1 : 12:00:01\r\n\nDF_PowerStatus_2 : V=11\n");
}

TEST_F(WudFileOptions, MessageChannelsSavedAsText) {
    // Broken has period 0 and is counted as corrupt; Engine's first block is flagged with more, so
    // its two blocks form one message.
    const std::string set = makeSet({}, {{"GpsPosition", block("AB", 1500), 0.001f},
                                          {"Broken", block("C", 1), 0.0f},
                                          {"Engine", block("\x01\x02", 2000, true) + block("\xff", 2001), 0.001f}});
    drv.onDialog(IDD_FILE, [&](CDialog &d) {
        drv.click(d, IDC_MSGOPTS);
        // Answers the corrupt-channel warning, which comes before the message dialog.
        drv.answerBox(IDOK);  // one corrupt channel
        drv.onDialog(IDD_MSG, [&](CDialog &m) {
            HWND list = ::GetDlgItem(m.m_hWnd, IDC_MSGLIST);
            EXPECT_EQ(drv.items(list), (std::vector<std::string>{"GpsPosition", "Broken", "Engine"}));
            EXPECT_EQ(drv.cell(list, 0, 1), "2");
            EXPECT_EQ(drv.cell(list, 0, 2), "Binary");
            // "12" equals GpsPosition's stream size, 10 header bytes plus its 2 payload bytes.
            EXPECT_EQ(drv.cell(list, 0, 4), "12");
            EXPECT_EQ(drv.cell(list, 1, 5), "Yes");
            EXPECT_EQ(drv.cell(list, 2, 5), "No");
            drv.answerBox(IDOK);
            // Three saves follow: with no selection, with the corrupt Broken selected, and with
            // GpsPosition and Engine, which is the only one that opens a save dialog.
            drv.click(m, IDC_SAVE);  // nothing selected
            drv.clickRow(list, 0);
            drv.clickRow(list, 1, MK_CONTROL);
            drv.answerBox(IDOK);
            drv.click(m, IDC_SAVE);  // a corrupt one among them
            drv.clickRow(list, 0);
            drv.clickRow(list, 2, MK_CONTROL);
            drv.chooseFile(in.path("m.txt"));
            drv.click(m, IDC_SAVE);
            drv.click(m, IDOK);
        });
        drv.click(d, IDOK);
        drv.onDialog(IDD_FILE, [&](CDialog &again) { drv.click(again, IDCANCEL); });
    });
    EXPECT_EQ(doc.WUDFileOptions(set.c_str()), 1);
    ASSERT_EQ(drv.boxes.size(), 3u) << boxes();
    EXPECT_EQ(drv.boxes[0].text, "Warning : 1 out of 3 message channels appear corrupt!");
    EXPECT_EQ(drv.boxes[0].caption, "Qem Warning");
    EXPECT_EQ(drv.boxes[1].text, "There are no channels selected!");
    EXPECT_EQ(drv.boxes[2].text, "Corrupt Message channel saves are not currently supported!");
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Save [Wud Messages] As");
    // Times are ticks multiplied by the period: 1500 × 0.001 gives 1.5000000 and 2000 × 0.001
    // gives 2.0000000; Engine's bytes 01 02 and FF appear on a single line.
    EXPECT_EQ(qemfixture::readAll(in.path("m.txt")),
              "# GpsPosition (Port A)\nRX 1.5000000: 41 42\n\n# Engine (Port A)\nRX 2.0000000: 01 02 FF\n");
}

TEST_F(WudFileOptions, NoMessageChannels) {
    const std::string set = makeSet({{"DF_RunDescFile", std::string("r\0", 2)}});
    drv.onDialog(IDD_FILE, [&](CDialog &d) {
        drv.click(d, IDC_MSGOPTS);
        // Answers the no-channels box; the file dialog stays open, and OK then brings it back
        // once.
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.onDialog(IDD_FILE, [&](CDialog &again) {
            // The choice carries over to the next pass.
            EXPECT_EQ(drv.check(::GetDlgItem(again.m_hWnd, IDC_MSGOPTS)), BST_CHECKED);
            drv.click(again, IDCANCEL);
        });
    });
    EXPECT_EQ(doc.WUDFileOptions(set.c_str()), 1);
    ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
    EXPECT_EQ(drv.boxes[0].text, "There are no Message channels in the Wud file.");
    // A file that is not there: the translation's open failure, and nothing more.
    drv.answerBox(IDOK);
    // A missing file returns 0 and adds one box to the one already shown.
    EXPECT_EQ(doc.WUDFileOptions(in.path("missing.wud").c_str()), 0);
    EXPECT_EQ(drv.boxes.size(), 2u) << boxes();
}

} // namespace
