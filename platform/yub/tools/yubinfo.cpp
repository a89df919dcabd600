// yubinfo: prints a Yub file's metadata tags, test runs and channels, and checks its
// blocks. Exit status 0 when every byte belongs to a valid block, 1 when the file has
// damage, 2 when it cannot be read or its metadata does not parse.
#include "yub/yub.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

static void usage() { fprintf(stderr, "usage: yubinfo [-b] <file.yb>\n  -b  list every block\n"); }

int main(int argc, char **argv) {
    bool list_blocks = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-b") == 0)
            list_blocks = true;
        else if (!path)
            path = argv[i];
        else {
            usage();
            return 2;
        }
    }
    if (!path) {
        usage();
        return 2;
    }
    yub_Context *ctx = yub_context_new();
    yub_File *f = ctx ? yub_file_open(ctx, path) : nullptr;
    if (!f) {
        fprintf(stderr, "yubinfo: %s: cannot read the file or parse its metadata\n", path);
        yub_context_done(ctx);
        return 2;
    }

    size_t blocks = yub_file_block_count(f), unchecked = 0;
    std::map<uint32_t, std::pair<size_t, uint64_t>> per_group;
    for (size_t i = 0; i < blocks; ++i) {
        const yub_BlockInfo *b = yub_file_block(f, i);
        per_group[b->group].first++;
        per_group[b->group].second += b->size - YUB_BLOCK_OVERHEAD;
        if (b->checksum == 0)
            unchecked++;
        if (list_blocks)
            printf("block %zu: offset %" PRIu64 " size %u group %u crc %08X\n", i, b->offset, b->size, b->group,
                   b->checksum);
    }
    printf("file: %s\nlength: %" PRIu64 " bytes, %zu blocks (%zu without checksum)\n", path, yub_file_length(f),
           blocks, unchecked);
    printf("damage: %" PRIu64 " bytes in %zu places\n", yub_file_damaged_bytes(f), yub_file_damaged_runs(f));
    for (const auto &g : per_group)
        printf("group %u: %zu blocks, %" PRIu64 " payload bytes\n", g.first, g.second.first, g.second.second);

    printf("\ntags:\n");
    yub_Iterator *it = yub_get_tags(f);
    while (void *p = yub_iterator_next(it)) {
        auto *t = static_cast<yub_Tag *>(p);
        const yub_XmlElement *x = yub_tag_xml(t);
        const char *test = yub_xml_get_attribute(x, "test");
        const char *ch = yub_xml_get_attribute(x, "ch");
        const yub_XmlElement *parent = yub_xml_parent(x);
        const char *run = parent && strcmp(yub_xml_get_name(parent), "test") == 0 ? yub_xml_get_attribute(parent, "id") : nullptr;
        printf("  %s", yub_tag_get_id(t));
        if (run)
            printf(" [test %s]", run);
        if (test)
            printf(" [test %s]", test);
        if (ch)
            printf(" [ch %s]", ch);
        if (yub_tag_get_group(t) >= 0)
            printf(" = <group %ld>\n", yub_tag_get_group(t));
        else
            printf(" = %.200s\n", yub_xml_get_text(x));
    }
    yub_release(it);

    // The run numbers are gathered from the elements themselves: counting up to the
    // highest id would take for ever on a file that names a huge one.
    printf("\nruns:");
    std::set<long> runs;
    for (const yub_XmlElement *e = yub_xml_walk_next(f, nullptr); e; e = yub_xml_walk_next(f, e)) {
        const char *id = strcmp(yub_xml_get_name(e), "test") == 0 ? yub_xml_get_attribute(e, "id") : nullptr;
        long run = id ? strtol(id, nullptr, 10) : 0;
        // The map holds the ids that parse whole; it decides which texts count.
        if (id && yub_id_map_has(yub_file_test_ids(f), run))
            runs.insert(run);
    }
    if (runs.empty())
        printf(" none");
    for (long id : runs)
        printf(" %ld", id);
    printf("\n\nchannels:\n");
    it = yub_get_all_channels(f);
    while (void *p = yub_iterator_next(it)) {
        auto *c = static_cast<yub_Channel *>(p);
        const yub_XmlElement *x = yub_channel_xml(c);
        const char *name = yub_get_name(c);
        const char *base = yub_xml_get_attribute(x, "base");
        const char *group = yub_xml_get_attribute(x, "group");
        const char *priv = yub_xml_get_attribute(x, "private");
        printf("  %ld %s", yub_get_id(c), name ? name : "(no name)");
        if (priv)
            printf(" private=%s", priv);
        if (base)
            printf(" base=%s", base);
        if (group)
            printf(" group=%s", group);
        printf("\n");
    }
    yub_release(it);

    int rc = yub_file_damaged_bytes(f) ? 1 : 0;
    yub_release(f);
    yub_context_done(ctx);
    return rc;
}
