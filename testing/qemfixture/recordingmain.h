// A setup document that records what the test commands show in the status bar, put in
// place of the instance's own while it lives (the desktop program's document overrides
// the same operation).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qemmsmain.h"

namespace qemfixture {

class RecordingMain : public QemMain {
public:
    RecordingMain() : previous_(PQemMain) { PQemMain = this; }
    ~RecordingMain() override { PQemMain = previous_; }
    RecordingMain(const RecordingMain &) = delete;
    RecordingMain &operator=(const RecordingMain &) = delete;

    int32_t SetStatusMsg(long pane, const char *text) override {
        status.emplace_back(pane, text != nullptr ? text : "");
        return 1;
    }

    // A text without the key marker ("<[[KEY]]>") the test host's message table adds.
    static std::string plain(const std::string &text) {
        if (text.rfind("<[[", 0) == 0) {
            const size_t end = text.find("]]>");
            if (end != std::string::npos)
                return text.substr(end + 3);
        }
        return text;
    }
    // The texts of one pane, in order, without key markers.
    std::vector<std::string> pane(long which) const {
        std::vector<std::string> out;
        for (const auto &s : status)
            if (s.first == which)
                out.push_back(plain(s.second));
        return out;
    }
    // The last text of a pane without its key marker, or "(none)".
    std::string last(long which) const {
        for (auto it = status.rbegin(); it != status.rend(); ++it)
            if (it->first == which)
                return plain(it->second);
        return "(none)";
    }

    std::vector<std::pair<long, std::string>> status;

private:
    QemMain *previous_;
};

} // namespace qemfixture
