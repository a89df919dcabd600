// The expansion-board command channel in-process: a board played on the other end of a
// socket pair, packets written to it and read back through the client's reader.
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "sim/expmod.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Hooks installed in SetUp append each error type and each (slot, code) pair raised through the
// app hooks; SetUp empties both lists, so each test sees only its own errors.
std::vector<int> g_server_errors;
std::vector<std::pair<int, int>> g_legacy_errors;
void on_server_error(int type) { g_server_errors.push_back(type); }
void on_legacy_error(int slot, int code) { g_legacy_errors.emplace_back(slot, code); }

std::vector<std::string> g_data;
// Data handler for the client: it keeps a copy of each packet it is given and returns 1. The tests
// compare these copies with whole sim_data_packet strings, header included.
int data_handler(e_Server *, int, char *bytes, int count)
{
    g_data.emplace_back(bytes, static_cast<size_t>(count));
    return 1;
}

int g_hook_calls = 0;
// Response hook that only counts its calls and returns 0.
int count_hook(e_Server *, void *, void *)
{
    g_hook_calls++;
    return 0;
}

// Each test gets a server with one device client named Brg_1 on one end of a Unix socket pair. The
// test holds the other end in peer and writes or reads bytes there as the board.
class Expmod2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_server_errors.clear();
        g_legacy_errors.clear();
        g_data.clear();
        g_hook_calls = 0;
        e_sv_AppHooks h{};
        h.server_error = on_server_error;
        h.legacy_error = on_legacy_error;
        // The hooks go in before the server opens; TearDown takes them out with nullptr only after
        // the server has closed.
        e_sv_install_app(&h);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        int sp[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        // Only the server's end is nonblocking; raw_sent reads peer with MSG_DONTWAIT instead.
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        ASSERT_NE(c, nullptr);
        // Mode and names are set before sv_expmod2_setup, which must return 1 for the channel to
        // exist.
        c->mode = ModeDevice;
        c->name = strdup("Brg_1");
        c->connector = strdup("Brg_1");
        id = c->client_id;
        peer = sp[1];
        ASSERT_EQ(sv_expmod2_setup(sv, id), 1);
        // Sends can grow the table, so the helpers below read ch->size, ch->requests and
        // ch->claimed afresh on every call.
        ch = sv_expmod2_channel(sv, id);
        ASSERT_NE(ch, nullptr);
    }
    void TearDown() override
    {
        close(peer);
        vesk::testing::close_server(sv);
        e_sv_install_app(nullptr);
    }
    // The board sends bytes; the server reads them at once.
    void feed(const std::string &bytes)
    {
        // The whole string must go in one write. e_sv_read_client then takes it in one call and
        // must return 1, so each feed is a single read on the server side.
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(e_sv_read_client(sv, id), 1);
    }
    // Packets the server has sent to the board. The fixture's carry string goes to every call, so
    // whatever sim_read_packets keeps there lasts from one call to the next.
    std::vector<SimPacket> sent() { return sim_read_packets(peer, carry); }
    std::string raw_sent()
    {
        std::string all;
        char buf[4096];
        ssize_t n;
        // Drains peer without waiting: the loop ends when recv finds nothing left (-1) or the end
        // of the stream (0).
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }
    // Finds the record holding low port n (0xFF00 + n on the wire) by a linear scan over ch->size
    // records. Unused records hold port -1; the scan returns nullptr when no record holds n.
    e_Expmod2Request *record(int n)
    {
        for (uint32_t i = 0; i < ch->size; i++)
            if (ch->requests[i].port == n)
                return &ch->requests[i];
        return nullptr;
    }
    // Claim flag of low port n, taken as bit n % 4 of claimed[n / 4]; port 255, for example, reads
    // bit 3 of element 63.
    bool claimed(int n) const { return (ch->claimed[n / 4] >> (n % 4)) & 1u; }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    int id = -1, peer = -1;
    e_Expmod2Channel *ch = nullptr;
    std::string carry;
};

