// Yub file handle: creation, open with resume of an earlier file of the same setup,
// the copy of the server log, close and free, and the two file-system helpers.
#include "vesk/e_yub.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vesk/e_ts.h"
#include "e_yub_internal.h"
#include "vesk/e_yubdm.h"
#include "vesk/root.h"
#include "yub/yub.h"

namespace {

// A trailer size read during the resume walk is believed only up to this; a larger
// block simply ends the walk (fewer rebuilt index entries, nothing lost).
constexpr uint32_t kResumeBlockCap = 64u << 20;

// Reads a big-endian word, the byte order of the block framing.
uint32_t get_be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads exactly n bytes at off. It retries after EINTR and on short reads, and fails on an error
// or on end of file before n bytes.
bool read_at(int fd, void *buf, size_t n, uint64_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, static_cast<uint8_t *>(buf) + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Null, empty or missing paths and non-directories all give false.
bool is_dir(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns everything before the last slash: "a/b/c" gives "a/b", "/a" gives "", and a path without
// a slash gives "".
std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// e_rel_set_value may return a different relation, so its result replaces f->settings; a null
// result means failure.
bool set_setting(e_YubFile *f, const char *key, const std::string &value) {
    e_Relation *r = e_rel_set_value(f->settings, key, value.c_str());
    f->settings = r;
    return r != nullptr;
}

// Leaves the pending index list empty with null pointers, so the list can be cleared again or
// freed.
void pending_clear(e_YubFile *f) {
    free(f->pending_offsets);
    free(f->pending_groups);
    f->pending_offsets = nullptr;
    f->pending_groups = nullptr;
    f->pending_count = 0;
}

} // namespace

// Runs at the end of each successful resume; it has no body.
extern "C" void e_yub_debug_hook(void) {}

// ---------------------------------------------------------------------------------------
// File-system helpers

extern "C" int e_mkdir(e_Server *sv, const char *path, mode_t mode) {
    (void)sv;
    if (!path)
        return 0;
    // An existing directory succeeds at once, which ends the recursion.
    if (is_dir(path))
        return 1;
    std::string p = path;
    // A path without a slash cannot be split further. This also stops the walk at "" when an
    // absolute path's top directory is missing: "/d/t" fails if /d is absent, and creates only t
    // if /d exists.
    if (p.find('/') == std::string::npos) {
        yubw::log_stamp(nullptr);
        yubw::log(nullptr, "e_mkdir(%s) FAILED: malformed path\n", path);
        return 0;
    }
    // Parents are created first, each with the same mode.
    if (!e_mkdir(sv, parent_of(p).c_str(), mode))
        return 0;
    if (mkdir(path, mode) != 0) {
        int err = errno;
        // The directory may appear between the check and mkdir; EEXIST counts as success when a
        // directory is there.
        if (err == EEXIST && is_dir(path))
            return 1;
        yubw::log_stamp(nullptr);
        yubw::log(nullptr, "e_mkdir(%s) FAILED: %s\n", path, strerror(err));
        return 0;
    }
    return 1;
}

// Opens like fopen, using mode's first letter and '+', after creating missing parent directories
// with mode 0777. Directories and paths without a slash are refused.
extern "C" FILE *e_create_file(e_Server *sv, const char *path, const char *mode) {
    if (!path || !mode)
        return nullptr;
    std::string p = path;
    if (is_dir(path) || p.find('/') == std::string::npos) {
        yubw::log_stamp(nullptr);
        yubw::log(nullptr, "e_create_file(%s) FAILED: malformed path\n", path);
        return nullptr;
    }
    if (!e_mkdir(sv, parent_of(p).c_str(), 0777))
        return nullptr;
    // Fixed names in the test directory: never follow a link placed there by another.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    // Any other first letter fails with EINVAL and no log line.
    default: errno = EINVAL; return nullptr;
    }
    int fd = open(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, mode);
    // close may change errno, so the fdopen error is restored for the caller.
    if (!fp) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

// ---------------------------------------------------------------------------------------
// Channel records

extern "C" e_YubChannel *e_yub_channel_find(e_YubFile *f, const char *name) {
    // Linear search by exact name; entries without a name are skipped.
    if (!f || !name)
        return nullptr;
    for (int i = 0; i < f->channel_count; ++i)
        if (f->channels[i].name && strcmp(f->channels[i].name, name) == 0)
            return &f->channels[i];
    return nullptr;
}

extern "C" e_YubChannel *e_yub_channel_add(e_YubFile *f, const char *name, uint32_t id, uint32_t base_id) {
    if (!f || !name)
        return nullptr;
    // The array grows as cap * 2 + 2 (40 to 82). The returned pointer points into f->channels, so
    // it stays valid only until a later add grows the array.
    if (f->channel_count == f->channel_capacity) {
        int cap = f->channel_capacity * 2 + 2;
        void *p = realloc(f->channels, sizeof(e_YubChannel) * size_t(cap));
        if (!p)
            return nullptr;
        f->channels = static_cast<e_YubChannel *>(p);
        f->channel_capacity = cap;
    }
    // If the copy fails the array may already have grown, but the count is unchanged.
    char *copy = strdup(name);
    if (!copy)
        return nullptr;
    e_YubChannel *c = &f->channels[f->channel_count++];
    c->name = copy;
    c->group_slot = -1;
    c->id = id;
    c->base_id = base_id;
    return c;
}

// ---------------------------------------------------------------------------------------
// Handle

extern "C" e_YubFile *e_yub_file_new(e_Server *sv, const char *path) {
    auto *f = static_cast<e_YubFile *>(calloc(1, sizeof(e_YubFile)));
    if (!f)
        return nullptr;
    f->fd = -1;
    f->server = sv;
    f->client_id = -1;
    f->setup_group = -1;
    f->byte_order = "little";
    f->index_on = 1;
    f->bin_channel = -1;
    f->bin_decoder = -1;
    f->settings = e_rel_new(10, 1024);
    f->slot_capacity = 80;
    f->slots = static_cast<e_YubSlot *>(calloc(size_t(f->slot_capacity), sizeof(e_YubSlot)));
    f->datamode_capacity = 20;
    f->datamodes = static_cast<e_YubDatamode **>(calloc(size_t(f->datamode_capacity), sizeof(e_YubDatamode *)));
    f->channel_capacity = 40;
    f->channels = static_cast<e_YubChannel *>(calloc(size_t(f->channel_capacity), sizeof(e_YubChannel)));
    f->decoder_capacity = 20;
    f->decoders = static_cast<e_YubDecoderRec *>(calloc(size_t(f->decoder_capacity), sizeof(e_YubDecoderRec)));
    f->yub = yub_context_new();
    bool ok = f->settings && f->slots && f->datamodes && f->channels && f->decoders && f->yub;
    // Groups 0, 1 and 2 take the first three numbers: metadata, block index, log.
    if (ok) {
        f->xml_slot = e_yub_group_new(f, 64);
        f->index_slot = e_yub_group_new(f, E_YUB_INDEX_CAPACITY);
        f->log_slot = e_yub_group_new(f, 1024);
        // The three groups must land in slots 0, 1 and 2; any other numbering fails the handle.
        ok = f->xml_slot == 0 && f->index_slot == 1 && f->log_slot == 2;
        if (ok)
            f->slots[f->index_slot].buf.growable = 0;
    }
    // A path attaches the data file now. With a null path the handle is built without one, as
    // open_worker does before resuming.
    if (ok && path && !e_yub_attach_file(f, sv, path))
        ok = false;
    if (!ok) {
        e_yub_free(f);
        return nullptr;
    }
    return f;
}

// Opens path for appending, creating it if needed. When the services provide new_file_client, the
// descriptor is registered as a server client, and a refused client closes it. The handle takes
// the descriptor only on success.
extern "C" int e_yub_attach_file(e_YubFile *f, e_Server *sv, const char *path) {
    if (!f || !path || !*path)
        return 0;
    // The data file's fixed name in the test directory: a link placed there is refused.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return 0;
    int client = -1;
    const e_YubServices *s = e_yub_services();
    if (s->new_file_client) {
        client = s->new_file_client(sv, fd, path);
        if (client < 0) {
            close(fd);
            return 0;
        }
    }
    f->fd = fd;
    f->server = sv;
    f->client_id = client;
    // Index entries that the resume walk found can be written now that the file is open.
    for (size_t i = 0; i < f->pending_count; ++i)
        e_yub_index_add(f, f->pending_groups[i], f->pending_offsets[i]);
    pending_clear(f);
    return 1;
}

namespace {

// "NodeName" of the first "HardItem_" section whose "SN" is the serial, or null.
const char *node_name_for(const e_Relation *setup, const char *serial) {
    // Only pointer-sized HardItem_ entries are taken as nested sections; the others are skipped.
    for (int i = 0; i < setup->count; ++i) {
        if (strncmp(e_rel_idx_name(setup, i), "HardItem_", 9) != 0 ||
            setup->params[i].value_len != int32_t(sizeof(e_Relation *)))
            continue;
        const e_Relation *section = e_ts_slot_relation(e_rel_idx_value(setup, i));
        const char *sn = section ? e_rel_value(section, "SN") : nullptr;
        if (sn && strcmp(sn, serial) == 0)
            return e_rel_value(section, "NodeName");
    }
    return nullptr;
}

// True when the file names, as a base channel, every channel that the data mode metadata
// of the setup gives (the channels a run's data groups hang on). A file cut after its
// stored setup but before that metadata lacks them, and no run could store into it.
bool datamode_channels_known(e_YubFile *f) {
    const e_Relation *setup = f->setup;
    for (int i = 0; setup && i < setup->count; ++i) {
        if (strncmp(e_rel_idx_name(setup, i), "DataItem_", 9) != 0 ||
            setup->params[i].value_len != int32_t(sizeof(e_Relation *)))
            continue;
        const e_Relation *sec = e_ts_slot_relation(e_rel_idx_value(setup, i));
        if (!sec)
            continue;
        const char *node = e_rel_value(sec, "NodeName");
        // With a known node name, sections of other nodes are skipped; without one, every section
        // is checked.
        if (f->node_name && node && strcmp(node, f->node_name) != 0)
            continue;
        const char *type = e_yub_datamode_type(f, sec);
        if (e_yub_datamode_kind(type) == E_YUB_KIND_NO_OUTPUT)
            continue;
        // For TIMLEV only input 0 is checked. Other types are checked input by input until
        // e_yub_input_channel finds no more.
        const bool one_channel = type && strcmp(type, "TIMLEV") == 0;
        for (int k = 0;; ++k) {
            char *name = nullptr;
            const e_Relation *ch = nullptr;
            if (!e_yub_input_channel(f, sec, k, nullptr, &name, &ch, nullptr))
                break;
            const bool known = e_yub_channel_find(f, name) != nullptr;
            free(name);
            if (!known)
                return false;
            if (one_channel)
                break;
        }
    }
    return true;
}

} // namespace

// Parses the setup text into f->setup, replacing the old setup, then picks the node name. The
// client serials of "MPB" are asked for in order, and the first one with a matching HardItem_
// section sets f->node_name. Null text is allowed only with len 0.
extern "C" int e_ts_parse_qem(e_YubFile *f, const char *text, size_t len) {
    if (!f || (!text && len))
        return 0;
    e_Relation *setup = e_ts_parse(text ? text : "", len);
    if (!setup)
        return 0;
    e_ts_free(f->setup);
    f->setup = setup;
    const e_YubServices *s = e_yub_services();
    if (s->client_serial) {
        for (int i = 0;; ++i) {
            const char *serial = s->client_serial(f->server, "MPB", i);
            if (!serial)
                break;
            const char *name = node_name_for(setup, serial);
            if (name) {
                char *copy = strdup(name);
                // A failed copy keeps the old node name but still ends the search.
                if (copy) {
                    free(f->node_name);
                    f->node_name = copy;
                }
                break;
            }
        }
    }
    return 1;
}

// Prepares f to continue an existing data file: it takes ids, block offsets, base channels and the
// stored setup from it, then closes its own descriptor. e_yub_attach_file later reopens the file
// and writes the pending index entries. Any failure returns 0 and drops prev_log and the pending
// entries.
extern "C" int e_yub_resume(e_YubFile *f, const char *path) {
    if (!f || !path || !*path)
        return 0;
    // As when it was written: the data file is never reached through a link.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    yub_File *view = yub_file_open(f->yub, path);
    e_YubBuf *scratch = nullptr;
    std::vector<std::pair<uint32_t, uint64_t>> found;
    bool ok = view != nullptr;
    if (ok) {
        f->prev_log = yub_get_tag(view, "kelto:log");
        // New ids start one past the largest id the file uses, for groups, decoders, channels and
        // tests alike.
        f->next_group = uint32_t(yub_id_map_get_max_id(yub_file_group_ids(view)) + 1);
        f->next_decoder = uint32_t(yub_id_map_get_max_id(yub_file_decoder_ids(view)) + 1);
        f->next_channel = uint32_t(yub_id_map_get_max_id(yub_file_channel_ids(view)) + 1);
        f->next_test = uint32_t(yub_id_map_get_max_id(yub_file_test_ids(view)) + 1);
        yub_Symbol group_attr = yub_context_group_attribute(f->yub);
        // Group attributes in the metadata XML also raise next_group, but only when the value is a
        // complete decimal below UINT32_MAX.
        for (const yub_XmlElement *e = yub_xml_walk_next(view, nullptr); e; e = yub_xml_walk_next(view, e)) {
            const char *g = yub_xml_get_attribute_s(e, group_attr);
            char *end = nullptr;
            unsigned long v = g ? strtoul(g, &end, 10) : 0;
            if (g && *g && end && *end == 0 && v < UINT32_MAX && v + 1 > f->next_group)
                f->next_group = uint32_t(v + 1);
        }
        // Groups 0 to 2 are the writer's own; a data group must never share one.
        if (f->next_group < 3)
            f->next_group = 3;
        scratch = e_yub_buf_new(nullptr, 4096, 0);
        ok = scratch != nullptr;
    }
    off_t end = ok ? lseek(fd, 0, SEEK_END) : -1;
    ok = ok && end >= 0;
    if (ok) {
        // Walk back from the end, believing nothing the file says until it checks.
        uint64_t pos = uint64_t(end);
        // Each block ends with its total size as a big-endian word, so reading that word steps
        // back one block. Example: end 1000 and a last size of 200 give a block at 800, and the
        // next size is read at 796.
        while (pos >= E_YUB_OVERHEAD + 1) {
            uint8_t tail[4];
            if (!read_at(fd, tail, 4, pos - 4))
                break;
            uint32_t size = get_be32(tail);
            // A size too small for a block, larger than what lies before it, or above the cap ends
            // the walk.
            if (size < E_YUB_OVERHEAD + 1 || size > pos || size > kResumeBlockCap)
                break;
            uint64_t start = pos - size;
            scratch->used = 0;
            if (!e_yub_buf_reserve(scratch, size))
                break;
            uint8_t *p = scratch->data;
            if (!read_at(fd, p, size, start))
                break;
            // A block starts with its size, group and sync words, and its size must match the
            // trailer.
            if (get_be32(p + 8) != E_YUB_SYNC_WORD || get_be32(p) != size)
                break;
            uint32_t sum = get_be32(p + size - 8);
            // The checksum word sits 8 bytes before the end and covers everything before it; a
            // stored 0 is accepted without checking.
            if (sum != 0 && sum != uint32_t(crc32_z(crc32_z(0L, Z_NULL, 0), p, size - 8)))
                break;
            uint32_t group = get_be32(p + 4);
            // The walk stops at the first index block from the end, so blocks before it are not
            // collected.
            if (group == E_YUB_GROUP_INDEX)
                break;
            found.emplace_back(group, start);
            pos = start;
        }
        pending_clear(f);
        if (!found.empty()) {
            f->pending_offsets = static_cast<uint64_t *>(malloc(found.size() * sizeof(uint64_t)));
            f->pending_groups = static_cast<uint32_t *>(malloc(found.size() * sizeof(uint32_t)));
            if (!f->pending_offsets || !f->pending_groups) {
                pending_clear(f);
                ok = false;
            } else {
                // Oldest first, as they were written.
                for (size_t i = 0; i < found.size(); ++i) {
                    f->pending_groups[i] = found[found.size() - 1 - i].first;
                    f->pending_offsets[i] = found[found.size() - 1 - i].second;
                }
                f->pending_count = found.size();
            }
        }
    }
    if (ok) {
        yub_Iterator *it = yub_get_all_channels(view);
        // Only channels marked private="base" become channel records; an existing record of the
        // same name takes the file's ids.
        while (void *p = yub_iterator_next(it)) {
            auto *ch = static_cast<yub_Channel *>(p);
            const yub_XmlElement *x = yub_channel_xml(ch);
            const char *priv = yub_xml_get_attribute(x, "private");
            if (!priv || strcmp(priv, "base") != 0)
                continue;
            const char *name = yub_get_name(ch);
            if (!name)
                name = "";
            long id = yub_get_id(ch);
            const char *base = yub_xml_get_attribute(x, "base");
            char *bend = nullptr;
            long base_id = base ? strtol(base, &bend, 10) : id;
            // A base attribute that is empty or not a complete number falls back to the channel's
            // own id.
            if (base && (!*base || *bend))
                base_id = id;
            e_YubChannel *rec = e_yub_channel_find(f, name);
            if (!rec)
                rec = e_yub_channel_add(f, name, uint32_t(id), uint32_t(base_id));
            if (!rec) {
                ok = false;
                break;
            }
            rec->group_slot = -1;
            rec->id = uint32_t(id);
            rec->base_id = uint32_t(base_id);
        }
        yub_release(it);
    }
    if (ok) {
        bool parsed = false;
        yub_Iterator *it = yub_get_tags(view);
        while (void *p = yub_iterator_next(it)) {
            auto *tag = static_cast<yub_Tag *>(p);
            // Only the first kelto:qem_setup tag is read, and setup_group records its group.
            if (strcmp(yub_tag_get_id(tag), "kelto:qem_setup") != 0)
                continue;
            f->setup_group = yub_tag_get_group(tag);
            size_t len = 0;
            uint8_t *bytes = yub_tag_get_value_b(view, tag, &len);
            // A setup block lost behind the metadata that names it leaves no bytes; an
            // empty or sectionless setup is no setup either.
            parsed = bytes && len > 0 && e_ts_parse_qem(f, reinterpret_cast<const char *>(bytes), len) &&
                     f->setup && f->setup->count > 0;
            free(bytes);
            break;
        }
        yub_release(it);
        // A file without a usable setup, or one lacking a data mode channel, is not resumed.
        ok = parsed && datamode_channels_known(f);
    }
    if (ok) {
        f->xml_depth = 1;
        // end_offset is the current file size, where appended blocks will begin.
        off_t now = lseek(fd, 0, SEEK_END);
        ok = now >= 0;
        if (ok)
            f->end_offset = uint64_t(now);
    }
    if (scratch)
        e_yub_buf_free(scratch);
    if (view)
        yub_release(view);
    close(fd);
    if (!ok) {
        free(f->prev_log);
        f->prev_log = nullptr;
        pending_clear(f);
        return 0;
    }
    e_yub_debug_hook();
    return 1;
}

// Writes the server log into the log group. With prev_log from a resumed file, it asks only for
// log text after the last E_YUB_LOG_MARKER, anchored on at most the last 512 bytes after it. If
// the server cannot find that anchor, the marker is written first. A log block is always written,
// and prev_log is consumed.
extern "C" void e_yub_write_log(e_YubFile *f) {
    if (!f || f->yub_off)
        return;
    const e_YubServices *s = e_yub_services();
    char *text = nullptr;
    if (s->logbook_since) {
        int not_found = 0;
        if (f->prev_log) {
            const char *after = f->prev_log;
            const size_t mlen = strlen(E_YUB_LOG_MARKER);
            for (const char *hit = strstr(after, E_YUB_LOG_MARKER); hit; hit = strstr(hit + 1, E_YUB_LOG_MARKER))
                after = hit + mlen;
            size_t alen = strlen(after);
            const char *tail = alen > 512 ? after + alen - 512 : after;
            text = s->logbook_since(f->server, tail, &not_found);
            if (not_found)
                e_yub_group_printf(f, f->log_slot, "%s", E_YUB_LOG_MARKER);
        } else {
            text = s->logbook_since(f->server, nullptr, &not_found);
        }
    }
    if (text)
        e_yub_group_printf(f, f->log_slot, "%s", text);
    e_yub_write_block(f, f->log_slot);
    free(text);
    free(f->prev_log);
    f->prev_log = nullptr;
}

extern "C" void e_yub_log_append(e_YubFile *f, const char *text) {
    if (!f || !text || f->yub_off || f->in_log_append)
        return;
    // While this call runs, nested calls return at once instead of writing into the log group
    // again.
    f->in_log_append = 1;
    e_yub_group_printf(f, f->log_slot, "%s", text);
    // Text gathers in the log group, and a block is written only once the text holds a line end.
    if (strchr(text, '\n'))
        e_yub_write_block(f, f->log_slot);
    f->in_log_append = 0;
}

extern "C" void e_yub_close(e_YubFile *f) {
    if (!f)
        return;
    // The crisis buffer is released and pending data flushed before the descriptor is given up.
    e_yub_release_crisis_buffer(f);
    e_yub_flush(f);
    const e_YubServices *s = e_yub_services();
    if (f->client_id >= 0 && s->mark_deleting) {
        // The server closes the descriptor with its client.
        s->mark_deleting(f->server, f->client_id);
        f->fd = -1;
    } else if (f->fd >= 0) {
        close(f->fd);
        f->fd = -1;
    }
    // After this the handle holds neither descriptor nor client, so a second close finds nothing
    // to close.
    f->client_id = -1;
}

// Closes first, then frees all owned memory. Data modes go through the services' datamode_free
// when it is set, and through free otherwise.
extern "C" void e_yub_free(e_YubFile *f) {
    if (!f)
        return;
    e_yub_close(f);
    const e_YubServices *s = e_yub_services();
    free(f->prev_log);
    e_rel_free(f->settings);
    // Only slot buffers marked in use are freed.
    for (int i = 0; i < f->slot_count; ++i)
        if (f->slots[i].buf.in_use)
            e_yub_buf_free(&f->slots[i].buf);
    free(f->slots);
    for (int i = 0; i < f->channel_count; ++i)
        free(f->channels[i].name);
    free(f->channels);
    free(f->decoders);
    e_ts_free(f->setup);
    for (int i = 0; i < f->datamode_count; ++i) {
        if (s->datamode_free)
            s->datamode_free(f->datamodes[i]);
        else
            free(f->datamodes[i]);
    }
    free(f->datamodes);
    free(f->node_name);
    pending_clear(f);
    if (f->yub)
        yub_context_done(f->yub);
    free(f);
}

// ---------------------------------------------------------------------------------------
// Open

namespace {

// Result of one open attempt; retry asks e_yub_open for one more attempt after a failure.
struct Attempt {
    e_YubFile *file = nullptr;
    bool retry = false;
};

// Makes one attempt on a fresh handle: resume the data file in this setup's directory, or start a
// new file there with the setup name, header, setup tag and data modes. On failure it logs the
// reason, quarantines and frees the handle.
Attempt open_worker(e_Server *sv, const char *name, const char *base, const char *text, size_t len) {
    Attempt a;
    e_YubFile *f = e_yub_file_new(sv, nullptr);
    if (!f) {
        e_yub_error(nullptr, "yubwrite", __LINE__, "M", "e_yub_open(%s): no memory for the handle", name);
        return a;
    }
    const e_YubServices *s = e_yub_services();
    s->output_switches(sv, &f->wud_off, &f->yub_off);
    // With YUB output switched off, the handle is returned with no directory or file.
    if (f->yub_off) {
        a.file = f;
        return a;
    }
    std::string reason;
    // The directory name is the CRC-32 of the setup name followed by the setup text, as 8
    // upper-case hex digits, so the same name and text always reach the same directory. A CRC of
    // 0x00A1B2C3 gives "00A1B2C3".
    uLong id = crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(name), strlen(name));
    id = crc32_z(id, reinterpret_cast<const Bytef *>(text), len);
    std::string host_base = e_path(base);
    std::string dir_name = yubw::format("%.08X", unsigned(id));
    std::string dir = yubw::format("%s/%s", host_base.c_str(), dir_name.c_str());
    // The data file name is fixed as yub_0000000000.yb inside that directory.
    std::string data_file = yubw::format("%s/yub_%010u.yb", dir.c_str(), 0u);
    std::string name_file = dir + "/setupname";
    bool stored = set_setting(f, "yub_base_dir", host_base) && set_setting(f, "yub_dir_name", dir_name) &&
                  set_setting(f, "yub_dir", dir) && set_setting(f, "yub_base_file", data_file) &&
                  set_setting(f, "yub_name_file", name_file) &&
                  set_setting(f, "yub_crisis_buf", dir + "/crisis_buffer");
    if (!stored) {
        reason = "props=NULL";
    } else if (!create_crisis_buffer(f, E_YUB_CRISIS_INITIAL, "w")) {
        reason = "create_crisis_buffer failed";
    } else if (e_yub_resume(f, data_file.c_str())) {
        f->channel_buf_size = 8192;
        if (e_yub_attach_file(f, sv, data_file.c_str())) {
            e_yub_write_log(f);
            a.file = f;
            return a;
        }
        // A file that resumed but could not be reopened for writing asks for a retry.
        reason = yubw::format("e_yub_attach_file(%s) failed", data_file.c_str());
        a.retry = true;
    } else {
        struct stat st;
        // A regular file that could not be resumed also asks for a retry. lstat does not follow a
        // link, so a link there does not count.
        if (lstat(data_file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            reason = yubw::format("e_yub_resume(%s) failed", data_file.c_str());
            a.retry = true;
        } else if (!e_yub_attach_file(f, sv, data_file.c_str())) {
            reason = yubw::format("e_yub_attach_file(%s) FAILED", data_file.c_str());
        } else {
            f->channel_buf_size = 8192;
            FILE *fp = e_create_file(sv, name_file.c_str(), "w");
            if (!fp) {
                reason = yubw::format("file open (%s) failed", name_file.c_str());
            } else {
                fputs(name, fp);
                if (fclose(fp) != 0)
                    reason = yubw::format("close(%s) failed", name_file.c_str());
                else if (!e_ts_parse_qem(f, text, len))
                    reason = "e_ts_parse_qem() failed";
                else {
                    // The header and the setup_name tag are both attempted, and a failure of
                    // either fails the handle.
                    bool ok = e_yub_write_header(f);
                    ok = e_yub_xml_tag(f, "core:setup_name", "%s", name) && ok;
                    // The setup tag and the data modes are written only after a header and name
                    // tag without XML errors.
                    if (ok && f->xml_errors == 0)
                        ok = e_yub_tag_data(f, "kelto:qem_setup", "application/qem", text, len) &&
                             s->write_datamodes(f);
                    else
                        ok = false;
                    if (ok) {
                        e_yub_write_log(f);
                        a.file = f;
                        return a;
                    }
                    reason = "YUB initialization failed";
                }
            }
        }
    }
    yubw::log_stamp(f);
    yubw::log(f, "e_yub_open(%s) FAILED: %s\n", name, reason.c_str());
    e_yub_quarantine(f);
    e_yub_free(f);
    return a;
}

} // namespace

// Opens the yub file of a setup under base_dir: one attempt, plus one more only when the first
// failed and asked for it. Null text is allowed only with length 0.
extern "C" e_YubFile *e_yub_open(e_Server *sv, const char *setup_name, const char *base_dir, const char *setup_text,
                                 size_t setup_len) {
    if (!setup_name || !base_dir || (!setup_text && setup_len))
        return nullptr;
    if (!setup_text)
        setup_text = "";
    Attempt a = open_worker(sv, setup_name, base_dir, setup_text, setup_len);
    if (!a.file && a.retry)
        a = open_worker(sv, setup_name, base_dir, setup_text, setup_len);
    return a.file;
}
