// The parameter data bases of the virtual channels: a data base opened by interface and
// name beneath its kind's directory only, a row read into the record a channel is made
// from (required columns in order, the data type check, defaults of the optional ones,
// a Cat PCM row's own calibration), the generated IDs and the parameter text of a channel.
#include "chan_fixture.h"

#include <math.h>

#include <algorithm>
#include <functional>
#include <map>

#include "../src/virtdb.h"
#include "qempcfile.h"
#include "virtboards.h"

namespace {

using namespace chantest;

// Every column a row of any kind may have, with a value.
const std::map<std::string, std::string> kFullRow = {
    {"description", "Engine Speed"}, {"interface", "CAN"}, {"units", "rpm"}, {"dataformat", "U"},
    {"bitlength", "16"}, {"bitpos", "24"}, {"offset", "-40"}, {"scale", "0.125"}, {"mask", "0x00FFFF00"},
    {"value", "0x00F00400"}, {"dataframesize", "8"}, {"framerate", "20"}, {"id", "EngSpd"},
    {"measurand", "Speed"}, {"min", "0"}, {"max", "8000"}, {"expires", "2.5"}, {"invalid", "7000"},
    {"request", "0x18EA00FE"}, {"requestwait", "0.5"}, {"avtcal", "0"}, {"sigunits", "Counts"},
    {"srcbitsize", "12"}, {"manualcal", "0"},
};

// Joins the tags with tabs into a header line, then each row the same way, with every line ended
// by CR LF. A row may have fewer cells than there are tags. For example, tags {"a","b"} and rows
// {{"1"}} give "a\tb\r\n1\r\n".
std::string Table(const std::vector<std::string> &tags, const std::vector<std::vector<std::string>> &rows) {
    std::string s;
    for (size_t i = 0; i < tags.size(); ++i)
        s += (i ? "\t" : "") + tags[i];
    s += "\r\n";
    for (const auto &r : rows) {
        for (size_t i = 0; i < r.size(); ++i)
            s += (i ? "\t" : "") + r[i];
        s += "\r\n";
    }
    return s;
}

// Test fixture for the virtual channel data bases. SetUp points the installation path at the
// test's temporary directory, so the files that put writes are where OpenVirtDataBase looks for
// them. TearDown closes db, which every test reopens as often as it needs.
class VirtDB : public ChanTest {
protected:
    void SetUp() override {
        ChanTest::SetUp();
        // Every data base path is resolved beneath this installation directory; the relative paths
        // the tests check start below it.
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", tmp.c_str());
    }
    void TearDown() override {
        CHN(CloseVirtDataBase)(&db);
        ChanTest::TearDown();
    }
    // Creates any missing parent directories, then writes the text in binary mode so the CR LF
    // line ends reach the file unchanged.
    void put(const std::string &rel, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(tmp + "/" + rel).parent_path());
        std::ofstream(tmp + "/" + rel, std::ios::binary) << text;
    }
    // One row of the given columns (values from the full row, replaced or removed).
    void one(int kind, std::map<std::string, std::string> row) {
        // The map iterates in key order, so the file's columns come out in alphabetical order, not
        // in the order the reader takes them; the reader therefore finds columns by tag.
        std::vector<std::string> tags, values;
        for (const auto &[k, v] : row) {
            tags.push_back(k);
            values.push_back(v);
        }
        // Indexed by kind 1 to 6, with slot 0 unused. Kinds 1 and 6 share the VBus_db directory.
        static const char *const dirs[] = {"", "VBus_db", "CatP_db", "CatE_db", "MSer_db", "DGPS_db", "VBus_db"};
        // Each call overwrites CAN/one.txt and opens it again, so db.Table always holds just the
        // row built last.
        put(std::string(dirs[kind]) + "/CAN/one.txt", Table(tags, {values}));
        ASSERT_EQ(CHN(OpenVirtDataBase)(kind, g.get(), "CAN", "one", &db), 1);
    }
    // Always reads row 0 of the table opened last.
    int read(int kind, _virtdbparm *e, const char **missing) {
        return CHN(ReadVirtDBRow)(kind, db.Table, 0, e, missing);
    }

    // Shared by every open in a test and closed once in TearDown.
    _virtdbfile db{};
};

