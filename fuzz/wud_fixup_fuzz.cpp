// The card pointer fix-up (both forms), the re-zero index and the extraction of re-zero
// segments on bit-flipped copies of a three-run PC card data set. The input is a list of
// (position, bit) pairs flipped in the data set; each walk must end and read nothing
// outside the image (the sanitizers judge).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vesk/testing/ramdisk_tree.h"
#include "vesk/testing/wud_card_set.h"

namespace {

struct Seed {
    std::vector<uint8_t> image;
    uint8_t *base = nullptr;  // the data set in the RAM disk
    bool ok = false;
};

// A data set of three runs: a global keyword, then per run its re-zero keyword, a time
// history of two inputs in one file and a rainflow channel in two.
std::string g_root;

void remove_root()
{
    rdsk_unmap();
    vesk::testing::remove_tree(g_root);
}

Seed make_seed()
{
    Seed s;
    g_root = vesk::testing::make_ramdisk_tree("vesk-wudfuzz", 1 << 20);
    if (g_root.empty())
        return s;
    atexit(remove_root);
    const char *root = getenv("VESK_ROOT");
    mkdir((std::string(root) + "/tmp").c_str(), 0755);
    if (rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || !rdsk_mount(0, nullptr))
        return s;
    vesk::testing::set_run_number(1);
    if (!wud_create("\\data\\f.wud", 1))
        return s;
    wud_add_keyword("setup", 6, "DF_SetupFile", 1);
    uint32_t seq = 1, file = 1;
    for (uint16_t run = 1; run <= 3; ++run) {
        vesk::testing::set_run_number(run);
        vesk::testing::add_rezero_keyword(run);
        for (uint32_t i = 0; i < 2; ++i) {
            vesk::testing::CardChannel c;
            c.name = i ? "b" : "a";
            c.samples = {3 + i, 5};
            c.seq = seq++;
            c.block = 16;
            c.record = 32;
            c.file = file;
            c.inputs = 2;
            vesk::testing::add_card_channel(c);
        }
        ++file;
        vesk::testing::CardChannel r;
        r.type = WUD_TYPE_RANFLW_PCM;
        r.samples = {4};
        r.seq = seq++;
        r.second_seq = seq++;
        r.second_words = 3;
        r.axes = 2;
        vesk::testing::add_card_channel(r);
        file += 2;
    }
    s.base = wud_base();
    s.image.assign(s.base, s.base + wud_image_size());
    s.ok = true;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Seed seed = make_seed();
    if (!seed.ok)
        return 0;
    std::vector<uint8_t> img = seed.image;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const uint32_t pos = (static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8)) % img.size();
        img[pos] ^= static_cast<uint8_t>(1u << (data[i + 2] & 7));
    }
    const uint32_t n = static_cast<uint32_t>(img.size());
    uint32_t sizes[9], prefix[9];
    int mismatch = 0;
    for (int form = 0; form < 2; ++form) {
        std::vector<uint8_t> copy = img;
        wud_update_card_pointers_in_image(copy.data(), n, n, form, 9, sizes, prefix, &mismatch);
    }
    // Index and extraction read the RAM image itself.
    memcpy(seed.base, img.data(), img.size());
    WudRezeroIndex x;
    wud_rezero_index(&x);
    wud_rezero_index_free(&x);
    uint32_t status = 0;
    const uint16_t first = size ? data[0] % 4 : 2;
    wud_extract_rezero_range(static_cast<int>(size & 1), first, static_cast<uint16_t>(first + (size > 1 ? data[1] % 3 : 1)),
                             nullptr, 0, &status);
    wud_extract_rezero_range(1, 0, 0, nullptr, 0, &status);
    memcpy(seed.base, seed.image.data(), seed.image.size());
    return 0;
}
