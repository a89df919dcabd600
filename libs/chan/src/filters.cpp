// The digital filter tables: reading the four families from their table and coefficient
// files, looking entries up, and choosing a channel's filter.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "chan.h"
#include "qempcfile.h"
#include "shim.h"

using namespace chan;

// Each of these eight indices is reset to -1 at the start of LoadKIVFilters and then set to the
// position of the table named "None" or "Butterworth 8P" in its family. CalFilterParms looks up
// the calibration table through the BW8 index, and ExpModValidBreakFreq compares against the Null
// index.
QEM_API int32_t NullLLBStdFilterIdx = -1;
QEM_API int32_t BW8LLBStdFilterIdx = -1;
QEM_API int32_t NullLLBPwrFilterIdx = -1;
QEM_API int32_t BW8LLBPwrFilterIdx = -1;
QEM_API int32_t NullHLSStdFilterIdx = -1;
QEM_API int32_t BW8HLSStdFilterIdx = -1;
QEM_API int32_t NullHLSPwrFilterIdx = -1;
QEM_API int32_t BW8HLSPwrFilterIdx = -1;

namespace {

void Error(const std::string &text) { Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", kError); }

// One table file being read: its stream, its path and the number of the last line read.
struct TableFile {
    FILE *f = nullptr;
    std::string path;
    long line = 0;
    ~TableFile() {
        if (f != nullptr)
            fclose(f);
    }
};

// Read means a line is in the buffer. End means no character was left. Failed means an overlong
// line that has already been reported.
enum class Line { Read, End, Failed };

// Reads one line, its line end included; a last line without one ends at the end of the
// file. Reaching the limit without a line end fails in both passes.
Line ReadFilterTableLine(TableFile &t, std::string *out, bool entryPass) {
    out->clear();
    int ch;
    while ((ch = fgetc(t.f)) != EOF) {
        out->push_back(static_cast<char>(ch));
        if (ch == '\n')
            break;
        if (out->size() >= QEM_FILTER_LINE_MAX) {
            ++t.line;
            Error(F("TEXT_FILTER_TABLE_LINE", t.path.c_str(), t.line, static_cast<long>(QEM_FILTER_LINE_MAX)));
            return Line::Failed;
        }
    }
    // An empty buffer occurs only at end of file. In the counting pass this is how the loop stops,
    // so it stays silent. In the entry pass the records were already counted, so running out is
    // reported as a parse error at the next line number.
    if (out->empty()) {
        if (entryPass)
            Error(F("TEXT_FILTER_TABLE_PARSE", t.path.c_str(), t.line + 1));
        return Line::End;
    }
    ++t.line;
    return Line::Read;
}

// Splits on any isspace character, the kept '\n' included, and never yields an empty word. For
// example, "  a\tb \n" gives {"a","b"}. The unsigned char casts keep isspace defined for bytes
// above 127.
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        size_t j = i;
        while (j < line.size() && !isspace(static_cast<unsigned char>(line[j])))
            ++j;
        if (j > i)
            w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// The next significant line: one with a first word that does not begin with ";".
Line ReadFilterTableRecord(TableFile &t, std::vector<std::string> *words, bool entryPass) {
    // Blank or whitespace-only lines give no words and are skipped, as are lines whose first word
    // starts with ';'. A ';' later in a line is kept as part of its word. End and Failed from the
    // line reader pass straight through.
    std::string line;
    for (;;) {
        const Line r = ReadFilterTableLine(t, &line, entryPass);
        if (r != Line::Read)
            return r;
        *words = Words(line);
        if (!words->empty() && (*words)[0][0] != ';')
            return Line::Read;
    }
}

// The whole word must be consumed, so "1.5x" fails. Words are never empty, so end never equals the
// start for a real number.
bool ToFloat(const std::string &w, float *v) {
    char *end = nullptr;
    *v = strtof(w.c_str(), &end);
    return end != w.c_str() && *end == '\0';
}

// Trailing text fails, and so does a value outside the range of long, which strtol signals through
// errno.
bool ToLong(const std::string &w, long *v) {
    char *end = nullptr;
    errno = 0;
    *v = strtol(w.c_str(), &end, 10);
    return end != w.c_str() && *end == '\0' && errno == 0;
}

// A leading '-' is rejected explicitly, because strtoul accepts "-1" without error and wraps it to
// the largest unsigned long. The UINT32_MAX test matters where unsigned long is wider than 32
// bits. A leading '+' is accepted.
bool ToUnsigned(const std::string &w, uint32_t *v) {
    char *end = nullptr;
    errno = 0;
    const unsigned long u = strtoul(w.c_str(), &end, 10);
    if (end == w.c_str() || *end != '\0' || errno != 0 || w[0] == '-' || u > UINT32_MAX)
        return false;
    *v = static_cast<uint32_t>(u);
    return true;
}

// Only the one-letter words "y" and "Y" count as yes, so "yes" reads as no.
bool IsYes(const std::string &w) { return w.size() == 1 && (w[0] == 'y' || w[0] == 'Y'); }

// The word needs room for its terminator. A word of QEM_FILTER_WORD-1 characters fits, but one of
// QEM_FILTER_WORD characters fails. The copy takes w.size()+1 bytes so the NUL comes along.
bool PutWord(char (&field)[QEM_FILTER_WORD], const std::string &w) {
    if (w.size() >= QEM_FILTER_WORD)
        return false;
    memcpy(field, w.c_str(), w.size() + 1);
    return true;
}

// Opens the table, counts its entries and reads the name line. entries receives the
// count of entry lines.
bool OpenTable(TableFile &t, _filtertable *filter, TSharedGlobal *shared, const char *dir, int *isNone,
               int *isBW8, int *entries) {
    t.path = std::string(shared->Paths[QEM_PATH_INSTALL]) + "/" + dir + "/" + filter->FileName;
    t.f = _hack_fopen(t.path.c_str(), "r");
    if (t.f == nullptr) {
        Error(F("TEXT_FILTER_OPEN_ERROR", t.path.c_str()));
        return false;
    }
    // First pass: counts every significant line. The first of these is the name line and the rest
    // are entries. For example, a name line and three entry lines with comments between them give
    // n=4 and *entries=3.
    int n = 0;
    std::vector<std::string> words;
    for (;;) {
        const Line r = ReadFilterTableRecord(t, &words, false);
        if (r == Line::Failed)
            return false;
        if (r == Line::End)
            break;
        ++n;
    }
    if (n == 0) {
        Error(F("TEXT_FILTER_TABLE_PARSE", t.path.c_str(), 1L));
        return false;
    }
    *entries = n - 1;
    // Rewinding and zeroing the counter makes the second pass's messages carry the file's real
    // line numbers.
    rewind(t.f);
    t.line = 0;
    // Only the first word of the name line is used. Any further words on it are ignored.
    if (ReadFilterTableRecord(t, &words, true) != Line::Read)
        return false;
    std::string name = words[0];
    // Names over 31 characters are refused. Underscores then become spaces, so "Butterworth_8P"
    // matches the "Butterworth 8P" test below, and Name is what FilterParms and ExpModValidFilter
    // compare against.
    if (name.size() > 31) {
        Error(F("TEXT_FILTER_NAME_LIMIT", t.path.c_str()));
        return false;
    }
    for (char &c : name)
        if (c == '_')
            c = ' ';
    snprintf(filter->Name, sizeof filter->Name, "%s", name.c_str());
    if (isNone != nullptr)
        *isNone = name == "None";
    if (isBW8 != nullptr)
        *isBW8 = name == "Butterworth 8P";
    return true;
}

// One stage's coefficient file: the integer coefficients' sum over 32768 in gain.
bool LoadFilterStageFile(const std::string &path, double *gain) {
    // The header holds the coefficient count, a second number that is read and ignored, and a gain
    // g. Each coefficient x is scaled by round(g)/g and by 32767, then rounded to the nearest
    // integer, and the sum of these integers over 32768 is the stage gain. For example, with g=1
    // and coefficients 0.5 and 0.5, each gives floor(16383.5+0.5)=16384, the sum is 32768, and the
    // gain is 1.0.
    FILE *f = _hack_fopen(path.c_str(), "r");
    if (f == nullptr) {
        PCFilOpenErrMsg(path.c_str());
        return false;
    }
    float count = 0.0f, unused = 0.0f;
    double g = 0.0;
    bool ok = true;
    if (fscanf(f, "%f %f %lf", &count, &unused, &g) != 3) {
        PCFilReadErrMsg(path.c_str());
        ok = false;
    }
    // A count that is not a sane number would make the loop below run for ever.
    const float rounded = roundf(count);
    // isfinite rejects NaN and infinity. The count is rounded, so 2.6 means three coefficients.
    // Outside 1 to 65535 the file is refused.
    if (ok && (!isfinite(count) || rounded < 1.0f || rounded > 65535.0f)) {
        Error(F("TEXT_BAD_FILTER_FILE", path.c_str()));
        ok = false;
    }
    const double scale = round(g) / g;
    long long sum = 0;
    // Testing ok here also skips the loop when the header failed.
    for (long i = 0; ok && i < static_cast<long>(rounded); ++i) {
        double x = 0.0;
        if (fscanf(f, "%lf", &x) != 1) {
            PCFilReadErrMsg(path.c_str());
            ok = false;
            break;
        }
        const double v = floor(x * scale * 32767.0 + 0.5);
        // The negated form also catches NaN. With g=0, round(g)/g is 0/0, so every v is NaN and
        // the file is refused.
        if (!(v >= -32767.0 && v <= 32767.0)) {
            Error(F("TEXT_BAD_FILTER_FILE", path.c_str()));
            ok = false;
            break;
        }
        sum += static_cast<long long>(v);
    }
    fclose(f);
    if (ok)
        *gain = static_cast<double>(sum) / 32768.0;
    return ok;
}

// t.line is the line just read, so the message points at the entry that failed.
void FieldError(const TableFile &t) { Error(F("TEXT_FILTER_ENTRY_FIELD", t.line, t.path.c_str())); }

// The member pointers select one family's count and table array inside TSharedGlobal, so the loops
// over kFamilies treat all four families alike. sixteen chooses the 16-stage loader, and the two
// keys name the message for a missing "None" or "Butterworth 8P" table.
struct Family {
    uint32_t TSharedGlobal::*count;
    _filtertable *TSharedGlobal::*filters;
    int32_t *nullIdx;
    int32_t *bw8Idx;
    bool sixteen;
    const char *noneKey;
    const char *bw8Key;
};

// The order is fixed: 0 LLB standard, 1 LLB power, 2 HLS standard, 3 HLS power. FamilyOf and the
// Get*Filter wrappers index by these numbers.
const Family kFamilies[4] = {
    {&TSharedGlobal::NumLLBStdFilters, &TSharedGlobal::LLBStdFilters, &NullLLBStdFilterIdx, &BW8LLBStdFilterIdx, false,
     "TEXT_NO_LLB_STD_FTABLE_NONE", "TEXT_NO_LLB_STD_FTABLE_8PBUT"},
    {&TSharedGlobal::NumLLBPwrFilters, &TSharedGlobal::LLBPwrFilters, &NullLLBPwrFilterIdx, &BW8LLBPwrFilterIdx, false,
     "TEXT_NO_LLB_PW2_FTABLE_NONE", "TEXT_NO_LLB_PW2_FTABLE_8PBUT"},
    {&TSharedGlobal::NumHLSStdFilters, &TSharedGlobal::HLSStdFilters, &NullHLSStdFilterIdx, &BW8HLSStdFilterIdx, true,
     "TEXT_NO_HLS_STD_FTABLE_NONE", "TEXT_NO_HLS_STD_FTABLE_8PBUT"},
    {&TSharedGlobal::NumHLSPwrFilters, &TSharedGlobal::HLSPwrFilters, &NullHLSPwrFilterIdx, &BW8HLSPwrFilterIdx, true,
     "TEXT_NO_HLS_PW2_FTABLE_NONE", "TEXT_NO_HLS_PW2_FTABLE_8PBUT"},
};

// family must be 0 to 3, since it indexes kFamilies directly. The result is nullptr for a null
// shared, a family with no table array, or an index outside [0, count), which includes the -1 of
// an unfound table.
const _filtertable *FilterAt(TSharedGlobal *shared, int family, int index) {
    if (shared == nullptr)
        return nullptr;
    const Family &f = kFamilies[family];
    _filtertable *table = shared->*f.filters;
    if (table == nullptr || index < 0 || static_cast<uint32_t>(index) >= shared->*f.count)
        return nullptr;
    return &table[index];
}

// The low-level (0) or high-level (2) family of the master rate.
int FamilyOf(bool highLevel, float masterRate) { return (highLevel ? 2 : 0) + (masterRate == 100000.0f ? 0 : 1); }

} // namespace

QEM_CAPI int Load4StageFilterTable(_filtertable *filter, TSharedGlobal *shared, int amplifierKind, int *isNone,
                                   int *isButterworth8) {
    // Only amplifier kind 2 is loaded here. The table comes from the "sfilter" directory.
    if (amplifierKind != 2 || filter == nullptr || shared == nullptr)
        return 0;
    TableFile t;
    int n = 0;
    if (!OpenTable(t, filter, shared, "sfilter", isNone, isButterworth8, &n))
        return 0;
    // At least one element is allocated so that a table with no entries still gets a non-null
    // array, with EntryCount 0.
    auto *entries = static_cast<_filter4entry *>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(_filter4entry)));
    if (entries == nullptr)
        return 0;
    // The array is attached before parsing. When a later line fails, the partly filled entries
    // stay on the table, and DelKIVFilters frees them when LoadKIVFilters fails.
    filter->Entries = entries;
    filter->EntryCount = n;
    std::vector<std::string> w;
    for (int i = 0; i < n; ++i) {
        if (ReadFilterTableRecord(t, &w, true) != Line::Read)
            return 0;
        _filter4entry &e = entries[i];
        // An entry needs at least 11 words: sample rate, default flag, break frequency, then four
        // stage name/value pairs in words 3 to 10, as in "1000 y 10 A 1 B 2 C 3 D 4". Any words
        // after the eleventh are ignored.
        bool ok = w.size() >= 11 && ToFloat(w[0], &e.SampleRate) && ToFloat(w[2], &e.BreakFreq);
        for (int s = 0; ok && s < 4; ++s)
            ok = PutWord(e.StageName[s], w[3 + 2 * s]) && ToUnsigned(w[4 + 2 * s], &e.StageValue[s]);
        if (!ok) {
            FieldError(t);
            return 0;
        }
        e.Default = IsYes(w[1]) ? 1 : 0;
    }
    return 1;
}

