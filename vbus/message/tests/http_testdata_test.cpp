// The test data requests against a played application: RAM disk listing and transfer,
// the data set's component files as one Wud file, keywords and the real-time stream.
#include "http_test_util.h"

#include <math.h>

namespace {

using http_test::HttpFixture;

// Drives the test data requests through the fixture: each test puts files and run state into app,
// sends a request with its query pairs, then reads the reply with out, or with drain when the
// reply takes many ticks, and checks the status line, headers and body. The display list helper
// builds a RAM disk file of fixed 52-byte entries, and the real-time tests read channel names,
// units and limits from it. The real-time tests call tick to advance the stream and read what each
// tick wrote. Refusals are checked from tables, and each case sets the shared app state again
// before its request.
class TestData : public HttpFixture {
protected:
    // Ticks and reads until the connection is gone (or max ticks).
    std::string drain(int id, int max = 2000)
    {
        std::string all;
        // Reads after each tick and stops once e_sv_client no longer returns the connection for
        // id, or after max ticks.
        for (int i = 0; i < max && e_sv_client(sv, id); i++) {
            all += out(id);
            tick();
        }
        // The last out collects what the final tick wrote before the connection closed.
        return all + out(id);
    }
    // A display list entry of 52 bytes.
    static std::string rtd_entry(const char *name, const char *units, float min, float max)
    {
        // Zero-filled, so names and units shorter than their fields end in a zero. The name sits
        // at offset 0 with 13 bytes before the units at 13, min is at 32 and max at 36, and the
        // floats are copied in host byte order.
        std::string e(52, '\0');
        memcpy(&e[0], name, strlen(name));
        memcpy(&e[13], units, strlen(units));
        memcpy(&e[32], &min, 4);
        memcpy(&e[36], &max, 4);
        return e;
    }
    void display_list()
    {
        // Three entries, a, b and speed, so ChannelMap accepts the numbers 1 to 3 or these names.
        // Entry b has units mm and limits 0 to 10, and speed has limits 0 to 200.
        app.files.push_back({"\\batch\\test.rtd", rtd_entry("a", "V", -1, 1) + rtd_entry("b", "mm", 0, 10) +
                                                      rtd_entry("speed", "km/h", 0, 200)});
    }
};

// ---- RAM disk ----

TEST_F(TestData, FtpGetSendsTheFileExactly)
{
    std::string data;
    // Each byte is i * 7 cut to a char, so the data holds every byte value, zero among them, and
    // any byte lost or shifted changes the body.
    for (int i = 0; i < 300000; i++)
        data += static_cast<char>(i * 7);
    app.files.push_back({"\\data\\x.bin", data});
    int id = request(e_sv_http_testftpget, {{"File", "\\data\\x.bin"}});
    std::string reply = drain(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(reply, "Content-length"), "300000");
    EXPECT_EQ(body(reply), data);
}

TEST_F(TestData, FtpGetOfAnUnknownName)
{
    // An unknown name and a request with no File at all both give the same 404, and its reason is
    // repeated as the body line.
    std::string reply = out(request(e_sv_http_testftpget, {{"File", "nothing"}}));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 FileNotFound");
    EXPECT_EQ(body(reply), "FileNotFound\r\n");
    reply = out(request(e_sv_http_testftpget, {}));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 FileNotFound");
}

TEST_F(TestData, FtpDirEscapesNamesInTextAndLinks)
{
    // Two names check the two escapings: backslashes become %5C in the href but stay as they are
    // in the link text.
    app.files.push_back({"\\data\\t.wud", std::string(12, 'x')});
    // HTML special characters must be percent-encoded in the link's query and turned into entities
    // in the text, and the size in bytes follows in parentheses.
    app.files.push_back({"<b>&\"x", "ab"});
    std::string b = body(out(request(e_sv_http_testftpdir, {})));
    EXPECT_NE(b.find("<ul>\n<li><a href=\"/testftpget?File=%5Cdata%5Ct.wud\">\\data\\t.wud</a> (12 bytes)\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("<li><a href=\"/testftpget?File=%3Cb%3E%26%22x\">&lt;b&gt;&amp;&quot;x</a> (2 bytes)\n</ul>\n"),
              std::string::npos)
        << b;
    // The page must end with the closing tags and a CRLF; 23 is the length of that suffix.
    EXPECT_EQ(b.substr(b.size() - 23), "</font></body></html>\r\n");
}

// ---- the data set ----

TEST_F(TestData, GetWudSendsTheComponentFilesInOrder)
{
    // The RAM disk image t.wud must exist even when the card's files are what is sent; without it
    // the request is refused with NoDataFile.
    app.files.push_back({"\\data\\t.wud", "image"});
    std::string parts[3] = {std::string(1000, 'a'), std::string(2000, 'b'), std::string(10, 'c')};
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(root.write("/hd/Vesk/wud0000" + std::to_string(i) + ".wuc", parts[i]));
    app.state.card_files = 3;
    int id = request(e_sv_http_testgetwud, {});
    std::string reply = drain(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    // The length is the sum of the parts, 1000 + 2000 + 10 = 3010, and it is sent before any part.
    EXPECT_EQ(header(reply, "Content-Length"), "3010");
    // The name comes from the setup's long name, which the header test below changes through
    // setup_long.
    EXPECT_EQ(header(reply, "Content-Disposition"), "attachment; filename=\"Test rig.wud\"");
    EXPECT_EQ(body(reply), parts[0] + parts[1] + parts[2]);
    // One call for the whole download, not one per component file.
    EXPECT_EQ(app.removable_calls, 1);
}

TEST_F(TestData, GetWudWithoutCardFilesSendsTheRamDiskDataSet)
{
    // With card_files left at zero, the reply is test.wud from the RAM disk, and t.wud must still
    // be there.
    app.files.push_back({"\\data\\t.wud", "image"});
    app.files.push_back({"\\data\\test.wud", "the data set"});
    std::string reply = drain(request(e_sv_http_testgetwud, {}));
    // 12 is the length of "the data set".
    EXPECT_EQ(header(reply, "Content-length"), "12");
    EXPECT_EQ(body(reply), "the data set");
}

TEST_F(TestData, GetWudRefusals)
{
    // card_unusable defaults to 0, so only the last case sets it.
    struct Case {
        uint32_t status;
        int remote;
        bool data_file;
        int card_files;
        const char *reason;
        int card_unusable = 0;
    } cases[] = {
        {E_SV_TEST_CHANGING, 0, true, 0, "RunStateChange"},
        {E_SV_TEST_RESET_LOCK, 0, true, 0, "ResetLock"},
        {E_SV_TEST_RUNNING, 0, true, 0, "TestRunning"},
        {E_SV_TEST_PREVIEW, 0, true, 0, "TestPreviewing"},
        {0, 1, true, 0, "NOTASK_REMOTECTRL"},
        {0, 0, false, 0, "NoDataFile"},
        {0, 0, true, 2, "FileStatFailed"}, // component files that are not on the card
        {0, 0, true, 1, "NoDataFile", 1},  // another test's card in the slot
    };
    // Each case sets every field it reads and clears files, so one case's state does not decide
    // the next case's reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        app.state.status = c.status;
        app.state.remote_enabled = c.remote;
        app.state.card_files = c.card_files;
        app.card_unusable = c.card_unusable;
        app.files.clear();
        if (c.data_file)
            app.files.push_back({"\\data\\t.wud", "image"});
        // The card holds a component file, but card_unusable makes the request treat it as another
        // test's, so the reply is NoDataFile rather than a download.
        if (c.card_unusable) {
            ASSERT_TRUE(root.write("/hd/Vesk/wud00000.wuc", "their data set"));
        }
        std::string reply = out(request(e_sv_http_testgetwud, {}));
        EXPECT_EQ(status_line(reply), std::string("HTTP/1.0 404 ") + c.reason);
        EXPECT_EQ(body(reply), std::string(c.reason) + "\r\n");
    }
}

TEST_F(TestData, GetWudRefusesANameThatWouldBreakTheHeader)
{
    app.files.push_back({"\\data\\t.wud", "image"});
    ASSERT_TRUE(root.write("/hd/Vesk/wud00000.wuc", "x"));
    app.state.card_files = 1;
    // A quote and a CRLF in the name would end the Content-Disposition value and begin a new
    // header, so the request must refuse instead of sending it.
    strcpy(app.state.setup_long, "a\"\r\nSet-Cookie: x");
    std::string reply = out(request(e_sv_http_testgetwud, {}));
    // Only the 404 prefix is pinned, not the reason.
    EXPECT_EQ(status_line(reply).substr(0, 13), "HTTP/1.0 404 ");
    EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos);
}

