// The filter families of a scratch installation on which a fuzz target or benchmark starts
// the test library: start-up reads their tables through the transducer library, which
// wants a Butterworth 8P and a None table in each family.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qemfixture {

// The four families' sections of the resource file.
inline const char *const kScratchFilterFamilies =
    "[LLBStandardFilters]\nNumLLBStdFilters=2\nLLBStdFilter_1=BW BW bw.flt\nLLBStdFilter_2=None None none.flt\n"
    "[LLBPower2Filters]\nNumLLBPwrFilters=2\nLLBPwrFilter_1=BW BW bw.flt\nLLBPwrFilter_2=None None none.flt\n"
    "[HLSStandardFilters]\nNumHLSStdFilters=2\nHLSStdFilter_1=BW BW bw.flt\nHLSStdFilter_2=None None none.flt\n"
    "[HLSPower2Filters]\nNumHLSPwrFilters=2\nHLSPwrFilter_1=BW BW bw.flt\nHLSPwrFilter_2=None None none.flt\n";

// Writes the tables those sections name into the installation directory.
inline bool writeScratchFilterTables(const std::string &dir) {
    std::error_code ec;
    const struct {
        const char *path, *text;
    } files[] = {
        {"/sfilter/bw.flt", "Butterworth_8P\n100 y 15 A 1 B 2 C 3 D 4\n"},
        {"/sfilter/none.flt", "None\n100 y 0 A 1 B 2 C 3 D 4\n"},
        {"/hsfilter/bw.flt", "Butterworth_8P\n100 y n 15 one.cof 1\n"},
        {"/hsfilter/none.flt", "None\n100 y n 0\n"},
        {"/hsfilter/one.cof", "1 0 1.0\n1.0\n"},
    };
    for (const char *sub : {"/sfilter", "/hsfilter"})
        if (!std::filesystem::create_directories(dir + sub, ec) && ec)
            return false;
    for (const auto &f : files) {
        std::ofstream out(dir + f.path, std::ios::binary | std::ios::trunc);
        out << f.text;
        if (!out)
            return false;
    }
    return true;
}

// Removes them again.
inline void removeScratchFilterTables(const std::string &dir) {
    std::error_code ec;
    for (const char *sub : {"/sfilter", "/hsfilter"})
        std::filesystem::remove_all(dir + sub, ec);
}

} // namespace qemfixture