// For each kind, every column in the reading order is removed in turn. Each case expects
// VIRTDB_ROW_MISSING, with the first absent required column named.
TEST_F(VirtDB, RequiredColumnsOfEachKindAreReadInOrder) {
    const std::vector<std::string> order = {"description", "interface", "units", "dataformat", "bitlength",
                                            "bitpos", "offset", "scale", "mask", "value", "dataframesize",
                                            "framerate"};
    // Which of the later columns each kind needs.
    struct Case {
        // The kind number passed to OpenVirtDataBase and ReadVirtDBRow.
        int kind;
        // request: mask and value are required (kinds 1, 4, 5, 6). frame: dataframesize is
        // required (kinds 2 and 3). rate: framerate is required (kind 2 only).
        bool request, frame, rate;
    };
    const Case cases[] = {{1, true, false, false}, {2, false, true, true}, {3, false, true, false},
                          {4, true, false, false}, {5, true, false, false}, {6, true, false, false}};
    for (const Case &k : cases) {
        for (const std::string &gone : order) {
            // Every column before mask is required for every kind; the four later columns depend
            // on the case's flags.
            const bool needed = (gone != "mask" && gone != "value" && gone != "dataframesize" && gone != "framerate") ||
                                ((gone == "mask" || gone == "value") && k.request) ||
                                (gone == "dataframesize" && k.frame) || (gone == "framerate" && k.rate);
            SCOPED_TRACE(std::to_string(k.kind) + " without " + gone);
            auto row = kFullRow;
            // Scale is also removed further down, so every row lacks a required column and the
            // result is always VIRTDB_ROW_MISSING, even when gone is an optional column.
            row.erase(gone);
            // Remove a later required column too: the first missing one is named.
            row.erase("scale");
            // When gone is scale itself, offset is removed as the second column, so offset becomes
            // the first missing one.
            if (gone == "scale")
                row.erase("offset");
            one(k.kind, row);
            _virtdbparm e;
            // Preset to a non-null text, so the checks show that the reader overwrote it.
            const char *missing = "old";
            const int r = read(k.kind, &e, &missing);
            // The expected name is gone when gone is required and comes before scale; otherwise it
            // is scale. Examples: kind 1 without bitpos names "bitpos"; kind 2 without mask (not
            // required for kind 2) names "scale".
            const std::string first = gone == "scale" ? "offset"
                                      : needed && std::find(order.begin(), order.end(), gone) <
                                                      std::find(order.begin(), order.end(), "scale")
                                          ? gone
                                          : "scale";
            EXPECT_EQ(r, VIRTDB_ROW_MISSING);
            ASSERT_NE(missing, nullptr);
            EXPECT_EQ(std::string(missing), first);
            // The description read so far is there for the message.
            EXPECT_STREQ(e.Description, gone == "description" ? "" : "Engine Speed");
        }
    }
}

// Every kind reads a row that has all columns. The checks show which fields each kind takes from
// the row and that the other fields come out zero or empty.
TEST_F(VirtDB, FullRowOfEachKind) {
    for (int kind = 1; kind <= 6; ++kind) {
        SCOPED_TRACE(kind);
        one(kind, kFullRow);
        _virtdbparm e;
        // Fills the record with a byte pattern first, so any field the reader did not set would
        // fail the zero or empty checks.
        memset(&e, 0x5A, sizeof e);
        const char *missing = nullptr;
        ASSERT_EQ(read(kind, &e, &missing), VIRTDB_ROW_OK);
        EXPECT_EQ(missing, nullptr);
        // Kinds 1, 4, 5 and 6 read mask, value, request and requestwait. Kind 2 alone reads
        // framerate and the PCM columns. Kind 3 reads neither group.
        const bool queries = kind != 2 && kind != 3, pcm = kind == 2;
        EXPECT_STREQ(e.Description, "Engine Speed");
        EXPECT_STREQ(e.Interface, "CAN");
        EXPECT_STREQ(e.Units, "rpm");
        EXPECT_STREQ(e.DataFormat, "U");
        EXPECT_EQ(e.BitLength, 16);
        EXPECT_EQ(e.BitPosition, 24);
        EXPECT_EQ(e.Offset, -40.0f);
        EXPECT_EQ(e.Scale, 0.125f);
        // NodeName and ConnID are not columns of a row, so they come out empty for every kind.
        EXPECT_STREQ(e.NodeName, "");
        EXPECT_STREQ(e.ConnID, "");
        EXPECT_STREQ(e.AcceptMask, queries ? "0x00FFFF00" : "");
        EXPECT_STREQ(e.AcceptValue, queries ? "0x00F00400" : "");
        EXPECT_STREQ(e.Request, queries ? "0x18EA00FE" : "");
        EXPECT_EQ(e.RequestWait, queries ? 0.5f : 0.0f);
        // The frame size of 8 reaches the record only for kinds 2 and 3.
        EXPECT_EQ(e.DataFrameSize, queries ? 0u : 8u);
        EXPECT_EQ(e.FrameRate, pcm ? 20.0f : 0.0f);
        EXPECT_STREQ(e.ID, "EngSpd");
        EXPECT_STREQ(e.Measurand, "Speed");
        EXPECT_EQ(e.Min, 0.0f);
        EXPECT_EQ(e.Max, 8000.0f);
        EXPECT_EQ(e.Expires, 2.5f);
        // Set because the invalid column holds a number.
        EXPECT_EQ(e.InvalidDefined, 1);
        EXPECT_EQ(e.Invalid, 7000.0f);
        EXPECT_EQ(e.AVTCal, 0);
        EXPECT_STREQ(e.SigUnits, pcm ? "Counts" : "");
        EXPECT_EQ(e.SrcBitSize, pcm ? 12 : 0);
        EXPECT_EQ(e.ManualCal, 0);
    }
}