TEST_F(Expmod2, SetupHoldsTheTwoExceptionPorts)
{
    // The table starts with four records. Records 0 and 1 hold the exception ports 254 and 255
    // with request "none", and both are claimed; neither counts as a pending request.
    EXPECT_EQ(ch->size, 4u);
    EXPECT_EQ(ch->requests[0].port, 254);
    EXPECT_EQ(ch->requests[1].port, 255);
    EXPECT_STREQ(ch->requests[0].request, "none");
    EXPECT_EQ(ch->requests[0].exception_port, 1);
    EXPECT_TRUE(claimed(254) && claimed(255));
    EXPECT_EQ(sv_expmod2_requests_pending(sv, id), 0);
    EXPECT_EQ(sv_expmod2_is_expmod2_client(sv, id), 1);
}

TEST_F(Expmod2, CommandPacketsCarryThePadOnlyForOddTexts)
{
    struct Case {
        const char *text;
        std::string bytes;
    } cases[] = {
        {"HELLO", std::string("\x07\x00\x00\xFF" "HELLO\0", 10)},
        {"HELO", std::string("\x06\x00\x01\xFF" "HELO", 8)},
    };
    // Cases run in order on one channel, so HELLO claims port 0xFF00 and HELO the next one,
    // 0xFF01. Each packet is a 16-bit little-endian length counting the 2 port bytes and the text
    // (2 + 5 = 7, 2 + 4 = 6), then the port, then the text. Only the odd-length text gets a
    // trailing zero byte.
    for (const Case &c : cases) {
        sv_expmod2_send_command(sv, id, 0, c.text);
        EXPECT_EQ(raw_sent(), c.bytes) << c.text;
    }
}

TEST_F(Expmod2, FirstPortIsFF00InTheThirdRecordAndTheTableGrows)
{
    // Records 0 and 1 belong to the exception ports, so A lands in record 2 as port 0 and B in
    // record 3. C finds the four-record table full; the table doubles to 8, and the new records
    // start at port -1.
    EXPECT_EQ(sv_expmod2_send_command(sv, id, 0, "A"), 0xFF00);
    EXPECT_EQ(ch->requests[2].port, 0);
    EXPECT_EQ(sv_expmod2_send_command(sv, id, 0, "B"), 0xFF01);
    EXPECT_EQ(ch->size, 4u);
    EXPECT_EQ(sv_expmod2_send_command(sv, id, 0, "C"), 0xFF02);
    EXPECT_EQ(ch->size, 8u);
    EXPECT_EQ(ch->requests[4].port, 2);
    EXPECT_EQ(ch->requests[5].port, -1);
    EXPECT_EQ(sv_expmod2_requests_pending(sv, id), 1);
}

TEST_F(Expmod2, ResponseInThreePacketsGivesLinesAndRelation)
{
    int port = sv_expmod2_send_command(sv, id, 0, "GET NAME=A NAME=B");
    // Each packet's text is added to the response as a line ending in a newline. The request is
    // not done, and take_response gives nullptr, until the ERRNO line arrives.
    feed(sim_packet(static_cast<uint16_t>(port), "A=1"));
    EXPECT_EQ(sv_expmod2_request_done(sv, id, port), 0);
    EXPECT_EQ(sv_expmod2_take_response(sv, id, port), nullptr);
    feed(sim_packet(static_cast<uint16_t>(port), "B=2") + sim_packet(static_cast<uint16_t>(port), "ERRNO=OK"));
    EXPECT_EQ(sv_expmod2_request_done(sv, id, port), 1);
    // The raw text can still be read from record 0 before the response is taken.
    EXPECT_STREQ(record(0)->response, "A=1\nB=2\nERRNO=OK\n");
    // Taking the response parses it into a relation in line order (ERRNO is name 2) and releases
    // the port, so port 0 is no longer claimed.
    e_Relation *r = sv_expmod2_take_response(sv, id, port);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(e_rel_value(r, "A"), "1");
    EXPECT_STREQ(e_rel_value(r, "B"), "2");
    EXPECT_STREQ(e_rel_value(r, "ERRNO"), "OK");
    EXPECT_EQ(e_rel_name_index(r, "ERRNO"), 2);
    e_rel_free(r);
    EXPECT_FALSE(claimed(0));
    EXPECT_EQ(sv_expmod2_requests_pending(sv, id), 0);
}

