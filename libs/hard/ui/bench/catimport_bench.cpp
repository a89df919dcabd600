// The Cat setup file import of a file of 2000 parameters in 20 groups: the file read once,
// every group checked and its data base written.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catimport.h"
#include "qemini.h"
#include "qempcfile.h"

namespace {

// Twenty groups of 100 entries give the 2000 parameters; the header's frame size is one group's
// entry count plus two, here 102.
constexpr int kGroups = 20, kPerGroup = 100;

// Builds the setup text in INI form with CR LF line ends: a Header section, one "Screen n" section
// per group that lists its entries by name, then one "Parameter i" section per parameter.
std::string setFile() {
    std::string t = "[Header]\r\nFile Type=CatPCM\r\nTotal Channels=" + std::to_string(kGroups * kPerGroup) +
                    "\r\nTotal Screens=" + std::to_string(kGroups) +
                    "\r\nSync Word=FAF320\r\nSync Bits=24\r\nKBit Rate=96\r\nFrame Size=" +
                    std::to_string(kPerGroup + 2) + "\r\n";
    for (int n = 0; n < kGroups; ++n) {
        // Group n's entry m names parameter n*kPerGroup+m, so group 3's entry 5 names "Parameter
        // name 305" and each parameter appears in one group's list.
        t += "[Screen " + std::to_string(n) + "]\r\nScreen Name=Group " + std::to_string(n) +
             "\r\nNumber Of Parameters=" + std::to_string(kPerGroup) + "\r\n";
        for (int m = 0; m < kPerGroup; ++m)
            t += "Parameter " + std::to_string(m) + "=Parameter name " + std::to_string(n * kPerGroup + m) + "\r\n";
    }
    // Every parameter section carries the same scaling, limit and calibration keys; only its index
    // and name change.
    for (int i = 0; i < kGroups * kPerGroup; ++i)
        t += "[Parameter " + std::to_string(i) + "]\r\nName=Parameter name " + std::to_string(i) +
             "\r\nData Type=Unsigned Raw\r\nBitSize=12\r\nSlope=0.5\r\nOffset=-3\r\nDisplay Type=Decimal - Float\r\n"
             "Max Value=100\r\nMin Value=0\r\nEng. Units=kPa\r\nSig. Units=A/D Counts\r\nManualCalDefined=TRUE\r\n"
             "Calibrated=TRUE\r\nCalMode_1=External Value\r\nCalMode_2=Defined Span\r\nCalEngValue_1=0\r\n"
             "CalEngValue_2=50\r\nCalSigValue_1=1\r\nCalSigValue_2=4000\r\n";
    return t;
}

// The file is written once before timing starts; each iteration then loads and reads it and writes
// one data base file per group.
void BM_ImportCatPcm2000(benchmark::State &state) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    char tmp[] = "/tmp/catimportbenchXXXXXX";
    const std::string dir = mkdtemp(tmp);
    const std::string path = dir + "/big.set";
    // Binary mode keeps the CR LF pairs exactly as built.
    std::ofstream(path, std::ios::binary) << setFile();
    for (auto _ : state) {
        QemIniFile ini;
        CatSetFile file;
        std::vector<CatSetNote> notes;
        // Kind 2 is Cat PCM. A failed load or read stops the benchmark with an error rather than
        // timing a partial run.
        if (!ini.Load(path.c_str()) || !CatSetRead(2, ini, path.c_str(), &file, &notes)) {
            state.SkipWithError("the file did not read");
            break;
        }
        int n = 0;
        for (const CatSetGroup &g : file.groups) {
            const std::string rows = CatSetRows(2, file, g, "PCM");
            // Group files are named g0.txt, g1.txt and so on, in the order of file.groups.
            const std::string out = dir + "/g" + std::to_string(n++) + ".txt";
            TPCFileReplace replace{};
            FILE *f = BeginPCFileReplace(out.c_str(), &replace);
            // The write counts only when every byte of the rows went out. That result is passed to
            // EndPCFileReplace as 1 or 0, and a failure at either step stops the run.
            const bool ok = f != nullptr && fwrite(rows.data(), 1, rows.size(), f) == rows.size();
            if (f == nullptr || !EndPCFileReplace(f, &replace, ok ? 1 : 0) || !ok) {
                state.SkipWithError("a data base was not written");
                break;
            }
        }
    }
    // Removes the set file and every group file with the directory.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ImportCatPcm2000)->Unit(benchmark::kMillisecond);

} // namespace
