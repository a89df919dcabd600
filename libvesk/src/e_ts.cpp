/*
 * Parses setup text of [section] headers and key=value lines into a setup relation. Each setup
 * entry is named after a section, and its value holds the raw bytes of a pointer to a separate
 * relation with that section's keys. Parse gathers keys into the current section relation, and
 * flush stores that relation in the setup when the next header or the end of input arrives.
 * Lookups hand out the address of a stored pointer as an opaque slot, which e_ts_slot_relation
 * turns back into the section's relation. e_ts_free releases every section before the setup
 * itself.
 */
#include "vesk/e_ts.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The limit counts the terminating zero: a 31-character name fits, while a 32-character name stops
// the parse.
constexpr size_t kMaxSectionName = 32;  // a section name is shorter than this

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Holds every section relation made during a parse, so that nothing leaks when the
// setup relation itself is lost to an allocation failure.
struct Parse {
    e_Relation *setup = nullptr;
    e_Relation *cur = nullptr;  // keys of the section being read
    char name[kMaxSectionName] = "";
    size_t name_len = 0;
    // Every section relation created, kept current when add moves one, so fail can free sections
    // whether or not they were already stored in setup.
    std::vector<e_Relation *> made;

    // Appends the current section under the last header's name, which is empty if keys came before
    // any header. cur is cleared first, so on failure the section is reachable only through made.
    // The setup may be reallocated, so it is reassigned after each call.
    bool flush() {
        if (!cur) return true;
        e_Relation *r = cur;
        cur = nullptr;
        const int idx = setup->count;
        setup = e_rel_idx_set_name(setup, idx, name, int(name_len));
        if (!setup) return false;
        setup = e_rel_idx_set_value(setup, idx, reinterpret_cast<const char *>(&r), int(sizeof r));
        return setup != nullptr;
    }

    // Lengths above INT_MAX are refused because the relation calls take int sizes.
    bool add(const char *key, size_t key_len, const char *value, size_t value_len) {
        if (key_len > INT_MAX || value_len > INT_MAX) return false;
        if (!cur) {
            cur = e_rel_new(10, 512);
            if (!cur) return false;
            made.push_back(cur);
        }
        e_Relation *r = cur;
        const int idx = r->count;
        r = e_rel_idx_set_name(r, idx, key, int(key_len));
        if (r) r = e_rel_idx_set_value(r, idx, value, int(value_len));
        // The relation may have moved (or be gone): keep the list of blocks current.
        for (auto &m : made)
            if (m == cur) m = r;
        cur = r;
        return r != nullptr;
    }

    e_Relation *fail() {
        for (e_Relation *m : made) e_rel_free(m);
        e_rel_free(setup);
        return nullptr;
    }
};

e_Relation *section_of(const e_Relation *setup, int i) {
    // Only an entry whose value is exactly pointer-sized counts as a section; anything else gives
    // null.
    if (setup->params[i].value_len != int(sizeof(e_Relation *))) return nullptr;
    return e_ts_slot_relation(e_rel_idx_value(setup, i));
}

const void *slot_of(const e_Relation *setup, int i) {
    return setup->params[i].value_len == int(sizeof(e_Relation *)) ? e_rel_idx_value(setup, i) : nullptr;
}

const char *name_of_slot(const e_Relation *setup, const void *slot) {
    for (int i = 0; i < setup->count; ++i)
        if (slot_of(setup, i) == slot) return e_rel_idx_name(setup, i);
    // Used only for the cycle message, so an unknown slot prints as a question mark.
    return "?";
}

}  // namespace

extern "C" e_Relation *e_ts_parse(const char *text, size_t len) {
    // A null text is read as empty and yields an empty setup.
    if (!text) len = 0;
    // A private, terminated copy: lines are cut in place for the error messages.
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) return nullptr;
    if (len) memcpy(copy, text, len);
    copy[len] = 0;

    Parse p;
    p.setup = e_rel_new(20, 1024);
    if (!p.setup) {
        free(copy);
        return nullptr;
    }

    size_t pos = 0;
    int line_no = 0;
    bool ok = true;
    while (ok) {
        char *start = copy + pos;
        char *nl = static_cast<char *>(memchr(start, '\n', len - pos));
        if (!nl) break;  // a last line without a line feed is not read
        pos = size_t(nl - copy) + 1;
        ++line_no;
        char *end = nl;
        // CRLF endings lose the carriage return too, so "a=1\r\n" yields the value "1".
        if (end > start && end[-1] == '\r') --end;
        *end = 0;
        const size_t n = size_t(end - start);

        // Empty lines and lines starting with whitespace are skipped. Such a line is reported if
        // it holds anything besides whitespace, but parsing goes on.
        if (n == 0 || is_blank(start[0])) {
            const char *q = start;
            while (q < end && is_blank(*q)) ++q;
            if (q < end) fprintf(stderr, "Syntax error X on line %d: %s\n", line_no, q);
            continue;
        }

        if (start[0] == '[') {
            // The previous section must be stored before the new name overwrites p.name.
            if (!p.flush()) {
                ok = false;
                break;
            }
            // A malformed header stops reading but keeps what was parsed so far, because ok stays
            // true; the same holds for the other syntax errors. "[]" is accepted with an empty
            // name.
            if (end[-1] != ']' || n < 2) {
                fprintf(stderr, "Syntax error Y on line %d: %s\n", line_no, start);
                break;
            }
            const size_t name_len = n - 2;
            if (name_len >= kMaxSectionName) {
                fprintf(stderr, "Syntax error Y1 on line %d: %s\n", line_no, start);
                break;
            }
            memcpy(p.name, start + 1, name_len);
            p.name[name_len] = 0;
            p.name_len = name_len;
            continue;
        }

        // A key runs over letters, digits, '_' and '.', and the first other character must be '='.
        // For "Rate=5", k is 4 and the value is "5". "=5" gives an empty key, and the value may
        // also be empty.
        size_t k = 0;
        while (k < n && is_key_char(start[k])) ++k;
        if (k == n || start[k] != '=') {
            fprintf(stderr, "Syntax error Z on line %d: %s\n", line_no, start);
            break;
        }
        ok = p.add(start, k, start + k + 1, n - k - 1);
    }
    free(copy);
    // The last section is stored here. Any allocation failure frees every relation made and
    // returns null.
    if (!ok || !p.flush()) return p.fail();
    return p.setup;
}