QEM_CAPI int Load16StageFilterTable(_filtertable *filter, TSharedGlobal *shared, int amplifierKind, int *isNone,
                                    int *isButterworth8) {
    // Only amplifier kind 1 is loaded here. The table comes from "hsfilter", where the stage
    // coefficient files also live.
    if (amplifierKind != 1 || filter == nullptr || shared == nullptr)
        return 0;
    TableFile t;
    int n = 0;
    if (!OpenTable(t, filter, shared, "hsfilter", isNone, isButterworth8, &n))
        return 0;
    auto *entries = static_cast<_filter16entry *>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(_filter16entry)));
    if (entries == nullptr)
        return 0;
    filter->Entries = entries;
    filter->EntryCount = n;
    const std::string dir = std::string(shared->Paths[QEM_PATH_INSTALL]) + "/hsfilter/";
    std::vector<std::string> w;
    for (int i = 0; i < n; ++i) {
        if (ReadFilterTableRecord(t, &w, true) != Line::Read)
            return 0;
        _filter16entry &e = entries[i];
        // Fields are taken as a scan would take them: up to the first that does not read.
        int fields = 0;
        bool ok = true;
        if (w.size() >= 1 && ToFloat(w[0], &e.SampleRate)) {
            fields = 1;
            if (w.size() >= 3) {
                fields = 3;
                if (w.size() >= 4 && ToFloat(w[3], &e.BreakFreq))
                    fields = 4;
            } else {
                fields = static_cast<int>(w.size());
            }
        }
        // calloc left zeros, so every stage first gets decimation 1 and an empty file name.
        for (int s = 0; s < 16; ++s) {
            e.Decimate[s] = 1;
            e.StageFile[s][0] = '\0';
        }
        // At most 16 pairs are read. Words after the sixteenth pair are ignored, and a file name
        // too long for its field fails the entry.
        for (int s = 0; fields >= 4 && s < 16; ++s) {
            const size_t at = 4 + 2 * static_cast<size_t>(s);
            if (at >= w.size())
                break;
            if (!PutWord(e.StageFile[s], w[at])) {
                ok = false;
                break;
            }
            ++fields;
            long d = 0;
            if (at + 1 >= w.size() || !ToLong(w[at + 1], &d))
                break;
            // Values outside int32 are clamped before the store, and the range test below then
            // refuses them.
            e.Decimate[s] = static_cast<int32_t>(d < INT32_MIN ? INT32_MIN : d > INT32_MAX ? INT32_MAX : d);
            ++fields;
        }
        if (!ok || fields < 4 || fields % 2 != 0) {
            FieldError(t);
            return 0;
        }
        e.StageCount = (fields - 4) / 2;
        for (int s = e.StageCount; s < 16; ++s) {
            e.StageFile[s][0] = '\0';
            e.Decimate[s] = 1;
        }
        e.Default = IsYes(w[1]) ? 1 : 0;
        e.Second = IsYes(w[2]) ? 1 : 0;
        for (int s = 0; s < e.StageCount; ++s) {
            const int32_t d = e.Decimate[s];
            // A decimation of 0 or one outside -20 to 20 fails the whole table, with the value and
            // the line in the message.
            if (d == 0 || d < -20 || d > 20) {
                Error(F("TEXT_BAD_FILTER_DECIMATE", static_cast<long>(d), t.line, t.path.c_str()));
                return 0;
            }
        }
        // The first stage's gain starts both TotalGain and MaxAccumGain. Each later gain is
        // divided by the previous stage's decimation when that decimation is negative, multiplied
        // in, and the running maximum is kept. For example, gains 1.0 and 2.0 after a decimation
        // of -4 give 2/4=0.5, so TotalGain is 0.5 and MaxAccumGain stays 1.0.
        for (int s = 0; s < e.StageCount; ++s) {
            double g = 0.0;
            if (!LoadFilterStageFile(dir + e.StageFile[s], &g))
                return 0;
            if (s == 0) {
                e.TotalGain = g;
                e.MaxAccumGain = g;
                continue;
            }
            if (e.Decimate[s - 1] < 0)
                g /= -e.Decimate[s - 1];
            e.TotalGain *= g;
            if (e.TotalGain > e.MaxAccumGain)
                e.MaxAccumGain = e.TotalGain;
        }
    }
    return 1;
}

