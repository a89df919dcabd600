// The decoded samples of one channel of one run in a Yub data file, read through our
// Yub reader: the channel's data group under the run's channel element ("name.RN_n"),
// its decoder under the base channel element ("name"); and a histogram's counts. Header only: the tests that use
// it link the Yub reader; the helper library does not.
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yub/yub.h"

namespace vesk::testing {

struct YubRows {
    bool found_run = false;                  // the file names a test run
    std::vector<std::vector<double>> rows;   // one per decoded sample
};

inline YubRows decode_yub_channel(const std::string &path, const std::string &base_name, int run)
{
    YubRows out;
    yub_Context *ctx = yub_context_new();
    yub_File *file = yub_file_open(ctx, path.c_str());
    EXPECT_NE(file, nullptr) << path;
    if (!file) {
        yub_context_done(ctx);
        return out;
    }
    long group = -1, decoder = -1;
    const std::string run_name = base_name + ".RN_" + std::to_string(run);
    const yub_XmlElement *base_el = nullptr;
    for (const yub_XmlElement *e = yub_xml_walk_next(file, nullptr); e; e = yub_xml_walk_next(file, e)) {
        const char *el = yub_xml_get_name(e);
        const char *name = yub_xml_get_attribute(e, "name");
        if (strcmp(el, "test") == 0)
            out.found_run = true;
        if (strcmp(el, "ch") == 0 && name && run_name == name && yub_xml_get_attribute(e, "group"))
            group = std::stol(yub_xml_get_attribute(e, "group"));
        if (strcmp(el, "ch") == 0 && name && base_name == name)
            base_el = e;
        if (base_el && decoder < 0 && strcmp(el, "data") == 0)
            for (const yub_XmlElement *p = e; p; p = yub_xml_parent(p))
                if (p == base_el)
                    decoder = std::stol(yub_xml_get_attribute(e, "decoder"));
    }
    EXPECT_GE(group, 0) << run_name;
    EXPECT_GE(decoder, 0) << base_name;
    if (yub_Decoder *d = decoder >= 0 ? yub_file_decoder(file, decoder) : nullptr) {
        for (size_t i = 0; i < yub_file_block_count(file); ++i) {
            if (long(yub_file_block(file, i)->group) != group)
                continue;
            size_t len = 0;
            const uint8_t *p = yub_file_block_payload(file, i, &len);
            auto collect = [](void *user, const yub_Sample *s) -> int {
                static_cast<YubRows *>(user)->rows.emplace_back(s->v, s->v + s->count);
                return 0;
            };
            EXPECT_GE(yub_decoder_run(d, p, len, collect, &out), 0);
        }
        yub_release(d);
    }
    yub_release(file);
    yub_context_done(ctx);
    return out;
}

// The counts of the histogram block in the data group of a run's channel element
// ("name.RN_n"); the block holds its axis count, the bins of each axis, then the counts.
// Empty when the file, the channel or its block is missing.
inline std::vector<uint32_t> yub_histogram(const std::string &path, const std::string &run_name)
{
    std::vector<uint32_t> counts;
    yub_Context *ctx = yub_context_new();
    yub_File *file = yub_file_open(ctx, path.c_str());
    if (!file) {
        yub_context_done(ctx);
        return counts;
    }
    long group = -1;
    for (const yub_XmlElement *e = yub_xml_walk_next(file, nullptr); e; e = yub_xml_walk_next(file, e)) {
        const char *name = yub_xml_get_attribute(e, "name");
        if (strcmp(yub_xml_get_name(e), "ch") == 0 && name && run_name == name && yub_xml_get_attribute(e, "group"))
            group = std::stol(yub_xml_get_attribute(e, "group"));
    }
    for (size_t i = 0; group >= 0 && i < yub_file_block_count(file); ++i) {
        if (long(yub_file_block(file, i)->group) != group)
            continue;
        size_t len = 0;
        const uint8_t *p = yub_file_block_payload(file, i, &len);
        uint32_t dims = 0;
        if (len < 4)
            continue;
        memcpy(&dims, p, 4);
        if (dims < 1 || dims > 2 || len < 4 * (1 + dims))
            continue;
        counts.assign((len - 4 * (1 + dims)) / 4, 0);
        memcpy(counts.data(), p + 4 * (1 + dims), counts.size() * 4);
    }
    yub_release(file);
    yub_context_done(ctx);
    return counts;
}

} // namespace vesk::testing