extern "C" void e_ts_free(e_Relation *setup) {
    if (!setup) return;
    for (int i = 0; i < setup->count; ++i) e_rel_free(section_of(setup, i));
    e_rel_free(setup);
}

extern "C" const void *e_ts_section(const e_Relation *setup, const char *name) {
    if (!setup || !name) return nullptr;
    const int i = e_rel_name_index(setup, name);
    // The slot is the address of the entry's stored pointer bytes. It is null when the name is
    // absent or the value is not pointer-sized.
    return i < 0 ? nullptr : slot_of(setup, i);
}

extern "C" const void *e_ts_find_item(const e_Relation *setup, const char *prefix, const char *id) {
    if (!setup || !prefix || !id) return nullptr;
    for (int i = 0; i < setup->count; ++i) {
        if (!starts_with(e_rel_idx_name(setup, i), prefix)) continue;
        // The section name must start with the prefix and its ID value must equal id exactly; the
        // first match in setup order wins.
        const char *v = e_rel_value(section_of(setup, i), "ID");
        if (v && strcmp(v, id) == 0) return slot_of(setup, i);
    }
    return nullptr;
}

extern "C" const void *e_ts_find_data_item(const e_Relation *setup, const char *id) {
    return e_ts_find_item(setup, "DataItem_", id);
}

extern "C" const void *e_ts_find_hard_item(const e_Relation *setup, const char *id) {
    return e_ts_find_item(setup, "HardItem_", id);
}

extern "C" const void *e_ts_find_channel_item(const e_Relation *setup, const char *channel, int *number) {
    if (!setup || !channel) return nullptr;
    for (int i = 0; i < setup->count; ++i) {
        const char *sec = e_rel_idx_name(setup, i);
        if (!starts_with(sec, "ChanItem_") && !starts_with(sec, "SoftItem_")) continue;
        const e_Relation *r = section_of(setup, i);
        if (!r) continue;
        for (int k = 0; k < r->count; ++k) {
            const char *key = e_rel_idx_name(r, k);
            // A section matches through any key starting with ID_ whose value is the channel. For
            // key ID_3 the number becomes 3.
            if (!starts_with(key, "ID_") || strcmp(e_rel_idx_value(r, k), channel) != 0) continue;
            if (number) sscanf(key, "ID_%d", number);
            return slot_of(setup, i);
        }
    }
    return nullptr;
}

extern "C" double e_ts_sample_rate(const e_Relation *setup, const void *slot) {
    // Each item's rate is its first producing input's rate times its own factor, so
    // the chain is walked as a loop carrying the product of the factors so far. The
    // items on the chain are remembered: a setup whose channels feed each other
    // would otherwise never end.
    double acc = 1.0;
    std::vector<const void *> chain;
    while (slot) {
        const e_Relation *r = e_ts_slot_relation(slot);
        if (!r) break;
        for (const void *seen : chain)
            if (seen == slot) {
                fprintf(stderr, "Sample rate of %s: its inputs lead back to it\n", name_of_slot(setup, slot));
                return 1.0;
            }
        chain.push_back(slot);

        double rate;
        // An item with its own SampleRate ends the walk. For example, a DSAMPLE item with Factor 4
        // whose input is an item at 1000 gives 1000 × 0.25 = 250.
        if (e_rel_double_value(r, "SampleRate", &rate)) return acc * rate;

        double f = 1.0, factor;
        const char *prefix = e_rel_value(r, "Prefix");
        if (prefix && strcmp(prefix, "DSAMPLE") == 0 && e_rel_double_value(r, "Factor", &factor)) {
            if (factor != 0.0) f = 1.0 / factor;  // a zero factor would make the rate infinite
        } else if (prefix && strcmp(prefix, "USAMPLE") == 0 && e_rel_double_value(r, "Factor", &factor)) {
            f = factor;
        }

        const void *next = nullptr;
        // Inputs are tried as InputCh_1, InputCh_2 and so on, skipping those that name no channel
        // item. The first missing or empty key ends the walk with the factors gathered so far.
        for (int k = 1; !next; ++k) {
            char key[32];
            snprintf(key, sizeof key, "InputCh_%d", k);
            const char *in = e_rel_value(r, key);
            if (!in || !*in) return acc;  // the item's own factor does not apply
            next = e_ts_find_channel_item(setup, in, nullptr);
        }
        acc *= f;
        slot = next;
    }
    return acc;
}