// Checks the data format and bit length. U, S16, F and "Unsigned" are accepted with lengths from 0
// to 32. A length above 32, a negative or overflowing length, a lower-case or unknown format, or
// an empty format gives VIRTDB_ROW_UNSUPPORTED.
TEST_F(VirtDB, DataTypeCheck) {
    struct Case {
        const char *format, *bits;
        int result;
    };
    const Case cases[] = {
        {"U", "12", VIRTDB_ROW_OK},           {"S16", "32", VIRTDB_ROW_OK},
        {"F", "32", VIRTDB_ROW_OK},           {"Unsigned", "0", VIRTDB_ROW_OK},
        {"U", "33", VIRTDB_ROW_UNSUPPORTED},  {"U", "-1", VIRTDB_ROW_UNSUPPORTED},
        {"U", "99999999999", VIRTDB_ROW_UNSUPPORTED}, {"u", "8", VIRTDB_ROW_UNSUPPORTED},
        {"X", "8", VIRTDB_ROW_UNSUPPORTED},   {"", "8", VIRTDB_ROW_UNSUPPORTED},
        {"U", "abc", VIRTDB_ROW_OK},  // no number: length 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.bits);
        auto row = kFullRow;
        row["dataformat"] = c.format;
        row["bitlength"] = c.bits;
        one(1, row);
        _virtdbparm e;
        EXPECT_EQ(read(1, &e, nullptr), c.result);
        // The format text is copied into the record even when the row is refused.
        EXPECT_STREQ(e.DataFormat, c.format);
    }
}

// Each case changes the full row, reads it with the given kind and runs its own checks on the
// record.
TEST_F(VirtDB, OptionalColumns) {
    struct Case {
        int kind;
        std::map<std::string, std::string> change; // "-" removes the column
        // Runs on the record after a read that returned VIRTDB_ROW_OK.
        std::function<void(const _virtdbparm &)> check;
    };
    // First case: the defaults of kind 1 when its optional columns are absent. Expires becomes 5,
    // InvalidDefined 0, and the other fields become 0 or empty.
    const Case cases[] = {
        {1, {{"min", "-"}, {"max", "-"}, {"expires", "-"}, {"invalid", "-"}, {"id", "-"}, {"measurand", "-"},
             {"request", "-"}, {"requestwait", "-"}},
         [](const _virtdbparm &e) {
             EXPECT_EQ(e.Min, 0.0f);
             EXPECT_EQ(e.Max, 0.0f);
             EXPECT_EQ(e.Expires, 5.0f);
             EXPECT_EQ(e.InvalidDefined, 0);
             EXPECT_STREQ(e.ID, "");
             EXPECT_STREQ(e.Measurand, "");
             EXPECT_STREQ(e.Request, "");
             EXPECT_EQ(e.RequestWait, 0.0f);
         }},
        {2, {{"expires", "-"}, {"avtcal", "-"}, {"sigunits", "-"}, {"srcbitsize", "-"}, {"manualcal", "-"}},
         [](const _virtdbparm &e) {
             // Kind 2 defaults differ: Expires is 1, AVTCal 1, the signal units "A/D Counts" and
             // the source bit size 16.
             EXPECT_EQ(e.Expires, 1.0f);
             EXPECT_EQ(e.AVTCal, 1);
             EXPECT_STREQ(e.SigUnits, "A/D Counts");
             EXPECT_EQ(e.SrcBitSize, 16);
             EXPECT_EQ(e.ManualCal, 0);
         }},
        // The range only when both parse and min lies below max.
        {1, {{"min", "0"}, {"max", "0"}}, [](const _virtdbparm &e) { EXPECT_EQ(e.Max, 0.0f); }},
        {1, {{"min", "5"}, {"max", "-"}}, [](const _virtdbparm &e) { EXPECT_EQ(e.Min, 0.0f); }},
        {1, {{"min", "10"}, {"max", "5"}},
         [](const _virtdbparm &e) {
             EXPECT_EQ(e.Min, 0.0f);
             EXPECT_EQ(e.Max, 0.0f);
         }},
        {1, {{"min", "abc"}, {"max", "5"}}, [](const _virtdbparm &e) { EXPECT_EQ(e.Max, 0.0f); }},
        {1, {{"min", "-1.5e2"}, {"max", "2x"}},
         [](const _virtdbparm &e) {
             // Numbers are read from their leading text: "-1.5e2" gives -150, and "2x" gives 2
             // because the trailing x is ignored.
             EXPECT_EQ(e.Min, -150.0f);
             EXPECT_EQ(e.Max, 2.0f);
         }},
        // An invalid value that is no number counts as not given.
        {1, {{"invalid", "abc"}}, [](const _virtdbparm &e) { EXPECT_EQ(e.InvalidDefined, 0); }},
        {1, {{"invalid", ""}}, [](const _virtdbparm &e) { EXPECT_EQ(e.InvalidDefined, 0); }},
        {1, {{"invalid", "12 volts"}},
         [](const _virtdbparm &e) {
             // Only the leading number counts, so "12 volts" defines an invalid value of 12.
             EXPECT_EQ(e.InvalidDefined, 1);
             EXPECT_EQ(e.Invalid, 12.0f);
         }},
        // Out of a float's range: infinity, never an undefined conversion.
        {1, {{"offset", "1e300"}, {"scale", "-1e300"}},
         [](const _virtdbparm &e) {
             EXPECT_EQ(e.Offset, INFINITY);
             EXPECT_EQ(e.Scale, -INFINITY);
         }},
        // Texts cut at their fields.
        {1, {{"id", "ABCDEFGHIJKLMNOP"}, {"measurand", "Rotational Speed X"}, {"interface", "ABCDEFGHIJKLMNOPQ"},
             {"description", std::string(70, 'd')}},
         [](const _virtdbparm &e) {
             // Each text keeps only as much as its field holds: 12 characters for ID, 15 for
             // Measurand and Interface, 63 for Description.
             EXPECT_STREQ(e.ID, "ABCDEFGHIJKL");
             EXPECT_STREQ(e.Measurand, "Rotational Spee");
             EXPECT_STREQ(e.Interface, "ABCDEFGHIJKLMNO");
             EXPECT_EQ(std::string(e.Description), std::string(63, 'd'));
         }},
        {3, {{"dataframesize", "-1"}}, [](const _virtdbparm &e) { EXPECT_EQ(e.DataFrameSize, 0xFFFFFFFFu); }},
        {3, {{"dataframesize", "99999999999"}},
         [](const _virtdbparm &e) { EXPECT_EQ(e.DataFrameSize, 0xFFFFFFFFu); }},
    };
    // Index of the case, shown in the trace.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        auto row = kFullRow;
        for (const auto &[k, v] : c.change) {
            // A value of "-" removes the column; any other value replaces it or adds it.
            if (v == "-")
                row.erase(k);
            else
                row[k] = v;
        }
        one(c.kind, row);
        _virtdbparm e;
        ASSERT_EQ(read(c.kind, &e, nullptr), VIRTDB_ROW_OK);
        c.check(e);
    }
}

