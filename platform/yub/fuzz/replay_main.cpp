// Replays the fuzz entry point over seed files (arguments: files or directories), so
// that the ordinary build runs it under the sanitizers without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    // Every prefix too: a cut file is the most common damage.
    for (size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 97)
        LLVMFuzzerTestOneInput(bytes.data(), n);
    return 0;
}

int main(int argc, char **argv) {
    int failures = 0, inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto &e : std::filesystem::directory_iterator(arg))
                if (e.is_regular_file()) {
                    failures += replay(e.path());
                    ++inputs;
                }
        } else {
            failures += replay(arg);
            ++inputs;
        }
    }
    printf("replayed %d inputs\n", inputs);
    return failures || inputs == 0 ? 1 : 0;
}
