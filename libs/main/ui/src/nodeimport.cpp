// Reading one network node of another setup file for the node window's import.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "format.h"
#include "main_internal.h"
#include "mainui.h"
#include "qemrecent.h"
#include "qemutlui.h"

namespace {

// Bounds of a node's connect timeout; a value read outside them is clamped to the nearer bound and
// the change is logged as a setup warning through autoSet.
constexpr float kMinTimeout = 2.0f;
constexpr float kMaxTimeout = 10000.0f;

// One key of the import file's profile, read with a 256-character limit; def comes back when the
// key is absent.
std::string key(TQEMReadProfileState *profile, const char *section, const char *name, const char *def) {
    return qemmain::readKey(section, name, def, 256, profile);
}

// A message-table text in a box over the active window, with only an OK button.
void tell(const char *textKey, UINT icon) { mainui::Box(nullptr, mainui::Text(textKey), MB_OK | icon); }

// Records an automatic correction against the section and key it changed, at warning level in the
// setup log.
void autoSet(const std::string &text, const char *section, const char *name) {
    LogQEMSetupEntry(&SharedGlobal, text.c_str(), QEM_LOG_WARNING, section, name);
}

} // namespace

_TAPI_CIdenModuleWin::_TAPI_CIdenModuleWin() = default;
_TAPI_CIdenModuleWin::~_TAPI_CIdenModuleWin() = default;

// Returns a zeroed node filled from the chosen NetNode_ section, or null when there is no profile,
// the sample rate disagrees, no section is left, the pick is cancelled or the allocation fails.
// The node is not linked into SharedGlobal.NodeList here.
_netnode *_TAPI_CIdenModuleWin::AddNodeToList(TQEMReadProfileState *profile) {
    if (profile == nullptr)
        return nullptr;
    TSharedGlobal &g = SharedGlobal;
    // Only a setup that already has nodes needs a matching rate, and the comparison is exact after
    // narrowing to float: 1000.0 matches a master rate of 1000, 999.9999 does not.
    if (g.NodeList != nullptr) {
        const double rate = strtod(key(profile, "Main", "MasterSampleRate", "0.0").c_str(), nullptr);
        if (static_cast<float>(rate) != g.MasterSampleRate) {
            tell("TEXT_IMPORT_BADMASTERRATE", MB_ICONSTOP);
            return nullptr;
        }
    }
    // The count never reaches past the node sections the file holds; a negative one
    // counts as none.
    long announced = strtol(key(profile, "Main", "NumNetNodes", "").c_str(), nullptr, 10);
    if (announced < 0)
        announced = 0;
    const long present = static_cast<long>(qemmain::highestSection(profile, "NetNode_"));
    // Example: NumNetNodes 5 with sections up to NetNode_3 reads NetNode_1 to NetNode_3;
    // NumNetNodes 2 with five sections reads only the first two.
    const long count = announced < present ? announced : present;
    if (count == 0) {
        tell("TEXT_IMPORT_NONODES", MB_ICONINFORMATION);
        return nullptr;
    }
    std::vector<std::string> names, sections;
    for (long i = 1; i <= count; ++i) {
        const std::string section = FormatString("NetNode_%ld", i);
        const std::string name = key(profile, section.c_str(), "NodeName", "Error!");
        // Names the setup already uses are skipped; names and sections are pushed together, so one
        // index names both the node and its section.
        if (CheckDuplicateNodeName(name.c_str()))
            continue;
        names.push_back(name);
        sections.push_back(section);
    }
    if (names.empty()) {
        tell("TEXT_IMPORT_ALLDUPLICATES", MB_ICONINFORMATION);
        return nullptr;
    }
    size_t chosen = 0;
    // A single remaining candidate is taken without asking.
    if (names.size() > 1) {
        _tstrList *items = nullptr;
        for (const auto &n : names)
            TStrListAdd(&items, n.c_str());
        const int pick = SelectItemFromList(items, mainui::Text("TEXT_IMPORT_SELECTNODE").c_str());
        TStrListDest(&items);
        // A negative or out-of-range pick, as from cancelling the list, imports nothing.
        if (pick < 0 || static_cast<size_t>(pick) >= names.size())
            return nullptr;
        chosen = static_cast<size_t>(pick);
    }
    // calloc leaves every field this function does not set at zero.
    auto *node = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
    if (node == nullptr)
        return nullptr;
    const char *sec = sections[chosen].c_str();
    snprintf(node->NodeName, sizeof node->NodeName, "%s", names[chosen].c_str());
    node->NodeType = static_cast<uint32_t>(strtol(key(profile, sec, "NodeType", "1").c_str(), nullptr, 10));
    float timeout = strtof(key(profile, sec, "ConnectTimeout", "0").c_str(), nullptr);
    // Not a number is treated as too short.
    if (!(timeout >= kMinTimeout) || timeout > kMaxTimeout) {
        // Example: 0 becomes 2 and 20000 becomes 10000; not a number fails the first test and
        // becomes 2. The logged text carries both bounds.
        timeout = timeout > kMaxTimeout ? kMaxTimeout : kMinTimeout;
        autoSet(FormatString(mainui::Text("TEXT_CONNECT_TIMEOUT").c_str(), static_cast<double>(kMinTimeout),
                             static_cast<double>(kMaxTimeout)),
                sec, "ConnectTimeout");
    }
    node->ConnectTimeout = timeout;
    const long buf = strtol(key(profile, sec, "SockBufsize", "0").c_str(), nullptr, 10);
    const char *const *sizes = g.SockBufNames;
    bool known = false;
    // Accepted only when the value, printed as an unsigned decimal, equals one of the first seven
    // entries of SockBufNames; the buf >= 0 test keeps a negative value, which would print as a
    // huge number, from matching.
    for (int i = 0; sizes != nullptr && i < 7 && !known; ++i)
        known = sizes[i] != nullptr && FormatString("%lu", static_cast<unsigned long>(buf)) == sizes[i] && buf >= 0;
    if (known) {
        node->SockBufsize = static_cast<uint32_t>(buf);
    } else {
        // An unknown size takes the first entry's number (0 when the table or its first entry is
        // null), and the change is logged.
        node->SockBufsize = sizes != nullptr && sizes[0] != nullptr
                                ? static_cast<uint32_t>(strtoul(sizes[0], nullptr, 10))
                                : 0;
        autoSet(mainui::Text("TEXT_SOCKBUFSIZE_SET"), sec, "SockBufsize");
    }
    return node;
}