// A Cat PCM row with manualcal 1 also reads its own calibration columns into CalDefined, CalMode,
// CalEngValue and CalSigValue.
TEST_F(VirtDB, CatPcmManualCalibrationRowFieldByField) {
    auto row = kFullRow;
    row["manualcal"] = "1";
    // The 1 and 2 suffixes go to index 0 and 1 of the array fields.
    const std::map<std::string, std::string> cal = {{"caled", "1"},      {"calmode1", "2"},  {"calmode2", "3"},
                                                    {"caleng1", "-10"},  {"caleng2", "250"}, {"calsig1", "5"},
                                                    {"calsig2", "4000"}};
    for (const auto &[k, v] : cal)
        row[k] = v;
    one(2, row);
    _virtdbparm e;
    ASSERT_EQ(read(2, &e, nullptr), VIRTDB_ROW_OK);
    EXPECT_EQ(e.ManualCal, 1);
    EXPECT_EQ(e.CalDefined, 1);
    EXPECT_EQ(e.CalMode[0], 2);
    EXPECT_EQ(e.CalMode[1], 3);
    EXPECT_EQ(e.CalEngValue[0], -10.0f);
    EXPECT_EQ(e.CalEngValue[1], 250.0f);
    EXPECT_EQ(e.CalSigValue[0], 5.0f);
    EXPECT_EQ(e.CalSigValue[1], 4000.0f);
    // Each calibration column is required once the row asks for its own calibration.
    for (const auto &[gone, v] : cal) {
        SCOPED_TRACE(gone);
        // Each copy lacks exactly one calibration column, and the reader must name that column as
        // missing.
        auto r = row;
        r.erase(gone);
        one(2, r);
        const char *missing = nullptr;
        EXPECT_EQ(read(2, &e, &missing), VIRTDB_ROW_MISSING);
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(gone, missing);
    }
    // Without manual calibration they are not looked for.
    row["manualcal"] = "0";
    row.erase("caled");
    one(2, row);
    EXPECT_EQ(read(2, &e, nullptr), VIRTDB_ROW_OK);
    // Other kinds never read them.
    row["manualcal"] = "1";
    // The same row read as kind 1 succeeds without any calibration field, and ManualCal stays 0
    // although the row holds 1.
    one(1, row);
    EXPECT_EQ(read(1, &e, nullptr), VIRTDB_ROW_OK);
    EXPECT_EQ(e.ManualCal, 0);
}

