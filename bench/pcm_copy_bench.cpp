// Bringing the PC card copy up to date at run stop: a 4 MiB RAM image with 64 card
// channels (eight time histories of eight inputs) is fixed up and written to component
// file 0.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "vesk/testing/ramdisk_tree.h"
#include "vesk/testing/wud_card_set.h"

namespace {

// Prepares a mounted RAM disk holding the card configuration file and a data image with 64 card
// channels. Any failed step aborts the process, so the benchmark never runs on a half-built image.
class CardSet {
public:
    CardSet()
    {
        // An 8 MiB store (8 << 20 = 8,388,608 bytes) leaves room for the image of about 4 MiB.
        root_ = vesk::testing::make_ramdisk_tree("vesk-pcm-bench", 8 << 20);
        if (root_.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK)
            abort();
        rdsk_mount(0, nullptr);
        mkdir((root_ + "/hd").c_str(), 0755);
        mkdir((root_ + "/hd/Vesk").c_str(), 0755);
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        rdsk_create(PCMCIA_CONFIG_NAME);
        // c addresses the configuration file's contents, which are filled in further down at its
        // storage and file-count offsets.
        uint8_t *c = static_cast<uint8_t *>(rdsk_extend(PCMCIA_CONFIG_MIN_SIZE));
        memset(c, 0, PCMCIA_CONFIG_MIN_SIZE);
        vesk::testing::set_run_number(1);
        if (!wud_create("\\data\\bench.wud", 1))
            abort();
        // Setup records fill the image up to about 4 MiB, as a large setup does.
        std::vector<char> filler(3900 * 1024, 'x');
        // 3900 × 1024 = 3,993,600 bytes, with the last byte a NUL so that the keyword value ends
        // as a string.
        filler.back() = '\0';
        wud_add_keyword(filler.data(), static_cast<uint32_t>(filler.size()), "DF_SetupFile", 1);
        uint32_t seq = 1;
        // Files 1 to 8 with 8 channels each. block_offset runs 0, 400 … 2800, so the eight
        // 400-byte blocks exactly fill the 3200-byte record, and seq numbers the channels 1 to 64.
        for (uint32_t file = 1; file <= 8; ++file)
            for (uint32_t i = 0; i < 8; ++i) {
                vesk::testing::CardChannel ch;
                char name[16];
                snprintf(name, sizeof name, "c%u_%u", file, i);
                ch.name = name;
                ch.samples = {1000, 1000, 500};
                ch.seq = seq++;
                ch.block = 400;
                ch.block_offset = 400 * i;
                ch.record = 3200;
                ch.file = file;
                ch.inputs = 8;
                if (!vesk::testing::add_card_channel(ch))
                    abort();
            }
        rec_put_u32(c + PCMCIA_STORAGE_ON, 1);
        // Nine files: component file 0 plus time history files 1 to 8.
        rec_put_u32(c + PCMCIA_FILE_COUNT, 9);
        wud_set_component0(wud_card_create(0));
    }
    ~CardSet()
    {
        // Unmaps before removing the tree that backs the mapping.
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

private:
    std::string root_;
};

void BM_MakePcmRemovable(benchmark::State &state)
{
    CardSet set;
    // Read once before the runs, to show the image size the timing refers to.
    state.counters["image_bytes"] = wud_image_size();
    for (auto _ : state)
        Test_make_pcm_removable(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * wud_image_size());
}
BENCHMARK(BM_MakePcmRemovable)->Unit(benchmark::kMillisecond);

}  // namespace
