// Stand-ins for the PC card pointer fix-up and the re-zero upload, which are not built yet:
// each says so in the log and refuses (a mismatch, a refusal, status 5 and no file). Delete
// this file when they land.
#include "applcatn/sysflags.h"
#include "applcatn/wud_fixup.h"

#include <string.h>

namespace {
void unbuilt(const char *what)
{
    sys_logf(1, "%s: not built, refused", what);
}
}  // namespace

extern "C" int wud_update_card_pointers(uint32_t, uint32_t *, uint32_t *, int *mismatch)
{
    unbuilt("wud_update_card_pointers");
    if (mismatch)
        *mismatch = 1;
    return 1;
}

extern "C" int wud_update_card_pointers_remote(uint32_t, uint32_t *, uint32_t *, int *mismatch)
{
    unbuilt("wud_update_card_pointers_remote");
    if (mismatch)
        *mismatch = 1;
    return 1;
}

extern "C" int wud_update_card_pointers_in_image(uint8_t *, uint32_t, uint32_t, int, uint32_t, uint32_t *,
                                                 uint32_t *, int *mismatch)
{
    unbuilt("wud_update_card_pointers_in_image");
    if (mismatch)
        *mismatch = 1;
    return 1;
}

extern "C" int wud_rezero_index(WudRezeroIndex *out)
{
    unbuilt("wud_rezero_index");
    if (out)
        memset(out, 0, sizeof *out);
    return 0;
}

extern "C" void wud_rezero_index_free(WudRezeroIndex *) {}

extern "C" uint32_t wud_extract_rezero_range(int, uint16_t, uint16_t, char *out_path, size_t path_size,
                                             uint32_t *status)
{
    unbuilt("wud_extract_rezero_range");
    if (out_path && path_size)
        out_path[0] = '\0';
    if (status)
        *status = 5;
    return 0;
}

extern "C" uint32_t wud_data_offset_of(uint8_t *) { return 0; }