// A data base opens only as <kind directory>/<interface>/<name>.txt. Names and interfaces that
// lead outside that directory fail, even though the secret files they point at exist.
TEST_F(VirtDB, OpensOnlyBeneathTheDataBaseDirectory) {
    // Two data rows; the header line is not counted as an entry.
    put("VBus_db/CAN/engine.txt", Table({"description"}, {{"a"}, {"b"}}));
    put("secret.txt", Table({"description"}, {{"s"}}));
    put("VBus_db/secret.txt", Table({"description"}, {{"s"}}));
    ASSERT_EQ(CHN(OpenVirtDataBase)(1, g.get(), "CAN", "engine", &db), 1);
    EXPECT_EQ(db.Table->EntryCount(), 2);
    // Relative holds the path below the installation directory.
    EXPECT_STREQ(db.Relative, "VBus_db/CAN/engine.txt");
    // Kind 6 finds the same file because it shares VBus_db with kind 1.
    ASSERT_EQ(CHN(OpenVirtDataBase)(6, g.get(), "CAN", "engine", &db), 1);
    struct Case {
        const char *iface, *name, *relative;
    };
    // Each case fails. The first file does not exist; the others lead out of the directory, use
    // backslashes or start with a dot.
    const Case cases[] = {
        {"CAN", "missing", "VBus_db/CAN/missing.txt"},
        {"..", "secret", "VBus_db/../secret.txt"},
        {"CAN", "..\\..\\secret", "VBus_db/CAN/..\\..\\secret.txt"},
        {"CAN", "../../secret", "VBus_db/CAN/../../secret.txt"},
        {"CAN", ".engine", "VBus_db/CAN/.engine.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // After a failed open, Table and File are null, but Relative still holds the path that was
        // tried.
        EXPECT_EQ(CHN(OpenVirtDataBase)(1, g.get(), c.iface, c.name, &db), 0);
        EXPECT_EQ(db.Table, nullptr);
        EXPECT_EQ(db.File, nullptr);
        EXPECT_STREQ(db.Relative, c.relative);
    }
    // Kind 2 looks in CatP_db, where no engine data base exists.
    EXPECT_EQ(CHN(OpenVirtDataBase)(2, g.get(), "CAN", "engine", &db), 0);
}

// A Cat ECM message row gives description, interface and ID; device and connector come
// from the connection ID and stay as they were.
TEST_F(VirtDB, CatEcmMessageRows) {
    // Rows 0 and 2 to 4 have bit length 0 and count as messages. Row 3 has only a description. Row
    // 5 is one empty cell. Row 2 has no id cell.
    put("CatE_db/ECM/msg.txt", Table({"description", "interface", "bitlength", "id"},
                                     {{"Status", "ECM", "0", "Msg1"},
                                      {"Speed", "ECM", "16", "Spd"},
                                      {"Fault", "ECM", "0"},
                                      {"Short"},
                                      {"Long", "ECM", "0", "ABCDEFGHIJKLMNOP"},
                                      {""}}));
    // A data base with no id column at all.
    put("CatE_db/ECM/noid.txt", Table({"description", "interface", "bitlength"}, {{"Plain", "ECM", "0"}}));
    struct Case {
        const char *name;
        int row, result, message;
        const char *missing, *description, *iface, *id;
    };
    // Fields: data base, row, return of ReadVirtDBMsgRow, return of VirtDBRowIsMessage, missing
    // tag, then the expected description, interface and ID. Rows 6 and -1 lie outside the table,
    // so the description is named as missing.
    const Case cases[] = {
        {"msg", 0, 1, 1, nullptr, "Status", "ECM", "Msg1"},
        {"msg", 1, 1, 0, nullptr, "Speed", "ECM", "Spd"},
        {"msg", 2, 1, 1, nullptr, "Fault", "ECM", ""},
        {"msg", 3, 0, 0, "interface", "Short", "", ""},
        {"msg", 4, 1, 1, nullptr, "Long", "ECM", "ABCDEFGHIJKL"},
        {"msg", 5, 0, 0, "interface", "", "", ""},
        {"msg", 6, 0, 0, "description", "", "", ""},
        {"msg", -1, 0, 0, "description", "", "", ""},
        {"noid", 0, 1, 1, nullptr, "Plain", "ECM", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.row));
        ASSERT_EQ(CHN(OpenVirtDataBase)(3, g.get(), "ECM", c.name, &db), 1);
        _msgdbparm e;
        // Fills the record with a pattern, then sets Device and Connector. The checks show that
        // all three text fields are written even when a read fails, and that Device and Connector
        // are kept.
        memset(&e, 'x', sizeof e);
        snprintf(e.Device, sizeof e.Device, "Node1");
        snprintf(e.Connector, sizeof e.Connector, "E1.v001");
        const char *missing = "(before)";
        // This reader returns 1 or 0, not the VIRTDB_ROW codes.
        EXPECT_EQ(CHN(ReadVirtDBMsgRow)(db.Table, c.row, &e, &missing), c.result);
        EXPECT_EQ(std::string(missing ? missing : "(none)"), std::string(c.missing ? c.missing : "(none)"));
        EXPECT_STREQ(e.Description, c.description);
        EXPECT_STREQ(e.Interface, c.iface);
        EXPECT_STREQ(e.ID, c.id);
        EXPECT_STREQ(e.Device, "Node1");
        EXPECT_STREQ(e.Connector, "E1.v001");
        // 1 only for a row that exists and has bit length 0. Row 1 (length 16), row 3 (no length)
        // and rows outside the table give 0.
        EXPECT_EQ(CHN(VirtDBRowIsMessage)(db.Table, c.row), c.message);
    }
}

