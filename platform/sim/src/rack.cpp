// Rack files of the simulated boards and the device files made from them.
#include "sim/rack.h"

#include "sim/card.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// getline drops a trailing empty field, so one is added back: "a\tb\t" gives {"a","b",""}, and
// "\t" gives {"",""}. Every non-empty line yields at least one cell.
std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(line);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    if (!line.empty() && line.back() == sep)
        out.emplace_back();
    return out;
}

// True when s holds no tab, carriage return or newline, any of which would break the tab-separated
// rows written below.
bool clean(const std::string &s) { return s.find_first_of("\t\r\n") == std::string::npos; }

// For "/r/var/state/hw.txt" it makes "/r", "/r/var" and "/r/var/state". Every mkdir error,
// including an existing directory, is ignored.
void make_parents(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

} // namespace

// Boards are appended to boards in row order. The first bad row stops the read, with error naming
// the row, and boards already appended stay in place. card_bytes may be null.
bool sim_rack_read(const std::string &host_path, std::vector<SimRackBoard> *boards, std::string *error,
                   uint64_t *card_bytes)
{
    std::ifstream in(host_path);
    if (!in) {
        *error = "cannot open " + host_path;
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        *error = "no header line";
        return false;
    }
    // Cells are matched to columns by header name, so the columns may come in any order.
    std::vector<std::string> head = split(line, '\t');
    // row counts every file line, with the header as 1 and skipped lines included, so a reported
    // row number matches the file.
    int row = 1;
    while (std::getline(in, line)) {
        row++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells = split(line, '\t');
        // A "card_size" row sets the card size instead of adding a board; a later such row
        // overwrites an earlier one.
        if (cells[0] == "card_size") {
            uint64_t bytes = 0;
            if (cells.size() < 2 || !sim_card_parse_size(cells[1], &bytes)) {
                *error = "row " + std::to_string(row) + ": bad card size";
                return false;
            }
            if (card_bytes)
                *card_bytes = bytes;
            continue;
        }
        std::map<std::string, std::string> v;
        // Cells beyond the header are ignored. Columns a row lacks stay out of v, and operator[]
        // below then yields an empty string for them.
        for (size_t i = 0; i < head.size() && i < cells.size(); i++)
            v[head[i]] = cells[i];
        SimRackBoard b;
        b.name = v["name"];
        b.kind = v["kind"];
        b.address = v["address"];
        b.serial = v["serial"];
        b.version = v["version"];
        b.db_serial = v["db_serial"];
        b.device = v["device"];
        b.app_name = v["app_name"];
        b.gps_model = v["gps_model"];
        b.module_address = v["module_address"];
        b.parent = v["parent"];
        b.interface = v["interface"];
        b.ecns = v["ecns"];
        // The board is visible unless the column holds exactly "0"; an absent or empty column
        // counts as visible.
        b.visible = v["tcevisible"] != "0";
        if (b.name.empty() || b.device.empty() || b.device[0] != '/' || b.device.find("..") != std::string::npos) {
            *error = "row " + std::to_string(row) + ": a board needs a name and an absolute device path";
            return false;
        }
        // An empty column keeps the default channel count, which must still pass the 1..64 check;
        // a non-number gives 0 and is rejected.
        if (!v["channels"].empty())
            b.channels = atoi(v["channels"].c_str());
        if (b.channels < 1 || b.channels > 64) {
            *error = "row " + std::to_string(row) + ": channels out of range";
            return false;
        }
        // volts is a comma list. Empty items are skipped and an unparsable item becomes 0.
        for (const std::string &x : split(v["volts"], ','))
            if (!x.empty())
                b.volts.push_back(strtod(x.c_str(), nullptr));
        b.processor = v["processor"] == "1";
        // A missing or non-numeric divider becomes 0.
        b.counter_divider = static_cast<uint32_t>(strtoul(v["counter_divider"].c_str(), nullptr, 10));
        b.input_divider = static_cast<uint32_t>(strtoul(v["input_divider"].c_str(), nullptr, 10));
        // An empty column keeps the default; a given value must be 0..7. A negative value means no
        // memory image is made for the board.
        if (!v["eeprom"].empty()) {
            b.eeprom = atoi(v["eeprom"].c_str());
            if (b.eeprom < 0 || b.eeprom > 7) {
                *error = "row " + std::to_string(row) + ": board memory device out of range";
                return false;
            }
        }
        // Each item is "channel:name". For example, "3:x" on an 8-channel board gives (3,"x"). The
        // digits must end exactly at the colon, the channel must be 0..channels-1, and the name
        // must not be empty.
        for (const std::string &m : split(v["modules"], ',')) {
            if (m.empty())
                continue;
            size_t colon = m.find(':');
            char *end = nullptr;
            long ch = colon == std::string::npos ? -1 : strtol(m.c_str(), &end, 10);
            if (colon == std::string::npos || end != m.c_str() + colon || ch < 0 || ch >= b.channels ||
                colon + 1 >= m.size()) {
                *error = "row " + std::to_string(row) + ": bad smart module \"" + m + "\"";
                return false;
            }
            b.modules.emplace_back(static_cast<int>(ch), m.substr(colon + 1));
        }
        boards->push_back(b);
    }
    return true;
}