TEST_F(TestData, KeywordPairsInQueryOrder)
{
    // Keyword and Value pair up in query order, and the trailing Keyword x, which has no Value, is
    // dropped.
    std::string reply =
        out(request(e_sv_http_wudsetkeyword,
                    {{"Keyword", "Operator"}, {"Value", "JD"}, {"Keyword", "Site"}, {"Value", "North"}, {"Keyword", "x"}}));
    EXPECT_EQ(body(reply), "OK\r\n");
    // Without a Channel, each pair is stored with nothing before the bar; one removable call
    // covers both pairs.
    EXPECT_EQ(app.keywords, (std::vector<std::string>{"|Operator=JD", "|Site=North"}));
    EXPECT_EQ(app.removable_calls, 1);
    app.keywords.clear();
    // With a Channel, its name comes before the bar.
    out(request(e_sv_http_wudsetkeyword, {{"Channel", "TH1@a.RN_2"}, {"Keyword", "Gain"}, {"Value", "2"}}));
    EXPECT_EQ(app.keywords, (std::vector<std::string>{"TH1@a.RN_2|Gain=2"}));
}

TEST_F(TestData, KeywordFailures)
{
    // The app fails this keyword, and the reason says global or channel depending on whether
    // Channel was given.
    app.refuse_keyword = "Bad";
    std::string reply = out(request(e_sv_http_wudsetkeyword, {{"Keyword", "Bad"}, {"Value", "1"}}));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 SetGlobalKeywordFailed");
    reply = out(request(e_sv_http_wudsetkeyword, {{"Channel", "c"}, {"Keyword", "Bad"}, {"Value", "1"}}));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 SetChannelKeywordFailed");
    // With keywords closed, even a request without Channel reports SetChannelKeywordFailed.
    app.keywords_open = false;
    reply = out(request(e_sv_http_wudsetkeyword, {{"Keyword", "A"}, {"Value", "1"}}));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 SetChannelKeywordFailed");
}

