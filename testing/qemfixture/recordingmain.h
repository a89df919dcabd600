// A setup document that records what the test commands show in the status bar, put in
// place of the instance's own while it lives (the desktop program's document overrides
// the same operation).
#pragma once

#include <string.h>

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

    // A windowed program's file question: with askable set a device upload given no file
    // asks, and the answer is choice (empty: cancelled); each question's title is kept.
    int32_t askable = 0;
    std::string choice;
    std::vector<std::string> asked;

protected:
    int32_t CanAskUploadPath() override { return askable; }
    int32_t ChooseSaveFile(int32_t, const char *title, const char *, const char *, char *path) override {
        asked.emplace_back(title != nullptr ? title : "");
        if (choice.empty() || choice.size() >= QEM_PATH_LEN)
            return 0;
        memcpy(path, choice.c_str(), choice.size() + 1);
        return 1;
    }

private:
    QemMain *previous_;
};

} // namespace qemfixture
