// The real server ("-qem") boots on the rack that carries one board of every simulated
// kind (testing/racks/full.rack), its boards played by simrack: the boot binds every
// board, and the ControlPanel's inventory ('Q', 'H') lists each one as the desktop's board
// checks read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linkclient.h"
#include "vesk/testing/server.h"

namespace {

using vesk::linkclient::Connection;
using vesk::linkclient::ControlPanel;
using vesk::linkclient::Wire;

std::string full_rack() { return std::string(VESK_SOURCE_DIR) + "/testing/racks/full.rack"; }

class FullRack : public vesk::testing::ServerTest {
protected:
    // The HLS board finds its smart modules during the boot, in manager rounds that wait
    // for the loop timer: the boot goes on only as the test steps it.
    void boot()
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root()));
        ASSERT_TRUE(rack_.start(full_rack()));
        ASSERT_TRUE(server().start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
        for (int i = 0; i < 20000 && server().running(); i++) {
            server().step_ticks(1);
            if (server().wait_log("veskserver running", std::chrono::milliseconds(1)))
                break;
        }
        ASSERT_TRUE(server().wait_listening()) << server().log();
    }
    vesk::testing::RackProcess rack_{root()};
};

// The rack's boards in slot order, with what 'Q' marks them and the shape of their 'H'
// entry after the designation (T a text, W a word; "" for a kind 'H' refuses).
struct Board {
    const char *name;
    uint8_t q;
    const char *designation;
    const char *shape;
};
const Board kBoards[] = {
    {"MPB_0", 0, "MPBQX01", "TTWTTT"},
    {"Brg_3", 0, "BRGQX01", "TTWWW"},
    {"DIO_5", 0, "DIOQX01", "TTWWTTWWWWWW"},
    {"UDB_6", 0, "UDBQX01", "TTWWWTT"},
    {"HLSS_7", 9, "", ""},
    {"IsoTC_8", 0, "ITBQX01", "TTWWW"},
    {"StdTC_9", 0, "TCBQX01", "TTWWW"},
    {"MDI_13", 0, "MDIQX01", "TT"},
    {"GPS_14", 0, "GPSQX01", "TTW"},
    {"MPBSer", 0, "MPSQX01", "TTW"},
};

TEST_F(FullRack, InventoryListsEveryBoard)
{
    boot();
    const std::string clients = server().exchange("GET /clientinfo HTTP/1.0\r\n\r\n");
    for (const Board &b : kBoards)
        EXPECT_NE(clients.find(std::string("name: ") + b.name + "\n"), std::string::npos) << b.name << "\n" << clients;

    Connection c = Connection::tcp("127.0.0.1");
    ControlPanel cp(c);
    cp.open();
    c.send(Wire().u8('Q'));
    std::vector<std::string> names;
    for (std::string n = c.text(); !n.empty(); n = c.text())
        names.push_back(n);
    ASSERT_EQ(names.size(), std::size(kBoards));
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(names[i], kBoards[i].name);
        EXPECT_EQ(c.u8(), kBoards[i].q) << names[i];
    }

    for (const Board &b : kBoards) {
        if (!*b.shape)
            continue;
        SCOPED_TRACE(b.name);
        c.send(Wire().u8('H').slot(b.name));
        EXPECT_EQ(c.text(), b.designation);
        std::vector<uint16_t> words;
        std::vector<std::string> texts;
        for (const char *s = b.shape; *s; s++) {
            if (*s == 'T')
                texts.push_back(c.text());
            else
                words.push_back(c.u16());
        }
        const std::string name = b.name;
        if (name == "GPS_14" || name == "MPBSer") {
            EXPECT_EQ(texts[0], name == "MPBSer" ? "n/a" : "v1.0");
        }
        if (name == "IsoTC_8" || name == "StdTC_9") {
            EXPECT_EQ(texts[0], "v1.0");
            EXPECT_EQ(texts[1], name == "IsoTC_8" ? "QXITC.01-1" : "QXSTC.01-1");
        }
        if (name == "DIO_5") { // no vehicle-bus bank board on any bank
            EXPECT_EQ(std::vector<uint16_t>(words.end() - 6, words.end()), std::vector<uint16_t>(6, 0));
        }
    }
    EXPECT_TRUE(c.nothing_pending());
    // 'H' has no entry for the HLS board: the request is refused and the connection ends.
    c.send(Wire().u8('H').slot("HLSS_7"));
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_TRUE(server().running()) << server().log();
}

} // namespace