// ---- real-time stream ----

TEST_F(TestData, RealtimeCountTwoRateFiveWithAChannelMap)
{
    display_list();
    // Values are streamed only with both INITIALISED and RUNNING set.
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    // values is keyed by display list index. ChannelMap "2,speed" picks index 1 (b) by its 1-based
    // number and index 2 by name.
    app.values = {{1, 2.5f}, {2, 120.0f}};
    int id = request(e_sv_http_realtime, {{"Count", "2"}, {"Rate", "5"}, {"ChannelMap", "2,speed"}});
    std::string head = out(id);
    std::string b = body(head);
    // The first 39 bytes are the counts block, where NumLogChans is the number of mapped channels.
    EXPECT_EQ(b.substr(0, 39), "DM_NumLogChans=2\r\nDM_NumDataModes=1\r\n\r\n");
    EXPECT_NE(b.find("DM_LogicalChan=1\r\n"), std::string::npos);
    EXPECT_NE(b.find("DM_AxisUnits.Dim2=mm\r\nDM_SampleRate=5.000000\r\nDM_TimeBase=0.0\r\nDM_ChanName=b\r\n"
                     "DM_UserMin=0.000000\r\nDM_UserMax=10.000000\r\n\r\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("DM_LogicalChan=2\r\n"), std::string::npos);
    EXPECT_NE(b.find("DM_ChanName=speed\r\n"), std::string::npos);
    // The header ends with an empty DM_Start= line, and samples follow on later ticks.
    EXPECT_EQ(b.substr(b.size() - 11), "DM_Start=\r\n");
    tick();
    // The first tick gives a sample at once. At Rate 5 the next sample comes 5 ticks later (25 /
    // 5), so the next four ticks write nothing.
    EXPECT_EQ(out(id), "2.5\t120\r\n");
    tick(4);
    EXPECT_EQ(out(id), "");
    app.values[1] = 3;
    tick();
    // Values print in short form, 3 rather than 3.000000, and after Count samples the connection
    // is closed.
    EXPECT_EQ(out(id), "3\t120\r\n");
    EXPECT_FALSE(alive(id));
}

TEST_F(TestData, RealtimeBinaryWithoutHeaders)
{
    display_list();
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    // Only indexes 0 and 2 have values.
    app.values = {{0, 1.0f}, {2, -2.0f}};
    int id = request(e_sv_http_realtime, {{"Count", "1"}, {"Binary", "1"}, {"Headers", "0"}});
    // With Headers=0 the body is empty until the first sample.
    EXPECT_EQ(body(out(id)), "");
    tick();
    std::string b = out(id);
    // Three channels, 4 bytes each, big-endian; node 1 has no value.
    EXPECT_EQ(b, std::string("\x3f\x80\x00\x00\xff\xff\xff\xff\xc0\x00\x00\x00", 12));
    // Count 1 closes the connection after that one sample.
    EXPECT_FALSE(alive(id));
}

TEST_F(TestData, RealtimeWithoutARunStreamsNoValues)
{
    display_list();
    // With RUNNING not set by this test, no values are read: each channel prints a dash, and with
    // MinMax a dash for each of value, min and max.
    int id = request(e_sv_http_realtime, {{"Count", "1"}, {"MinMax", "1"}, {"Headers", "0"}});
    tick();
    EXPECT_EQ(body(out(id)), "-,-,-\t-,-,-\t-,-,-\r\n");
}

TEST_F(TestData, RealtimeMinMaxAndXml)
{
    display_list();
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    app.values = {{0, 1.0f}};
    app.extremes = {{0, {0.5f, 2.0f}}};
    // XML wraps each sample in <d> and ends it with a zero byte. ChannelMap 1 selects entry a
    // only, and Rate 25 samples on every tick.
    int id = request(e_sv_http_realtime,
                     {{"Count", "2"}, {"MinMax", "1"}, {"XML", "1"}, {"Headers", "0"}, {"ChannelMap", "1"}, {"Rate", "25"}});
    // With Headers=0 and XML, the body before any sample is the lone zero byte.
    EXPECT_EQ(body(out(id)), std::string("\0", 1));
    tick();
    // The sample is value, min and max for index 0: 1, 0.5 and 2.
    EXPECT_EQ(out(id), std::string("<d>1,0.5,2</d>\0", 15));
    // No sample since the last read: the last extremes again.
    app.extremes = {{0, {3.0f, -3.0f}}};
    tick();
    EXPECT_EQ(out(id), std::string("<d>1,0.5,2</d>\0", 15));
    // After the second of Count=2 samples, app.stopped holds the one mapped index, 0.
    EXPECT_EQ(app.stopped, (std::vector<int>{0}));
}

TEST_F(TestData, RealtimeEndsWhenTheTestEnds)
{
    display_list();
    // No Count means endless, and no Rate means one sample every 25 ticks (see RealtimeParms).
    int id = request(e_sv_http_realtime, {{"Headers", "0"}});
    tick();
    EXPECT_EQ(body(out(id)), "-\t-\t-\r\n");
    tick(100);
    EXPECT_TRUE(alive(id)); // endless, and the budget is set back at each output
    // Takes what the 100 ticks wrote, so what follows sees only the end.
    out(id);
    // With the run state cleared, the stream must close within 25 ticks.
    app.state.status = 0;
    tick(25);
    EXPECT_FALSE(alive(id));
}

TEST_F(TestData, RealtimeCountZeroSendsTheHeaderOnly)
{
    display_list();
    // Count 0 sends the header for the chosen channel with no DM_Start line, then closes the
    // connection.
    int id = request(e_sv_http_realtime, {{"Count", "0"}, {"ChannelMap", "speed"}});
    std::string b = body(out(id));
    EXPECT_NE(b.find("DM_ChanName=speed\r\nDM_UserMin=0.000000\r\nDM_UserMax=200.000000\r\n\r\n"), std::string::npos)
        << b;
    EXPECT_EQ(b.find("DM_Start="), std::string::npos);
    EXPECT_FALSE(alive(id));
}

TEST_F(TestData, RealtimeDisplayListCutShortReadsOnlyWholeEntries)
{
    // One whole entry plus 51 bytes of a second: only the whole entry counts, so the list has one
    // channel and ChannelMap 2 is out of range.
    app.files.push_back({"\\batch\\test.rtd", rtd_entry("a", "V", -1, 1) + std::string(51, 'z')});
    int id = request(e_sv_http_realtime, {{"Count", "1"}, {"ChannelMap", "2"}});
    EXPECT_EQ(status_line(out(id)), "HTTP/1.0 404 Invalid ChannelMap Specification");
    // Names are read within their 13 bytes even without a terminating zero.
    app.files.clear();
    // A single entry of 52 'n' bytes has a name that is cut at 13 characters.
    app.files.push_back({"\\batch\\test.rtd", std::string(52, 'n')});
    id = request(e_sv_http_realtime, {{"Count", "0"}});
    EXPECT_NE(body(out(id)).find("DM_ChanName=nnnnnnnnnnnnn\r\n"), std::string::npos);
}

TEST_F(TestData, RealtimeRefusals)
{
    // NaN and infinite rates are refused like non-numbers and negatives. In maps, an empty item, 4
    // (past three entries) and 0 (numbers start at 1) are all refused.
    struct Case {
        bool initialised, list;
        std::vector<std::pair<std::string, std::string>> q;
        const char *message;
    } cases[] = {
        {false, true, {}, "Run time data not allowed now"},
        {true, false, {}, "Couldn't open ramdisk file"},
        {true, true, {{"Count", "x"}}, "Bad count"},
        {true, true, {{"Rate", "fast"}}, "Bad rate"},
        {true, true, {{"Rate", "-1"}}, "Bad rate"},
        {true, true, {{"Rate", "nan"}}, "Bad rate"},
        {true, true, {{"Rate", "inf"}}, "Bad rate"},
        {true, true, {{"ChannelMap", "1,,2"}}, "Invalid ChannelMap Specification"},
        {true, true, {{"ChannelMap", "4"}}, "Invalid ChannelMap Specification"},
        {true, true, {{"ChannelMap", "0"}}, "Invalid ChannelMap Specification"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // initialised sets only INITIALISED, never RUNNING, so these refusals come before any
        // streaming.
        app.state.status = c.initialised ? E_SV_TEST_INITIALISED : 0;
        app.files.clear();
        if (c.list)
            display_list();
        std::string reply = out(request(e_sv_http_realtime, c.q));
        EXPECT_EQ(status_line(reply), std::string("HTTP/1.0 404 ") + c.message);
        EXPECT_EQ(body(reply), std::string(c.message) + "\r\n");
    }
}

TEST(RealtimeParms, RatesAndCounts)
{
    // The cases fit ticks = floor(25 / rate) with at least 1, Rate 0 giving 1, and reported = 25 /
    // ticks. For example, rate 7 gives floor(3.57) = 3 ticks and 25/3 reported, rate 0.001 gives
    // 25000 ticks, and no Count gives -1. With Rate 0, Count 2 becomes 1 while 0 stays 0.
    struct Case {
        const char *count, *rate;
        long want_count;
        int ticks;
        double reported;
    } cases[] = {
        {nullptr, nullptr, -1, 25, 1.0}, {"3", "5", 3, 5, 5.0}, {"2", "0", 1, 1, 25.0},
        {"0", "0", 0, 1, 25.0},          {"1", "7", 1, 3, 25.0 / 3}, {"1", "100", 1, 1, 25.0},
        {"1", "0.001", 1, 25000, 0.001},
    };
    for (const Case &c : cases) {
        // e_rel_set_value returns the relation to use afterwards, so r is assigned again at each
        // call.
        e_Relation *r = e_rel_new(0, 0);
        if (c.count)
            r = e_rel_set_value(r, "Count", c.count);
        if (c.rate)
            r = e_rel_set_value(r, "Rate", c.rate);
        e_sv_RealtimeParms p;
        EXPECT_EQ(e_sv_realtime_parms(r, &p), nullptr);
        EXPECT_EQ(p.count, c.want_count) << (c.rate ? c.rate : "-");
        EXPECT_EQ(p.ticks, c.ticks) << (c.rate ? c.rate : "-");
        EXPECT_DOUBLE_EQ(p.reported, c.reported);
        e_rel_free(r);
    }
}

TEST(RealtimeParms, ChannelMapNamesStopAtTheFirstUnknown)
{
    const char *names[] = {"a", "b", "speed"};
    int map[8];
    // A name maps to its 0-based index and a number to itself minus one. The unknown name puts -1
    // in its slot, and the return value is the item count, 3.
    ASSERT_EQ(e_sv_realtime_map("speed,nothing,1", names, 3, map, 8), 3);
    EXPECT_EQ(map[0], 2);
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], 0);
    // Three items do not fit in a map of 2, so -1. An empty map and a number too large to read
    // also give -1.
    EXPECT_EQ(e_sv_realtime_map("1,2,3", names, 3, map, 2), -1);
    EXPECT_EQ(e_sv_realtime_map("", names, 3, map, 8), -1);
    EXPECT_EQ(e_sv_realtime_map("99999999999", names, 3, map, 8), -1);
}

} // namespace
