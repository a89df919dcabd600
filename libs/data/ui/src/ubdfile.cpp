// Bin definition files: "Main" "FileType" names the kind, "BinDef" holds the count and
// the upper edges "Upr_0" .. "Upr_<n>".
#include <string>
#include <vector>

#include "format.h"
#include "qemdatadlg.h"
#include "qemprofile.h"
#include "qemubdfile.h"
#include "qemutlui.h"

int DatReadUbd(const char *path, int32_t bins, float *edges, int32_t *count) {
    TQEMReadProfileState *st = nullptr;
    const bool read = CreateQEMReadProfiler(0, path, 8, &st) != 0;
    auto value = [&](const char *section, const std::string &key) {
        // Values are read with at most 15 characters.
        char buf[16] = "";
        GetQEMProfileString(section, key.c_str(), "", buf, sizeof buf, st);
        return std::string(buf);
    };
    int result = read && value("Main", "FileType") == "UserDefinedBin" ? kUbdRead : kUbdInvalid;
    int32_t n = 0;
    if (result == kUbdRead && (!QemReadNumber(value("BinDef", "NumBins").c_str(), "%ld", &n) || n < 1))
        result = kUbdInvalid;
    if (result == kUbdRead && n > 256)
        result = kUbdTooMany;
    std::vector<float> got;
    if (result == kUbdRead) {
        const int32_t take = n < bins ? n : bins;
        got.assign(static_cast<size_t>(take) + 1, 0.0f);
        for (int32_t j = 0; j <= take; ++j)
            if (!QemReadNumber(value("BinDef", FormatString("Upr_%ld", static_cast<long>(j))).c_str(), "%f",
                               &got[static_cast<size_t>(j)]))
                result = kUbdInvalid;
        // Edges that would never make valid bins are not taken either.
        if (result == kUbdRead && DataDialogServices()->CheckUBB(take, got.data()) != 0)
            result = kUbdInvalid;
    }
    if (st != nullptr)
        DestroyQEMReadProfiler(st);
    if (count != nullptr)
        *count = n;
    if (result == kUbdRead)
        for (size_t j = 0; j < got.size(); ++j)
            edges[j] = got[j];
    return result;
}
