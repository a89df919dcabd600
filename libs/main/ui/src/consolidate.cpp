// The consolidation's questions and answers in the windowed program: where the data set
// goes (beside the component files, asked in a save dialog), which files of the folder
// it did not take, and a status line that names the file written.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "format.h"
#include "mainui.h"
#include "msgtable.h"
#include "qemids.h"
#include "qemmainui.h"
#include "qemutlui.h"

namespace {

// A name the card gives its component files ("wud" and five digits, ".wuc"), in either case.
bool componentLike(const std::string &name) {
    if (name.size() != 12)
        return false;
    for (size_t i = 3; i < 8; ++i)
        if (!isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return strncasecmp(name.c_str(), "wud", 3) == 0 && strcasecmp(name.c_str() + 8, ".wuc") == 0;
}

// The component files of the folder that a consolidation of the root and its numFiles files
// did not read: numbers beyond those the root names, and names it does not open as they are
// spelt. Sorted by name.
std::vector<std::string> leftOutComponents(const char *folder, uint32_t numFiles) {
    std::vector<std::string> left;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder != nullptr ? folder : "", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!componentLike(name) || it->is_directory(ec))
            continue;
        const unsigned long number = strtoul(name.c_str() + 3, nullptr, 10);
        char read[32];
        snprintf(read, sizeof read, "wud%05lu.wuc", number);
        if (number > numFiles || name != read)
            left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    return left;
}

// So many names of left-out files are listed; the rest are counted.
constexpr size_t kNamesListed = 12;

} // namespace

int32_t QemMainWin::ChooseConsolidatePath(void *, const char *folder, const char *name, char *path) {
    const std::string dir = folder != nullptr ? folder : "";
    const std::string title = "Save [Consolidated " + dir + "/*.wuc Files] As";
    char file[QEM_PATH_LEN] = {};
    snprintf(file, sizeof file, "%s%s%s", dir.c_str(), dir.empty() ? "" : "/", name != nullptr ? name : "");
    // The dialog is the user's to answer: no wait cursor over it.
    ExitKIVWait();
    const int chosen = GetDestFileName(dir.c_str(), file, "Wud (*.wud)\0*.wud\0\0", 1, title.c_str(), "wud");
    InitKIVWait();
    if (!chosen || file[0] == '\0')
        return 0;
    // The caller's buffer holds a path of up to 1023 characters.
    const size_t len = strnlen(file, QEM_PATH_LEN - 2);
    memcpy(path, file, len);
    path[len] = '\0';
    return 1;
}

int32_t QemMainWin::EndWUCConsolidate(const char *folder, uint32_t numFiles, const char *path, int32_t written,
                                      int32_t clean) {
    if (!written)
        return QemMain::EndWUCConsolidate(folder, numFiles, path, written, clean);
    const std::vector<std::string> left = leftOutComponents(folder, numFiles);
    if (!left.empty()) {
        std::string names;
        for (size_t i = 0; i < left.size() && i < kNamesListed; ++i)
            names += "  " + left[i] + "\n";
        if (left.size() > kNamesListed)
            names += FormatString(mainui::Text("TEXT_CONSOLIDATE_LEFTOUT_MORE").c_str(),
                                  static_cast<unsigned long>(left.size() - kNamesListed));
        mainui::Box(nullptr,
                    FormatString(mainui::Text("TEXT_CONSOLIDATE_LEFTOUT").c_str(),
                                 static_cast<unsigned long>(left.size()), path, names.c_str()),
                    MB_OK | MB_ICONWARNING, true);
        clean = 0;
    }
    SetStatusMsg(2, FormatString(mainui::Text(clean ? "TEXT_CONSOLIDATE_WRITTEN" : "TEXT_CONSOLIDATE_WRITTEN_FAULTS")
                                     .c_str(),
                                 path)
                        .c_str());
    return clean ? 1 : 0;
}
