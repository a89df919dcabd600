// Replay driver for the fuzz targets in the ordinary build: feeds every file of the
// seed folder named on the command line, then a fixed series of pseudo-random inputs
// (also mutations of the seeds), to LLVMFuzzerTestOneInput. Sanitizers do the judging.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    std::vector<std::vector<uint8_t>> seeds;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (const auto &e : std::filesystem::directory_iterator(argv[1])) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    for (const auto &s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());

    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    for (int i = 0; i < 3000; ++i) {
        if (!seeds.empty() && (i & 1)) {
            buf = seeds[rng() % seeds.size()];
            int flips = 1 + static_cast<int>(rng() % 8);
            for (int f = 0; f < flips && !buf.empty(); ++f) {
                switch (rng() % 3) {
                case 0: buf[rng() % buf.size()] = static_cast<uint8_t>(rng()); break;
                case 1: buf.erase(buf.begin() + static_cast<long>(rng() % buf.size())); break;
                default: buf.insert(buf.begin() + static_cast<long>(rng() % (buf.size() + 1)), static_cast<uint8_t>(rng())); break;
                }
            }
        } else {
            buf.resize(rng() % 512);
            for (auto &b : buf)
                b = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("replayed %zu seeds and 3000 generated inputs\n", seeds.size());
    return 0;
}