TEST_F(Expmod2, LongResponsesGrowTheBuffer)
{
    int port = sv_expmod2_send_command(sv, id, 0, "GET");
    std::string line(300, 'x');
    // sim_response takes the low port and adds the closing ERRNO=OK line, as the expected text
    // shows. Both 302-byte lines must come through whole. take_response_text returns a copy that
    // the caller frees with free.
    feed(sim_response(port - 0xFF00, {"V=" + line, "W=" + line}));
    char *text = sv_expmod2_take_response_text(sv, id, port);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "V=" + line + "\nW=" + line + "\nERRNO=OK\n");
    free(text);
}

TEST_F(Expmod2, ResponseOnAnUnclaimedPortChangesNothing)
{
    // Port 7 was never claimed, so no record appears and the claim stays clear. Both packets of
    // the response, the line and the ERRNO line, still count in packets_decoded.
    feed(sim_response(7, {"A=1"}));
    EXPECT_FALSE(claimed(7));
    EXPECT_EQ(record(7), nullptr);
    EXPECT_EQ(sv->clients[id]->packets_decoded, 2);
    // request_done reports 1 for a port with no open request.
    EXPECT_EQ(sv_expmod2_request_done(sv, id, 0xFF07), 1);
}

TEST_F(Expmod2, ErrorResponsesRaiseTheirTypeAndStayClaimed)
{
    struct Case {
        unsigned flags;
        const char *final_line;
        std::vector<int> errors;
    } cases[] = {
        {EXPMOD2_ERROR_RESET, "ERRNO=3", {1}},
        {EXPMOD2_ERROR_RESET, "ERRNO=OK", {}},
        {EXPMOD2_RESET_AFTER_RESPONSE, "ERRNO=OK", {4}},
        {0, "ERRNO=3", {}},
    };
    // The flags decide which error type, if any, the last line raises. ERROR_RESET raises type 1
    // only for an ERRNO other than OK, RESET_AFTER_RESPONSE raises type 4 even on OK, and no flags
    // raise nothing.
    for (const Case &c : cases) {
        g_server_errors.clear();
        int port = sv_expmod2_send_command(sv, id, c.flags, "SET X=1");
        // The hook is added after the send and before the response arrives.
        sv_expmod2_add_response_hook(sv, id, port, count_hook, nullptr, 0);
        int before = g_hook_calls;
        feed(sim_packet(static_cast<uint16_t>(port), c.final_line));
        EXPECT_EQ(g_server_errors, c.errors) << c.final_line;
        EXPECT_EQ(sv_expmod2_request_done(sv, id, port), 1);
        // The hook runs exactly once when no error type was raised, and not at all otherwise.
        EXPECT_EQ(g_hook_calls - before, c.errors.empty() ? 1 : 0) << c.final_line;
        // Whether or not an error was raised, the port stays claimed until release_request frees
        // it.
        EXPECT_TRUE(claimed(port - 0xFF00));
        sv_expmod2_release_request(sv, id, port);
        EXPECT_FALSE(claimed(port - 0xFF00));
    }
}

TEST_F(Expmod2, ExceptionRearmsThePortAndAsksForTheMessage)
{
    // Drains whatever is already waiting on peer, so the later sent() sees only what the exception
    // causes.
    sent();
    // Port 0xFFFF is exception port 255. ERRNO=EXCEPTION rearms its record: it stays claimed, is
    // not done, and its response is emptied.
    feed(sim_packet(0xFFFF, "ERRNO=EXCEPTION"));
    EXPECT_TRUE(claimed(255));
    e_Expmod2Request *r = record(255);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->exception_port, 1);
    EXPECT_EQ(r->request_done, 0);
    EXPECT_STREQ(r->response, "");
    // The server then asks for the message on the first free port, 0xFF00, with a request recorded
    // as detached and reset-after-response.
    std::vector<SimPacket> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].port, 0xFF00);
    EXPECT_EQ(sim_packet_text(out[0]), "GET NAME=EXCEPTION_MESSAGE");
    e_Expmod2Request *ask = record(0);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->detached, 1);
    EXPECT_EQ(ask->reset_after_response, 1);
    // The message's answer is reported as a card exception and stays for the dump.
    feed(sim_response(0, {"EXCEPTION_MESSAGE=overrange"}));
    EXPECT_EQ(g_server_errors, std::vector<int>{4});
    EXPECT_TRUE(claimed(0));
}