// Generated IDs have the form "xid_" followed by digits. The tests cover parsing them, finding the
// highest one in use and handing out the next free one.
TEST_F(VirtDB, GeneratedIDs) {
    struct Parse {
        const char *id;
        int ok, number;
    };
    // Accepted: only digits after a lower-case "xid_", with a value up to 32767; leading zeros are
    // allowed. Refused: a sign, a space, trailing letters, upper case, a missing underscore, no
    // digits, or a value above 32767.
    const Parse parses[] = {{"xid_00005", 1, 5}, {"xid_7", 1, 7},       {"xid_32767", 1, 32767},
                            {"xid_32768", 0, 0}, {"xid_99999", 0, 0},   {"xid_", 0, 0},
                            {"xid_-5", 0, 0},    {"xid_ 5", 0, 0},      {"xid_5a", 0, 0},
                            {"XID_5", 0, 0},     {"xid5", 0, 0},        {"xid_00000000001", 1, 1}};
    for (const Parse &p : parses) {
        SCOPED_TRACE(p.id);
        // Preset to -1; the number is checked only for accepted IDs.
        int n = -1;
        EXPECT_EQ(CHN(ParseVirtXid)(p.id, &n), p.ok);
        if (p.ok) {
            EXPECT_EQ(n, p.number);
        }
    }
    // With no channels, the highest number is 0.
    EXPECT_EQ(CHN(HighestVirtXid)(g.get()), 0);
    add("XDMS_VBUS", 107, sizeof(_genvirtxdcr), "xid_00012", "VB1.v001");
    Chan *two = add("XDMS_VBUS", 107, sizeof(_genvirtxdcr), "a", "VB1.v002");
    // The second channel has three IDs. "xid_99999" does not parse, so it does not count; the
    // highest is 41, from the third channel.
    setIDs(two, {"b", "xid_00040", "xid_99999"});
    add("XDMS_VBUS", 107, sizeof(_genvirtxdcr), "xid_00041", "VB1.v003");
    EXPECT_EQ(CHN(HighestVirtXid)(g.get()), 41);

    // Taken: invalid, a channel's ID, an earlier new channel's ID.
    const char *earlier[] = {"NewOne", "xid_00043"};
    EXPECT_EQ(CHN(VirtIDTaken)(g.get(), "NewOne", earlier, 2), 1);
    EXPECT_EQ(CHN(VirtIDTaken)(g.get(), "b", earlier, 2), 1);
    EXPECT_EQ(CHN(VirtIDTaken)(g.get(), "", earlier, 2), 1);
    EXPECT_EQ(CHN(VirtIDTaken)(g.get(), "fresh", earlier, 2), 0);

    // NextVirtXid starts after n, passes over numbers that are taken and stores the number it used
    // in n.
    int n = 41;
    char id[QEM_ITEM_ID_SIZE] = "";
    ASSERT_EQ(CHN(NextVirtXid)(g.get(), &n, earlier, 2, id), 1);
    // 42 is free, so it is used.
    EXPECT_STREQ(id, "xid_00042");
    ASSERT_EQ(CHN(NextVirtXid)(g.get(), &n, earlier, 2, id), 1);
    EXPECT_STREQ(id, "xid_00044"); // 43 was given to an earlier one
    EXPECT_EQ(n, 44);
    // A generated ID another channel already has is passed over.
    n = 11;
    ASSERT_EQ(CHN(NextVirtXid)(g.get(), &n, nullptr, 0, id), 1);
    // Starting after 11: 12 belongs to the first channel, so 13 is given.
    EXPECT_STREQ(id, "xid_00013");
    // The numbers end at 32767; they never wrap to negative or to used ones.
    n = 32766;
    ASSERT_EQ(CHN(NextVirtXid)(g.get(), &n, nullptr, 0, id), 1);
    EXPECT_STREQ(id, "xid_32767");
    strcpy(id, "kept");
    // With n at 32767, no number is left. The call returns 0 and leaves both id and n as they
    // were.
    EXPECT_EQ(CHN(NextVirtXid)(g.get(), &n, nullptr, 0, id), 0);
    EXPECT_STREQ(id, "kept");
    EXPECT_EQ(n, 32767);
}

