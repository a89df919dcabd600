// The update of the recent setup list, apart from where its keys are kept, so that the
// list can be followed through a store that really keeps what is written.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

namespace qem_mru {

inline constexpr int kMaxEntries = 5;
inline constexpr const char *kSection = "MRUSetupFiles";
inline constexpr int kNameSize = 1025;

// get(key, default, buffer, size) reads one key; put(key, value) writes one.
template <class Get, class Put>
void Update(const char *path, Get get, Put put) {
    char buf[kNameSize];
    char key[32];

    get("MRUSetupCount", "0", buf, 16);
    short count = 0;
    if (sscanf(buf, "%hd", &count) != 1)
        count = 0;
    // The count comes from a file the user may have edited; never index past the list.
    if (count < 0)
        count = 0;
    if (count > kMaxEntries)
        count = kMaxEntries;

    short place[kMaxEntries] = {};
    short found = 0;
    int foundEntry = -1;
    int oldest = 0;
    bool sawOldest = false;
    for (short n = 1; n <= count; ++n) {
        snprintf(key, sizeof key, "MRUSetupIndex_%hd", n);
        get(key, "0", buf, 16);
        if (sscanf(buf, "%hd", &place[n - 1]) != 1)
            place[n - 1] = 0;
        snprintf(key, sizeof key, "MRUSetupName_%hd", n);
        get(key, "0", buf, kNameSize);
        if (foundEntry < 0 && strcmp(buf, path) == 0) {
            found = place[n - 1];
            foundEntry = n - 1;
        }
        if (!sawOldest && place[n - 1] == kMaxEntries) {
            oldest = n - 1;
            sawOldest = true;
        }
    }

    if (found != 0) {
        for (int i = 0; i < count; ++i)
            if (place[i] < found)
                ++place[i];
        place[foundEntry] = 1;
    } else {
        for (int i = 0; i < count; ++i)
            ++place[i];
        int entry;
        if (count < kMaxEntries) {
            entry = count;
            ++count;
            snprintf(buf, sizeof buf, "%hd", count);
            put("MRUSetupCount", buf);
        } else {
            entry = oldest;
        }
        place[entry] = 1;
        snprintf(key, sizeof key, "MRUSetupName_%hd", static_cast<short>(entry + 1));
        put(key, path);
    }

    for (short n = 1; n <= count; ++n) {
        snprintf(key, sizeof key, "MRUSetupIndex_%hd", n);
        snprintf(buf, sizeof buf, "%hd", place[n - 1]);
        put(key, buf);
    }
}

} // namespace qem_mru
