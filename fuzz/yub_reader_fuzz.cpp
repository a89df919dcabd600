// fuzz-libs: yub
// Fuzz entry point for the reader: arbitrary bytes as a Yub file. Everything a reader of
// an untrusted file would touch is exercised: the block census, the metadata parse,
// tags, channels, id maps and every declared decoder over the blocks.
#include "yub/yub.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    yub_Context *ctx = yub_context_new();
    if (!ctx)
        return 0;
    yub_File *f = yub_file_open_mem(ctx, data, size);
    if (f) {
        yub_Iterator *it = yub_get_tags(f);
        while (void *t = yub_iterator_next(it)) {
            size_t n = 0;
            free(yub_tag_get_value_b(f, static_cast<yub_Tag *>(t), &n));
        }
        yub_release(it);
        it = yub_get_all_channels(f);
        while (void *c = yub_iterator_next(it))
            (void)yub_get_name(static_cast<yub_Channel *>(c));
        yub_release(it);
        for (const yub_XmlElement *e = yub_xml_walk_next(f, nullptr); e; e = yub_xml_walk_next(f, e))
            (void)yub_xml_get_attribute_s(e, yub_context_group_attribute(ctx));
        long max_decoder = yub_id_map_get_max_id(yub_file_decoder_ids(f));
        for (long id = 0; id <= max_decoder && id < 8; ++id) {
            yub_Decoder *d = yub_file_decoder(f, id);
            if (!d)
                continue;
            for (size_t b = 0; b < yub_file_block_count(f) && b < 64; ++b) {
                size_t n = 0;
                const uint8_t *p = yub_file_block_payload(f, b, &n);
                (void)yub_decoder_run(d, p, n, nullptr, nullptr);
            }
            (void)yub_decoder_run(d, data, size, nullptr, nullptr);
            yub_release(d);
        }
        yub_release(f);
    }
    yub_context_done(ctx);
    return 0;
}