// Frees the entries of every table in all four families but leaves the tables and counts in place.
// Each pointer is reset to null and each count to 0, so a second call frees nothing again.
QEM_CAPI void DelKIVFilters(TSharedGlobal *shared) {
    if (shared == nullptr)
        return;
    for (const Family &f : kFamilies) {
        _filtertable *table = shared->*f.filters;
        for (uint32_t i = 0; table != nullptr && i < shared->*f.count; ++i) {
            free(table[i].Entries);
            table[i].Entries = nullptr;
            table[i].EntryCount = 0;
        }
    }
}

// The order is: free old entries, reset all eight indices, then load each family's tables in turn.
// Each family must contain both a "None" and a "Butterworth 8P" table, and if two tables share one
// of these names, the later index wins. The first failure stops the load and frees every family's
// entries.
QEM_CAPI int LoadKIVFilters(TSharedGlobal *shared) {
    if (shared == nullptr)
        return 0;
    // Entries of an earlier load are freed rather than dropped.
    DelKIVFilters(shared);
    for (const Family &f : kFamilies) {
        *f.nullIdx = -1;
        *f.bw8Idx = -1;
    }
    bool ok = true;
    for (const Family &f : kFamilies) {
        _filtertable *table = shared->*f.filters;
        for (uint32_t i = 0; table != nullptr && i < shared->*f.count; ++i) {
            int none = 0, bw8 = 0;
            const int r = f.sixteen ? Load16StageFilterTable(&table[i], shared, 1, &none, &bw8)
                                    : Load4StageFilterTable(&table[i], shared, 2, &none, &bw8);
            if (!r) {
                ok = false;
                break;
            }
            if (none)
                *f.nullIdx = static_cast<int32_t>(i);
            if (bw8)
                *f.bw8Idx = static_cast<int32_t>(i);
        }
        // Runs only when every table of the family loaded. A family missing both tables gets both
        // messages.
        if (ok) {
            if (*f.nullIdx < 0) {
                Error(T(f.noneKey) + T("TEXT_NOREQDFILTTABLE"));
                ok = false;
            }
            if (*f.bw8Idx < 0) {
                Error(T(f.bw8Key) + T("TEXT_NOREQDFILTTABLE"));
                ok = false;
            }
        }
        if (!ok)
            break;
    }
    if (!ok)
        DelKIVFilters(shared);
    return ok ? 1 : 0;
}