TEST_F(Expmod2, OneAndAHalfPacketsKeepTheHalf)
{
    sv->clients[id]->data_handler = data_handler;
    // Two data packets, the second cut after 5 bytes. The first reaches the handler whole, and the
    // 5 bytes wait in the client's input buffer.
    std::string first = sim_data_packet(0x0003, 0x01020304, "abcd");
    std::string second = sim_data_packet(0x0004, 7, "efgh");
    feed(first + second.substr(0, 5));
    ASSERT_EQ(g_data.size(), 1u);
    EXPECT_EQ(g_data[0], first);
    e_Client *c = sv->clients[id];
    EXPECT_EQ(c->input_length, 5);
    EXPECT_EQ(std::string(c->input, 5), second.substr(0, 5));
    // time_stamp and src_iface come from the header of the last whole packet: 0x01020304 and 3.
    EXPECT_EQ(c->time_stamp, 0x01020304);
    EXPECT_EQ(c->src_iface, 3);
    // The rest completes the second packet and the buffer empties. kind_counter then reads 7, the
    // value given to sim_data_packet for the second packet.
    feed(second.substr(5));
    ASSERT_EQ(g_data.size(), 2u);
    EXPECT_EQ(g_data[1], second);
    EXPECT_EQ(c->input_length, 0);
    EXPECT_EQ(c->kind_counter, 7);
}

TEST_F(Expmod2, ShortDataPacketsReachNoHandler)
{
    sv->clients[id]->data_handler = data_handler;
    // Length 5: port and three bytes, no whole time stamp. A zero length is skipped.
    feed(sim_packet(0x0003, "abc") + std::string("\0\0", 2) + sim_packet(0x7E01, ""));
    // None of the three packets reaches the handler and nothing is left buffered. packets_decoded
    // counts 2, and the zero length is not among them.
    EXPECT_TRUE(g_data.empty());
    EXPECT_EQ(sv->clients[id]->input_length, 0);
    EXPECT_EQ(sv->clients[id]->packets_decoded, 2);
}

TEST_F(Expmod2, HugePacketsAreReportedAndOnesThatCanNeverFitDropped)
{
    sv->clients[id]->data_handler = data_handler;
    std::string big = sim_data_packet(0x0003, 1, std::string(2100, 'z'));
    // A 2100-byte payload raises error type 4 but is still handed to the handler whole.
    feed(big);
    EXPECT_EQ(g_server_errors, std::vector<int>{4});
    ASSERT_EQ(g_data.size(), 1u);
    EXPECT_EQ(g_data[0].size(), big.size());
    g_server_errors.clear();
    // Length 0xFFFF: more than the input buffer holds.
    feed(std::string("\xFF\xFF\x03\x00", 4) + std::string(100, 'q'));
    // The impossible length raises type 4 again, and the input is dropped: the 100 bytes after the
    // header are not held.
    EXPECT_EQ(g_server_errors, std::vector<int>{4});
    EXPECT_EQ(sv->clients[id]->input_length, 0);
}

TEST_F(Expmod2, CancelAndDetached)
{
    // Cancelling a request whose response has not come keeps the port claimed; the claim clears
    // only when the response arrives.
    int port = sv_expmod2_send_command(sv, id, 0, "GET A");
    sv_expmod2_cancel_request(sv, id, port);
    EXPECT_TRUE(claimed(0));
    feed(sim_response(0, {"A=1"}));
    EXPECT_FALSE(claimed(0));

    // Cancelling a request whose response has already arrived frees the port at once.
    // sim_response(0, {}) sends only the closing ERRNO line.
    port = sv_expmod2_send_command(sv, id, 0, "GET B");
    feed(sim_response(0, {}));
    EXPECT_TRUE(claimed(0));
    sv_expmod2_cancel_request(sv, id, port);
    EXPECT_FALSE(claimed(0));

    // A detached request frees its own port when its response arrives.
    port = sv_expmod2_send_command(sv, id, EXPMOD2_DETACHED, "SET C=1");
    sv_expmod2_release_request(sv, id, port); // outstanding: nothing happens
    EXPECT_TRUE(claimed(0));
    feed(sim_response(0, {}));
    EXPECT_FALSE(claimed(0));
}

