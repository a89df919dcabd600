// The boards of a modelled device, for the device model's control sub-link: the board
// list ('Q') and the board query ('H': model code, code version, serial number, then the
// module answer that the board type's device load reads, followed by its parent slot 'i'
// and its ECN block 'J'), a board's characterization block ('h') and locks ('I'), and the
// board settings the desktop sends, recorded in order:
// the DIO configuration and the UDB power modes ('b'), the bit-wise and counter transducer
// blocks ('T', one device, 12 and 104 bytes) and the output word ('v', written or read back). The smart
// board query ('j') answers each board it names as 'H' does.
//
// A refusal is asked for by the request's letter and its count among control requests
// of that letter (from 1, the device model's own letters too): the connection ends at that
// request unanswered, as a device that failed it, and "<letter> refused" recorded; what the
// desktop still sends on it is recorded by the device model (`afterRefusals`).
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "boardlist.h"
#include "devicemodel.h"

namespace vesk::testing {

struct StackBoard {
    std::string id;
    uint8_t kind = 0;         // the list's kind byte
    std::string model;        // "MPBQX01", "DIOQX01", "UDBQX01" ...
    std::string version;
    std::string serial;
    std::string answer;       // the module answer after the serial number
    uint32_t slot = 1;
    int banks = 3;            // DIO configuration records the board takes
    uint16_t word = 0;        // the output word a read gives back
    std::string charData;     // the characterization block ('h'); empty: none reported
    bool locks = false;       // the characterization locks ('I') are present
    uint8_t lock[2] = {0, 0};
};

class BoardStack : public DeviceModel::Extension {
public:
    // The module answers of the kinds the tests stack: a processor board without a PC
    // card; a DIO board (its vehicle bus modules per bank and position, banks of a lite
    // board: 1); a universal digital board with its daughter board type.
    static StackBoard processor(const std::string &id);
    static StackBoard dio(const std::string &id, const std::vector<std::pair<bool, bool>> &modules, bool lite = false);
    static StackBoard udb(const std::string &id, uint16_t daughter);
    // Analog cards: a low level card and a bridge card (its daughter board type).
    static StackBoard lowLevel(const std::string &id);
    static StackBoard bridge(const std::string &id, uint16_t daughter = 0);
    // A smart-module high level card without modules, answered by the smart board query
    // ('j') rather than the board query.
    static StackBoard smartHighLevel(const std::string &id);

    void add(StackBoard board);
    void clear();
    void refuse(char letter, int nth = 1);
    // The board's transducer blocks ('T') are `size` bytes whatever its kind and masks
    // (the virtual modules' blocks, for instance); a read of one answers zeros.
    void xdcrBlockSize(const std::string &board, size_t size);

    // The requests, one line each: "Q", "H DIO1", "j 9 HLS1", "i DIO1", "J 3", "h LLB1", "I 3 4",
    // "b 11 DIO1", "b 15 UDB1 5 4",
    // "T 1 MPB1 3ff", "v 1 MPB1 set 8", "v 11 DIO1 1 set 3", "v 15 UDB1 0 mask 5 set 4",
    // "v 1 MPB1 get" (kind, then board and, where the request has them, bank, mask and
    // value; a 'T' line gives the device's first mask word in hex).
    std::vector<std::string> requests() const;
    // The DIO configuration and transducer blocks received, in order.
    std::vector<std::string> blocks() const;

    bool handles(char letter) const override;
    bool serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) override;

private:
    const StackBoard *find(const std::string &id) const;

    mutable std::mutex mu_;
    std::vector<StackBoard> boards_;
    std::map<std::string, size_t> xdcrSizes_;
    std::vector<std::string> requests_;
    std::vector<std::string> blocks_;
    mutable std::map<char, int> seen_;
    std::map<char, int> refuse_;
    mutable bool refusing_ = false;
};

} // namespace vesk::testing