// Rate and break frequency must match with exact float equality, and the first matching entry
// wins. stages receives the entry's StageName array, and may be null to test only whether the
// entry exists.
QEM_CAPI int Get4StageFilterEntry(const _filtertable *filter, float sampleRate, float breakFrequency, void **stages) {
    if (filter == nullptr || filter->Entries == nullptr)
        return 0;
    auto *e = static_cast<_filter4entry *>(filter->Entries);
    for (int i = 0; i < filter->EntryCount; ++i) {
        if (e[i].SampleRate == sampleRate && e[i].BreakFreq == breakFrequency) {
            if (stages != nullptr)
                *stages = e[i].StageName;
            return 1;
        }
    }
    return 0;
}

QEM_CAPI int Get16StageFilterEntry(const _filtertable *filter, float sampleRate, float breakFrequency,
                                   void **stages) {
    if (filter == nullptr || filter->Entries == nullptr)
        return 0;
    auto *e = static_cast<_filter16entry *>(filter->Entries);
    for (int i = 0; i < filter->EntryCount; ++i) {
        if (e[i].SampleRate == sampleRate && e[i].BreakFreq == breakFrequency) {
            // For 16-stage entries, the handle is the address of StageCount, not of a name array.
            if (stages != nullptr)
                *stages = &e[i].StageCount;
            return 1;
        }
    }
    return 0;
}