// VirtDBInfoText writes a channel's parameters as lines of the form "name = value", each ended by
// CR LF.
TEST_F(VirtDB, ParameterText) {
    Chan *vb = add("XDMS_VBUS", 107, sizeof(_genvirtxdcr), "a", "VB1.v001");
    auto *r = vb->x<_genvirtxdcr>();
    snprintf(r->HardInterface, sizeof r->HardInterface, "CAN");
    snprintf(r->DataBase, sizeof r->DataBase, "engine");
    // Printed as 0x and eight upper-case hex digits: 0x00000ABC.
    r->DBChecksum = 0xABC;
    snprintf(r->AcceptMask, sizeof r->AcceptMask, "0xFF");
    snprintf(r->AcceptValue, sizeof r->AcceptValue, "0x10");
    snprintf(r->DataFormat, sizeof r->DataFormat, "U");
    r->DataBitLength = 12;
    r->DataBitPosition = 3;
    r->SigDataOffset = -40;
    r->SigDataScale = 0.5f;
    r->SigDataMin = -40;
    r->SigDataMax = 2000;
    snprintf(r->Request, sizeof r->Request, "0x18EA");
    char text[2048];
    ASSERT_EQ(CHN(VirtDBInfoText)(&vb->c, text, sizeof text), 1);
    // Three header lines and a blank line, then the row's columns. Floats are printed in their
    // shortest form, so -40 and 0.5 appear, not -40.000000.
    EXPECT_STREQ(text, "Hardware Interface = CAN\r\nData Base File = engine\r\nData Base Checksum = 0x00000ABC\r\n\r\n"
                       "mask = 0xFF\r\nvalue = 0x10\r\ndataformat = U\r\nbitlength = 12\r\nbitpos = 3\r\n"
                       "offset = -40\r\nscale = 0.5\r\nmin = -40\r\nmax = 2000\r\nrequest = 0x18EA\r\n");
    char small[16] = "old";
    // A 16-byte buffer cannot hold the text. The call returns 0 and leaves an empty string rather
    // than part of the text.
    EXPECT_EQ(CHN(VirtDBInfoText)(&vb->c, small, sizeof small), 0);
    EXPECT_STREQ(small, "");

    // Cat PCM: its AVT lines and the source range, 2 to the bits less 1 for any length.
    struct Case {
        int32_t bits;
        const char *max;
    };
    // sig max is 2 to the bit size, less 1, printed in %g style. For example, 12 bits gives 4096 -
    // 1 = 4095, 32 bits gives 4294967295 shown as 4.29497e+09, -1 gives 0.5 - 1 = -0.5, and 2000
    // overflows to inf.
    const Case cases[] = {{12, "4095"}, {16, "65535"}, {32, "4.29497e+09"}, {40, "1.09951e+12"},
                          {0, "0"},     {-1, "-0.5"},  {2000, "inf"}};
    Chan *pcm = add("XDMS_CATPCM", 108, sizeof(_genvirtxdcr), "p", "PCM1.v001");
    auto *p = pcm->x<_genvirtxdcr>();
    snprintf(p->PCMAVTName, sizeof p->PCMAVTName, "Boost");
    snprintf(p->Gen.SigUnits, sizeof p->Gen.SigUnits, "A/D Counts");
    p->PCMAVTCal = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        p->SrcDataBitLength = c.bits;
        ASSERT_EQ(CHN(VirtDBInfoText)(&pcm->c, text, sizeof text), 1);
        const std::string t = text;
        // A Cat PCM channel's text has no mask line.
        EXPECT_EQ(t.find("mask ="), std::string::npos);
        EXPECT_NE(t.find("avt name = Boost\r\navt cal defined = true\r\nman cal defined = false\r\n"
                         "sig units = A/D Counts\r\nbit size = " + std::to_string(c.bits) + "\r\nsig min = 0\r\n"
                         "sig max = " + c.max + "\r\n"),
                  std::string::npos)
            << t;
    }
}