// Writes the hardware list and the device list, then a memory image for each board with an eeprom
// number. Returns 0, or -1 with error set. Every value is checked while both tables are still in
// memory, so a bad board fails before any file is touched.
int sim_rack_write_files(const std::string &root, const std::string &db_device_path,
                         const std::vector<SimRackBoard> &boards, std::string *error)
{
    std::ostringstream hw, db;
    // A board hung on another one (a DIO's GPS or bus bank board) names its parent in both
    // lists (the boot reads the hardware list's row, the client its device file row, where a
    // bus bank module also finds its firmware version); the columns are there only when a
    // board uses them.
    bool links = false;
    for (const SimRackBoard &b : boards)
        links = links || !b.parent.empty() || !b.interface.empty();
    bool ecns = false;
    for (const SimRackBoard &b : boards)
        ecns = ecns || !b.ecns.empty();
    // The three link columns appear only if some board has a parent or interface, and the ecns
    // column only if some board has ecns. Every row then carries the same columns.
    hw << "name\tkind\taddress\tserial\tversion\tdb_serial\ttcevisible"
       << (links ? "\tparent\tinterface\tmodule_address" : "") << (ecns ? "\tecns\n" : "\n");
    db << "qemname\tdevice\tmodule_address\tserver_buffer_hint\tserial" << (links ? "\tparent\tinterface\tversion\n" : "\n");
    for (const SimRackBoard &b : boards) {
        for (const std::string *s : {&b.name, &b.kind, &b.address, &b.serial, &b.version, &b.db_serial, &b.device,
                                     &b.module_address, &b.parent, &b.interface, &b.ecns})
            if (!clean(*s)) {
                *error = "board " + b.name + ": a value holds a tab or a line end";
                return -1;
            }
        hw << b.name << '\t' << b.kind << '\t' << b.address << '\t' << b.serial << '\t' << b.version << '\t'
           << b.db_serial << '\t' << (b.visible ? 1 : 0);
        if (links)
            hw << '\t' << b.parent << '\t' << b.interface << '\t' << b.module_address;
        if (ecns)
            hw << '\t' << b.ecns;
        hw << '\n';
        // The doubled tab leaves server_buffer_hint empty for every board.
        db << b.name << '\t' << b.device << '\t' << b.module_address << "\t\t" << b.serial;
        if (links)
            db << '\t' << b.parent << '\t' << b.interface << '\t' << b.version;
        db << '\n';
    }
    // Each table goes to a .tmp file and is renamed over the target, so a reader sees either the
    // old file or the whole new one.
    for (const auto &[path, text] : {std::pair<std::string, std::string>{root + "/var/state/hw.txt", hw.str()},
                                     {root + db_device_path, db.str()}}) {
        make_parents(path);
        std::string tmp = path + ".tmp";
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        out.close();
        if (!out || rename(tmp.c_str(), path.c_str()) != 0) {
            *error = "cannot write " + path;
            return -1;
        }
    }
    for (const SimRackBoard &b : boards) {
        if (b.eeprom < 0)
            continue;
        std::string path = root + "/dev/vesk/eeprom/" + std::to_string(b.eeprom);
        struct stat st;
        // An existing image is kept, so its contents survive later calls.
        if (stat(path.c_str(), &st) == 0)
            continue;
        make_parents(path);
        std::ofstream out(path, std::ios::binary);
        // A new image is 8192 bytes, all 0xFF.
        out << std::string(8192, '\xFF');
        if (!out) {
            *error = "cannot write " + path;
            return -1;
        }
    }
    return 0;
}