QEM_CAPI int GetLLBStdFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages) {
    return Get4StageFilterEntry(FilterAt(shared, 0, filterIndex), sampleRate, breakFrequency, stages);
}
QEM_CAPI int GetLLBPwrFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages) {
    return Get4StageFilterEntry(FilterAt(shared, 1, filterIndex), sampleRate, breakFrequency, stages);
}
QEM_CAPI int GetHLSStdFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages) {
    return Get16StageFilterEntry(FilterAt(shared, 2, filterIndex), sampleRate, breakFrequency, stages);
}
QEM_CAPI int GetHLSPwrFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages) {
    return Get16StageFilterEntry(FilterAt(shared, 3, filterIndex), sampleRate, breakFrequency, stages);
}

// ---- choosing a channel's filter ----

namespace {

// The table is found by an exact match on Name, the first match winning. Name has underscores
// already turned into spaces. A null shared leaves count at 0, so it reaches the undefined-filter
// message like an unknown name does.
int FilterParms(bool high, HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                const char *filterName, float sampleRate, float breakFrequency, void **stages) {
    const int family = FamilyOf(high, masterRate);
    const uint32_t count = shared != nullptr ? shared->*kFamilies[family].count : 0;
    const _filtertable *filter = nullptr;
    for (uint32_t i = 0; i < count && filter == nullptr; ++i) {
        const _filtertable *f = FilterAt(shared, family, static_cast<int>(i));
        if (f != nullptr && filterName != nullptr && strcmp(f->Name, filterName) == 0)
            filter = f;
    }
    const char *id = channelId != nullptr ? channelId : "";
    if (filter == nullptr) {
        Notify(window, F("TEXT_FILTERUNDEFINED", id, filterName != nullptr ? filterName : ""), "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    // Both failures are reported with kInfo and return 0. Only the second one names the table's
    // IniName and the rates that found no entry.
    const int found = high ? Get16StageFilterEntry(filter, sampleRate, breakFrequency, stages)
                           : Get4StageFilterEntry(filter, sampleRate, breakFrequency, stages);
    if (!found) {
        Notify(window,
               F("TEXT_BADFILTERPARMS", id, filter->IniName, static_cast<double>(sampleRate),
                 static_cast<double>(breakFrequency)),
               "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    return 1;
}

int CalFilterParms(bool high, HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                   float *calSampleRate, void **stages) {
    const int family = FamilyOf(high, masterRate);
    // Calibration always uses the family's "Butterworth 8P" table with a 15 break frequency, at a
    // rate of 100 when the master rate is exactly 100000 and 102.4 otherwise. The rate is stored
    // before the lookup, so the caller gets it even when the lookup fails.
    const float rate = masterRate == 100000.0f ? 100.0f : 102.4f;
    if (calSampleRate != nullptr)
        *calSampleRate = rate;
    // A BW8 index still at -1 gives a null table. The lookup then fails and the message carries an
    // empty IniName.
    const _filtertable *filter = FilterAt(shared, family, *kFamilies[family].bw8Idx);
    const int found = high ? Get16StageFilterEntry(filter, rate, 15.0f, stages)
                           : Get4StageFilterEntry(filter, rate, 15.0f, stages);
    if (!found) {
        Notify(window,
               F("TEXT_BADFILTERPARMS", channelId != nullptr ? channelId : "", filter != nullptr ? filter->IniName : "",
                 static_cast<double>(rate), 15.0),
               "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    return 1;
}

} // namespace

QEM_CAPI int GetLLBFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                               const char *filterName, float sampleRate, float breakFrequency, void **stages) {
    return FilterParms(false, window, masterRate, shared, channelId, filterName, sampleRate, breakFrequency, stages);
}
QEM_CAPI int GetHLSFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                               const char *filterName, float sampleRate, float breakFrequency, void **stages) {
    return FilterParms(true, window, masterRate, shared, channelId, filterName, sampleRate, breakFrequency, stages);
}
QEM_CAPI int GetLLBCalFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                                  float *calSampleRate, void **stages) {
    return CalFilterParms(false, window, masterRate, shared, channelId, calSampleRate, stages);
}
QEM_CAPI int GetHLSCalFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                                  float *calSampleRate, void **stages) {
    return CalFilterParms(true, window, masterRate, shared, channelId, calSampleRate, stages);
}

QEM_CAPI float ExpModDefBreakFreq(TSharedGlobal *shared, int filterIndex, float sampleRate) {
    if (shared == nullptr)
        return 0.0f;
    // Only the high-level families are searched. The first entry at exactly this rate that is
    // marked default and has a break frequency above 0 wins, and 0 means none.
    const _filtertable *f = FilterAt(shared, FamilyOf(true, shared->MasterSampleRate), filterIndex);
    if (f == nullptr || f->Entries == nullptr)
        return 0.0f;
    const auto *e = static_cast<const _filter16entry *>(f->Entries);
    for (int i = 0; i < f->EntryCount; ++i)
        if (e[i].SampleRate == sampleRate && e[i].BreakFreq > 0.0f && e[i].Default)
            return e[i].BreakFreq;
    return 0.0f;
}

QEM_CAPI int ExpModValidBreakFreq(_genchan *channel, int rateIndex, int filterIndex, float *breakFrequency) {
    if (channel == nullptr || channel->Shared == nullptr || breakFrequency == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    const int family = FamilyOf(true, g->MasterSampleRate);
    const _filtertable *f = FilterAt(g, family, filterIndex);
    if (f == nullptr)
        return 0;
    // The "None" table needs no break frequency, so any value becomes 0 and is accepted.
    if (filterIndex == *kFamilies[family].nullIdx) {
        *breakFrequency = 0.0f;
        return 1;
    }
    int16_t count = 0;
    // The valid rates come from the list for type 112, and the text at rateIndex is parsed as the
    // rate.
    const char *const *list = GetChanSampleRateList(g, 112, &count, nullptr);
    if (list == nullptr || rateIndex < 0 || rateIndex >= count)
        return 0;
    const float rate = strtof(list[rateIndex], nullptr);
    const auto *e = static_cast<const _filter16entry *>(f->Entries);
    const _filter16entry *def = nullptr;
    // A match within the 0.001 tolerance replaces the caller's value with the table's exact one.
    // If no entry matches, the last default entry seen at this rate is kept as the fallback.
    for (int i = 0; e != nullptr && i < f->EntryCount; ++i) {
        if (e[i].SampleRate != rate)
            continue;
        if (FloatsEqual(breakFrequency, &e[i].BreakFreq, 0.001f)) {
            *breakFrequency = e[i].BreakFreq;
            return 1;
        }
        if (e[i].Default)
            def = &e[i];
    }
    // The message is built before any replacement, so it records the value that was refused.
    const std::string text = F("TEXT_BREAK_FREQ_INVALID", static_cast<double>(*breakFrequency));
    // With auto-correction on and a default entry at this rate, the value is replaced,
    // LoadModified marks the setup as changed, and an auto-set entry is logged. Otherwise an error
    // is logged and 0 returned.
    if (g->AutoSetCorrect && def != nullptr) {
        *breakFrequency = def->BreakFreq;
        g->LoadModified = 1;
        LogQEMSetupEntry(g, text.c_str(), kLogAutoSet, channel->Section, "BreakFreq");
        return 1;
    }
    LogQEMSetupEntry(g, text.c_str(), kLogError, channel->Section, "BreakFreq");
    return 0;
}

QEM_CAPI int ExpModValidFilter(_genchan *channel, int xdcrType, const char *filterName, float *breakFrequency) {
    if (channel == nullptr || channel->Shared == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(g, xdcrType, &count, nullptr);
    int rateIndex = -1;
    // The loop does not stop early, so the last list entry equal to the channel's rate gives the
    // index. A rate not in the list returns 0 without any log entry.
    for (int i = 0; list != nullptr && i < count; ++i) {
        const float listed = strtof(list[i], nullptr);
        if (FloatsEqual(&channel->SampleRate, &listed, 0.001f))
            rateIndex = i;
    }
    if (rateIndex < 0)
        return 0;
    const int family = FamilyOf(true, g->MasterSampleRate);
    int filterIndex = -1;
    // The last table with this exact name is used. An unknown name is logged as an error against
    // the channel's "Filter" key.
    for (uint32_t i = 0; i < g->*kFamilies[family].count; ++i) {
        const _filtertable *f = FilterAt(g, family, static_cast<int>(i));
        if (f != nullptr && filterName != nullptr && strcmp(f->Name, filterName) == 0)
            filterIndex = static_cast<int>(i);
    }
    if (filterIndex < 0) {
        const std::string text = F("TEXT_INVALID_DIG_FILT_TYPE", filterName != nullptr ? filterName : "");
        LogQEMSetupEntry(g, text.c_str(), kLogError, channel->Section, "Filter");
        return 0;
    }
    return ExpModValidBreakFreq(channel, rateIndex, filterIndex, breakFrequency);
}

// Looks among the other channels with the same Prefix. A channel on the same node whose connection
// passes SameHardBoardConn is returned at once. Failing that, the last same-node match is
// returned, then the last one on another node, and nullptr if there is none.
QEM_CAPI _genchan *FindCloseChanMode(_genchan *channel) {
    if (channel == nullptr || channel->Shared == nullptr || channel->Prefix == nullptr)
        return nullptr;
    _genchan *sameNode = nullptr, *otherNode = nullptr;
    for (_genchan *c = channel->Shared->ChanList; c != nullptr; c = c->Next) {
        if (c == channel || c->Prefix == nullptr || strcmp(c->Prefix, channel->Prefix) != 0)
            continue;
        if (strcmp(c->NodeName, channel->NodeName) == 0) {
            if (SameHardBoardConn(c->ConnID, channel->ConnID))
                return c;
            sameNode = c;
        } else {
            otherNode = c;
        }
    }
    return sameNode != nullptr ? sameNode : otherNode;
}

QEM_CAPI int ReportCalibrationErrors(TSharedGlobal *shared) {
    if (shared == nullptr)
        return 0;
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus err{};
    const int read = ReadKIVStatus(shared->CommLink, &status, &err, 1);
    if (!read)
        return read;
    // Reading the status cleared the device's other flags: they are told here or never.
    TSpeKIVErrStatus others = err;
    // Every flag except calibration is passed on here. The calibration flag alone decides whether
    // the log is offered.
    others.Flag[KIVERR_Calibration] = 0;
    InformKIVErrStat(&others, 0, 0, 0);
    if (err.Flag[KIVERR_Calibration] == 0)
        return 1;
    // A non-zero answer from Notify ends here with 1, and no log file is written.
    if (Notify(QEM_MAIN_WND, T("TEXT_CALSTAT_VIEWLOG"), "TEXT_CAP_QEM", kQuestion) != 0)
        return 1;
    const std::string path = std::string(shared->Paths[QEM_PATH_WORKDIR]) + "/FileVesk.log";
    // O_TRUNC replaces any earlier log, and O_NOFOLLOW refuses a symbolic link as the last path
    // part. The descriptor is closed by hand only when fdopen fails, since fclose owns it after
    // that.
    const int fd = _hack_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        if (PCFileWriteAccess(path.c_str(), 0))
            PCFilOpenErrMsg(path.c_str());
        return 0;
    }
    int result = CopyKIVLog2PCFile(shared, f);
    // Buffered output is written on fclose, so both the stream's error flag and fclose's result
    // are checked. A path whose drive reports 0 bytes free gets the disk-full message, and any
    // other failure gets the write-error message.
    const bool writeFailed = ferror(f) != 0;
    if (fclose(f) != 0 || writeFailed) {
        char drive = 0;
        DWORD avail = 0;
        if (GetAvailPCBytes(path.c_str(), &drive, &avail, 0) && avail == 0)
            PCFilDiskFullMsg(path.c_str(), drive);
        else
            PCFilWriteErrMsg(path.c_str());
        return 0;
    }
    if (result) {
        // The windowed program shows the log in the desktop's viewer; without windows
        // there is no viewer to start.
        const auto view = reinterpret_cast<int32_t (*)(const char *)>(GetProcAddress(nullptr, "QemUiViewTextFile"));
        if (view != nullptr)
            view(path.c_str());
        else
            Notify(QEM_MAIN_WND, T("TEXT_NO_NOTEPAD"), "TEXT_CAP_QEM", kWarning);
    }
    return result;
}