// The installation fixture's data bases read as the group add reads them.
TEST_F(VirtDB, FixtureDataBases) {
    // Points the installation directory at the fixture's files for this test only.
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s/install", QEMFIXTURE_DIR);
    // Each fixture data base must have its recorded checksum, so the row cases below read exactly
    // the expected files.
    for (const auto &f : qemfixture::kVirtDataBaseSums) {
        SCOPED_TRACE(f.relative);
        EXPECT_EQ(static_cast<uint32_t>(CHN(GetPCFileChecksum)((std::string(QEMFIXTURE_DIR) + "/install/" +
                                                                f.relative).c_str())),
                  f.sum);
    }
    struct Case {
        int kind;
        const char *iface, *name;
        int row, result;
        const char *missingOrId;  // the missing tag, or the row's id
    };
    // Fields: kind, interface, data base, row, result, and either the expected missing tag or the
    // expected ID.
    const Case cases[] = {
        {1, "CAN", "engine", 0, VIRTDB_ROW_OK, "EngSpd"},
        {1, "CAN", "engine", 3, VIRTDB_ROW_OK, "Dup1"},
        {1, "CAN", "engine", 4, VIRTDB_ROW_OK, "Dup1"},
        {1, "CAN", "engine", 5, VIRTDB_ROW_OK, ""},
        {1, "CAN", "engine", 6, VIRTDB_ROW_UNSUPPORTED, ""}, // optional columns not read,
        {1, "CAN", "engine", 7, VIRTDB_ROW_MISSING, "mask"},
        {1, "CAN", "engine", 8, VIRTDB_ROW_OK, "AmbT"},
        {1, "CAN", "engine", 9, VIRTDB_ROW_UNSUPPORTED, ""},
        {6, "CAN", "trans", 1, VIRTDB_ROW_OK, "Gear"},
        {1, "J1708", "body", 1, VIRTDB_ROW_OK, ""},
        {1, "J1708", "nounits", 0, VIRTDB_ROW_MISSING, "units"},
        {2, "PCM", "engine", 0, VIRTDB_ROW_OK, "Boost"},
        {2, "PCM", "engine", 1, VIRTDB_ROW_OK, "FuelP"},
        {2, "PCM", "engine", 3, VIRTDB_ROW_OK, ""},
        {2, "PCM", "engine", 4, VIRTDB_ROW_MISSING, "calsig2"},
        {2, "PCM2", "trans", 0, VIRTDB_ROW_OK, "ConvT"},
        {3, "ECM", "engine", 1, VIRTDB_ROW_OK, "EcmMsg1"},
        {3, "ECM2", "trans", 0, VIRTDB_ROW_OK, "TrOilT"},
        {4, "J1708", "serial", 0, VIRTDB_ROW_OK, "EngHrs"},
        {4, "RS232", "ascii", 0, VIRTDB_ROW_OK, "Weight"},
        {5, "NMEA", "gps", 2, VIRTDB_ROW_OK, "GndSpd"},
        {5, "NMEA2", "gps2", 0, VIRTDB_ROW_OK, "Alt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.iface) + " " + c.name + " " + std::to_string(c.row));
        ASSERT_EQ(CHN(OpenVirtDataBase)(c.kind, g.get(), c.iface, c.name, &db), 1);
        _virtdbparm e;
        const char *missing = nullptr;
        EXPECT_EQ(CHN(ReadVirtDBRow)(c.kind, db.Table, c.row, &e, &missing), c.result);
        // Compares the missing tag for VIRTDB_ROW_MISSING and the record's ID for every other
        // result.
        EXPECT_EQ(c.result == VIRTDB_ROW_MISSING ? std::string(missing ? missing : "(none)") : std::string(e.ID),
                  c.missingOrId);
    }
    // Cat PCM defaults of a row that has none of the optional columns.
    ASSERT_EQ(CHN(OpenVirtDataBase)(2, g.get(), "PCM", "engine", &db), 1);
    _virtdbparm e;
    ASSERT_EQ(CHN(ReadVirtDBRow)(2, db.Table, 3, &e, nullptr), VIRTDB_ROW_OK);
    EXPECT_EQ(e.SrcBitSize, 16);
    EXPECT_EQ(e.AVTCal, 1);
    EXPECT_STREQ(e.SigUnits, "A/D Counts");
    // Cat ECM message entries are those of bit length 0.
    ASSERT_EQ(CHN(OpenVirtDataBase)(3, g.get(), "ECM", "engine", &db), 1);
    std::vector<int32_t> bits;
    // ReadVirtDBLong returns 1 when it reads the row's bitlength; b is preset to -1 to show that
    // it was written.
    for (int r = 0; r < db.Table->EntryCount(); ++r) {
        int32_t b = -1;
        EXPECT_EQ(CHN(ReadVirtDBLong)(db.Table, r, "bitlength", &b), 1);
        bits.push_back(b);
    }
    // Rows 1 and 3 have length 0, so they are the data base's two messages.
    EXPECT_EQ(bits, (std::vector<int32_t>{16, 0, 8, 0}));
}

} // namespace