TEST_F(Expmod2, AllPortsClaimedSendsNothing)
{
    // Low ports 0 to 253 are free, since 254 and 255 are the exception ports. A null text still
    // claims a port but sends no packet.
    for (int n = 0; n < 254; n++)
        ASSERT_EQ(sv_expmod2_send_command(sv, id, 0, nullptr), 0xFF00 + n);
    // With all 256 ports claimed, the send returns 0 and sends nothing, though the table has grown
    // to 256 records.
    EXPECT_EQ(sv_expmod2_send_command(sv, id, 0, "X"), 0);
    EXPECT_EQ(ch->size, 256u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Expmod2, LongTextsAreRecordedButNotSent)
{
    std::string text(508, 'a');
    // A 508-byte text is recorded on port 0xFF00 but not sent.
    int port = sv_expmod2_send_command(sv, id, 0, text.c_str());
    EXPECT_EQ(port, 0xFF00);
    EXPECT_STREQ(record(0)->request, text.c_str());
    EXPECT_TRUE(sent().empty());
    // On a fixed port, send_on_port refuses the same text, while send_on_portf, given it through
    // %s, sends it whole.
    EXPECT_EQ(sv_expmod2_send_on_port(sv, id, 0x1234, text.c_str()), 0);
    EXPECT_EQ(sv_expmod2_send_on_portf(sv, id, 0x1234, "%s", text.c_str()), 1);
    std::vector<SimPacket> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].port, 0x1234);
    EXPECT_EQ(out[0].payload, text);
    // Formatted commands longer than the fixed buffer stay whole.
    std::string longer(1500, 'b');
    // A formatted command of 1500 bytes is recorded whole in its request.
    port = sv_expmod2_send_commandf(sv, id, 0, "%s", longer.c_str());
    EXPECT_STREQ(record(port - 0xFF00)->request, longer.c_str());
}

TEST_F(Expmod2, DumpListsClaimedRecords)
{
    int out[2];
    // A second client on its own socket pair receives the dump of Brg_1's records.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
    e_Client *o = e_sv_new_client(sv, out[0]);
    ASSERT_NE(o, nullptr);
    sv_expmod2_send_command(sv, id, EXPMOD2_ERROR_RESET, "GET X");
    sv_expmod2_dump_requests(sv, o->client_id, id);
    // The dump reaches out[1] only after e_sv_flush.
    e_sv_flush(sv, o->client_id);
    char buf[2048] = {};
    ssize_t n = recv(out[1], buf, sizeof buf - 1, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    std::string text(buf, static_cast<size_t>(n));
    // Each record prints its index and its full wire port in lower-case hex (record 0 is 0xfffe,
    // record 2 is 0xff00), then one indented line per field.
    EXPECT_NE(text.find("Request 0 [port 0xfffe]:\n  request: none\n  response:\n  detached: 0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Request 2 [port 0xff00]:\n  request: GET X\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  error_reset: 1\n  reset_after_response: 0\n  exception_port: 0\n  request_done: 0\n\n"),
              std::string::npos);
    close(out[1]);
}

TEST_F(Expmod2, EndOfFileReopensBoardClientsAndDeletesOthers)
{
    // A read of 0 bytes on a board client (slot 3) raises one legacy error with that slot. A read
    // of -1 on a client with no slot (-1) sets deleting to 4. Both calls return 1.
    sv->clients[id]->board_slot = 3;
    EXPECT_EQ(sv_expmod2_reader(sv, id, nullptr, 0), 1);
    ASSERT_EQ(g_legacy_errors.size(), 1u);
    EXPECT_EQ(g_legacy_errors[0].first, 3);
    sv->clients[id]->board_slot = -1;
    EXPECT_EQ(sv_expmod2_reader(sv, id, nullptr, -1), 1);
    EXPECT_EQ(sv->clients[id]->deleting, 4);
}

} // namespace
