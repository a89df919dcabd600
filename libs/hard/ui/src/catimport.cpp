// The Cat setup file import: a setup file of the Cat data tools, read once, becomes one
// parameter data base file per group under the module's interface. The file is outside
// input: every count is held to the sections and keys it has, every number read at its
// field's width, and a text that would shift a data base column refuses its entry.
#include "catimport.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <string>

#include "format.h"
#include "hardui.h"
#include "kivboards.h"
#include "msgtable.h"
#include "qem_global.h"
#include "qempcfile.h"
#include "qemrecent.h"
#include "virtif.h"

namespace {

// A mode text's index in this table becomes calMode. manualCal accepts only indices 0 to 3, so the
// fifth text is recognised but its entry is still refused.
constexpr const char *kCalModes[] = {"External Value", "External Span", "Defined Value", "Defined Span",
                                     "Multi-point Cal"};

// Keeps at most `most` bytes by byte count. For example, a 20-byte name cut to 12 keeps its first
// 12 bytes, and a shorter text comes back unchanged.
std::string cut(std::string t, size_t most) {
    if (t.size() > most)
        t.resize(most);
    return t;
}

// A text that goes into a data base column: a tab or a line break would make new ones.
bool plainText(const std::string &t) {
    // Bytes below 0x20 and 0x7f are refused. Bytes from 0x80 up pass, and an empty text counts as
    // plain.
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// One Reader serves one read. It looks keys up in the loaded ini and collects user messages in
// notes_. read fills byName_ before any entry is read, because entry resolves every parameter name
// through it.
class Reader {
public:
    // A null file name becomes empty, so the messages that format it always have a text.
    Reader(int kind, const QemIniFile &ini, const char *fileName, std::vector<CatSetNote> *notes)
        : kind_(kind), ini_(ini), fileName_(fileName != nullptr ? fileName : ""), notes_(notes) {}

    bool read(CatSetFile *out);

private:
    // Gives the key's value when the section has it. Otherwise it gives the default when one is
    // passed, and an empty default still counts as found. With no default it returns false and
    // leaves `value` untouched.
    bool text(const std::string &section, const char *key, std::string *value, const char *def = nullptr) const {
        if (ini_.Find(section.c_str(), key, value))
            return true;
        if (def == nullptr)
            return false;
        *value = def;
        return true;
    }
    // A missing key and a text QemReadNumber rejects under `format` both give false. T has to suit
    // the format, such as int32_t for "%ld" and float for "%g" here.
    template <class T> bool number(const std::string &section, const char *key, const char *format, T *value) const {
        std::string t;
        return text(section, key, &t) && QemReadNumber(t.c_str(), format, value);
    }
    // The default is an error box with only an OK button. Notes are kept in the order they were
    // added.
    void note(const std::string &text, UINT type = MB_OK | MB_ICONERROR) { notes_->push_back({text, type}); }
    bool entry(const std::string &groupKey, const std::string &entryKey, CatSetParm *p, uint64_t *frameBits);
    bool manualCal(const std::string &section, const std::string &entryKey, const std::string &groupKey,
                   CatSetParm *p);
    bool range(const std::string &section, CatSetParm *p) const;

    // Only 2 or 3, since CatSetRead refuses any other kind before a Reader exists.
    int kind_;
    // Held by reference, so the ini must outlive the Reader.
    const QemIniFile &ini_;
    std::string fileName_;
    // Not owned; it is appended to and never cleared here.
    std::vector<CatSetNote> *notes_;
    // Each parameter name to its first "Parameter %d" section below the channel total.
    std::map<std::string, std::string> byName_;
};

// Works in order: header, screen counts, the kind 2 frame keys, the index of parameter sections,
// then the groups. On a false return `out` may be partly filled, and CatSetRead clears it.
bool Reader::read(CatSetFile *out) {
    std::string type;
    int32_t channels = 0, screens = 0;
    // Kind 2 and kind 3 each expect their own file type text. A missing type, channel total or
    // screen total all give the same note naming the file.
    const bool typed = text("Header", "File Type", &type) && cut(type, 15) == (kind_ == 2 ? "CatPCM" : "CADeTWin");
    if (!typed || !number("Header", "Total Channels", "%ld", &channels) ||
        !number("Header", "Total Screens", "%ld", &screens)) {
        note(FormatString(HrdString(47), fileName_.c_str()));
        return false;
    }
    // Totals below 1 are refused before either one bounds a loop or a section number.
    if (channels < 1 || screens < 1) {
        note(HrdString(48));
        return false;
    }
    // The groups, as far as the file has them: a group that is not there has no entries.
    std::vector<int32_t> counts;
    // Every screen's count is checked before any group is built. A screen with a missing or
    // non-positive count fails the whole read with one note.
    for (int32_t n = 0; n < screens; ++n) {
        int32_t count = 0;
        if (!number("Screen " + std::to_string(n), "Number Of Parameters", "%ld", &count) || count < 1) {
            note(HrdString(64));
            return false;
        }
        counts.push_back(count);
    }
    // syncBits stays 0 for kind 3, so each group's frameBits starts at 0 there.
    uint32_t syncWord = 0, syncBits = 0, frameSize = 0;
    float kbit = 0.0f;
    if (kind_ == 2) {
        bool ok = true;
        // A failing key adds its own note, and checking goes on. All bad kind 2 header keys are
        // therefore reported in one pass before the read fails.
        const auto check = [&](bool good, const char *key) {
            if (!good)
                note(FormatString(HrdString(66), key));
            ok = ok && good;
        };
        check(number("Header", "Sync Word", "%lx", &syncWord) && syncWord == 16446240u, "Sync Word");
        check(number("Header", "Sync Bits", "%lu", &syncBits) && syncBits == 24, "Sync Bits");
        // The rate must lie from 1 to 5000 inclusive.
        check(number("Header", "KBit Rate", "%g", &kbit) && kbit >= 1.0f && kbit <= 5000.0f, "KBit Rate");
        // ImportCatSetupFile later requires each kind 2 group to hold frameSize minus 2
        // parameters.
        check(number("Header", "Frame Size", "%lu", &frameSize) && frameSize != 0, "Frame Size");
        if (!ok)
            return false;
    }
    // For kind 3 both stay zero.
    out->kbitRate = kbit;
    out->frameSize = frameSize;
    // The parameter sections present, by the name each gives.
    for (const std::string &section : ini_.Sections()) {
        // The "Parameter " prefix is compared without case, and at least one character must follow
        // it.
        if (section.size() < 11 || strncasecmp(section.c_str(), "Parameter ", 10) != 0)
            continue;
        const std::string digits = section.substr(10);
        int32_t i = -1;
        // The suffix must be plain decimal with no leading zero (just "0" is allowed) and below
        // the channel total, so "Parameter 07" and "Parameter 3x" are skipped. The stored key is
        // rebuilt from the number.
        if (digits.find_first_not_of("0123456789") != std::string::npos || (digits.size() > 1 && digits[0] == '0') ||
            !QemReadNumber(digits.c_str(), "%ld", &i) || i >= channels)
            continue;
        std::string name;
        // A section without a Name cannot be found by any screen entry.
        if (!text(section, "Name", &name))
            continue;
        const std::string key = "Parameter " + std::to_string(i);
        auto it = byName_.find(name);
        // With duplicate names the lowest number wins, whatever order Sections lists them in. For
        // example, "Parameter 9" and "Parameter 4" both named "Temp" leave "Parameter 4". Stored
        // keys always have the rebuilt form, so the number after the prefix parses.
        if (it == byName_.end() || std::stol(it->second.substr(10)) > i)
            byName_[name] = key;
    }
    // Each screen becomes one group, in screen order. A missing Screen Name becomes empty, and
    // names are cut to 31 bytes.
    for (int32_t n = 0; n < screens; ++n) {
        CatSetGroup g;
        g.key = "Screen " + std::to_string(n);
        std::string name;
        text(g.key, "Screen Name", &name, "");
        g.name = cut(name, 31);
        // The sync bits come first, and entry adds each kind 2 parameter's source bits to this
        // total.
        g.frameBits = syncBits;
        // The screen's keys "Parameter 0" up to count-1 hold parameter names, not section numbers.
        // The first entry that fails stops the whole read with a note naming it and its screen.
        for (int32_t m = 0; m < counts[static_cast<size_t>(n)]; ++m) {
            CatSetParm p;
            const std::string entryKey = "Parameter " + std::to_string(m);
            if (!entry(g.key, entryKey, &p, &g.frameBits)) {
                note(FormatString(HrdString(49), entryKey.c_str(), g.key.c_str()));
                return false;
            }
            g.parms.push_back(std::move(p));
        }
        out->groups.push_back(std::move(g));
    }
    return true;
}

// A missing Display Type reads as "Decimal - Float". A missing Max or Min, an unparsable value or
// an unknown display type fails the entry.
bool Reader::range(const std::string &section, CatSetParm *p) const {
    std::string display, hi, lo;
    text(section, "Display Type", &display, "Decimal - Float");
    if (!text(section, "Max Value", &hi) || !text(section, "Min Value", &lo))
        return false;
    if (display == "Exponent - Float" || display == "Decimal - Float" || display == "Decimal - Int")
        return QemReadNumber(hi.c_str(), "%g", &p->max) && QemReadNumber(lo.c_str(), "%g", &p->min);
    if (display == "Hex") {
        // Hex limits are read as unsigned integers and stored as floats.
        uint32_t h = 0, l = 0;
        if (!QemReadNumber(hi.c_str(), "%lx", &h) || !QemReadNumber(lo.c_str(), "%lx", &l))
            return false;
        p->max = static_cast<float>(h);
        p->min = static_cast<float>(l);
        return true;
    }
    if (display == "Binary") {
        // The first digit is bit 0.
        const auto bits = [](const std::string &t, float *v) {
            // Accepts 1 to 16 digits of 0 and 1, least significant first. For example, "0011" sets
            // bits 2 and 3 and gives 12.
            if (t.empty() || t.size() > 16 || t.find_first_not_of("01") != std::string::npos)
                return false;
            uint32_t x = 0;
            for (size_t i = 0; i < t.size(); ++i)
                if (t[i] == '1')
                    x |= 1u << i;
            *v = static_cast<float>(x);
            return true;
        };
        return bits(hi, &p->max) && bits(lo, &p->min);
    }
    return false;
}

// On any invalid combination it notes the entry and clears every manual calibration field. The row
// is then written with manualcal 0, modes -1 and zero values. entry ignores the result and relies
// on avtCal instead.
bool Reader::manualCal(const std::string &section, const std::string &entryKey, const std::string &groupKey,
                       CatSetParm *p) {
    std::string t;
    text(section, "Calibrated", &t, "FALSE");
    p->calibrated = t == "TRUE" ? 1 : 0;
    bool valid = true;
    // A mode text must equal one of kCalModes exactly; otherwise the mode stays -1 and the entry
    // is invalid.
    for (int k = 0; k < 2; ++k) {
        const std::string mode = "CalMode_" + std::to_string(k + 1);
        p->calMode[k] = -1;
        if (text(section, mode.c_str(), &t))
            for (int i = 0; i < 5; ++i)
                if (t == kCalModes[i])
                    p->calMode[k] = i;
        valid = valid && p->calMode[k] >= 0 &&
                number(section, ("CalEngValue_" + std::to_string(k + 1)).c_str(), "%g", &p->calEng[k]);
    }
    const int a = p->calMode[0], b = p->calMode[1];
    // Index 4 is refused here even though it was matched.
    valid = valid && a >= 0 && a <= 3 && b >= 0 && b <= 3;
    // The span modes, 1 and 3, need a nonzero engineering value.
    for (int k = 0; valid && k < 2; ++k)
        if ((p->calMode[k] == 1 || p->calMode[k] == 3) && p->calEng[k] == 0.0f)
            valid = false;
    // At least one mode must be a value mode (0 or 2), and the two engineering values must differ.
    // For example, two span modes fail even with distinct values.
    valid = valid && (a == 0 || a == 2 || b == 0 || b == 2) && p->calEng[0] != p->calEng[1];
    // A signal value is needed for each defined mode (2 or 3). When Calibrated is TRUE, both are
    // needed.
    for (int k = 0; valid && k < 2; ++k)
        if (p->calMode[k] == 2 || p->calMode[k] == 3 || p->calibrated)
            valid = number(section, ("CalSigValue_" + std::to_string(k + 1)).c_str(), "%g", &p->calSig[k]);
    if (valid)
        return true;
    note(FormatString(HrdString(55), entryKey.c_str(), groupKey.c_str()));
    p->manualCal = 0;
    p->calibrated = 0;
    p->calMode[0] = p->calMode[1] = -1;
    p->calEng[0] = p->calEng[1] = p->calSig[0] = p->calSig[1] = 0.0f;
    return false;
}

// Resolves the screen entry's name to its section. It then fills id, description, format, bit
// length, scaling, range and units. Any false return becomes a note in read, naming entry and
// screen.
bool Reader::entry(const std::string &groupKey, const std::string &entryKey, CatSetParm *p, uint64_t *frameBits) {
    std::string name;
    if (!text(groupKey, entryKey.c_str(), &name) || !plainText(name))
        return false;
    const auto found = byName_.find(name);
    if (found == byName_.end())
        return false;
    const std::string &section = found->second;
    // The id is the name's first 12 bytes with spaces turned to underscores; for example, "Oil
    // Pressure A" gives "Oil_Pressure". The name already passed plainText, so id and description
    // are plain.
    p->id = cut(name, 12);
    for (char &c : p->id)
        if (c == ' ')
            c = '_';
    p->description = cut(name, 63);
    std::string type;
    text(section, "Data Type", &type, "");
    type = cut(type, 31);
    if (kind_ == 2) {
        // Kind 2 accepts BitSize 1 to 16 and adds it to the group's frame bits. Each channel still
        // takes a 16-bit word, and only the two raw types are accepted.
        if (!number(section, "BitSize", "%ld", &p->srcBits) || p->srcBits < 1 || p->srcBits > 16)
            return false;
        *frameBits += static_cast<uint64_t>(p->srcBits);
        p->bitLength = 16;
        if (type == "Unsigned Raw")
            p->format = "ULSB";
        else if (type == "Signed Raw")
            p->format = "SLSB";
        else
            return false;
    } else if (type == "Block") {
        p->bitLength = 0;
    } else {
        // Kind 3 Size is in bytes, so 1, 2 and 4 give 8, 16 and 32 bits. For example, Size 2
        // "Signed Raw" gives 16 and "SLSB", while Size 1 "IEEE Float" is refused.
        int32_t size = 0;
        if (!number(section, "Size", "%ld", &size) || (size != 1 && size != 2 && size != 4))
            return false;
        p->bitLength = 8 * size;
        const bool u = type == "Unsigned Raw", s = type == "Signed Raw";
        if (p->bitLength == 32 && (u || s || type == "IEEE Float"))
            p->format = u ? "ULSB" : s ? "SLSB" : "FLSB";
        else if (p->bitLength == 16 && (u || s))
            p->format = u ? "ULSB" : "SLSB";
        else if (p->bitLength == 8 && (u || s))
            p->format = u ? "UMSB" : "SMSB";
        else
            return false;
    }
    // Block entries skip scaling, range and units and are written with units "n/a".
    if (p->bitLength == 0) {
        p->units = "n/a";
        return true;
    }
    // Both are read whatever the first gives, so a bad slope still leaves the offset read.
    const bool slopeRead = number(section, "Slope", "%g", &p->scale);
    const bool offsetRead = number(section, "Offset", "%g", &p->offset);
    const bool scaled = slopeRead && offsetRead;
    // A missing slope or offset, or a zero slope, refuses a kind 3 entry. A kind 2 entry keeps it
    // with avtCal 0 and then needs a manual calibration to pass.
    if (!scaled || p->scale == 0.0f) {
        if (kind_ == 3)
            return false;
        p->avtCal = 0;
    } else {
        p->avtCal = 1;
    }
    if (!range(section, p))
        return false;
    std::string units;
    text(section, "Eng. Units", &units, "");
    p->units = cut(units, 15);
    // Checked after cutting, on the exact text that will be written.
    if (!plainText(p->units))
        return false;
    if (kind_ == 2) {
        std::string sig;
        // Missing signal units default to "A/D Counts".
        text(section, "Sig. Units", &sig, "A/D Counts");
        p->sigUnits = cut(sig, 15);
        if (!plainText(p->sigUnits))
            return false;
        std::string manual;
        text(section, "ManualCalDefined", &manual, "FALSE");
        p->manualCal = manual == "TRUE" ? 1 : 0;
        // A failed manual calibration clears manualCal, so the check below then passes only when
        // avtCal is 1.
        if (p->manualCal)
            manualCal(section, entryKey, groupKey, p);
        if (!p->avtCal && !p->manualCal)
            return false;
    }
    return true;
}

// "%g" of a record's float, as the row is written.
double g(float v) { return static_cast<double>(v); }

} // namespace

bool CatSetRead(int kind, const QemIniFile &ini, const char *fileName, CatSetFile *file,
                std::vector<CatSetNote> *notes) {
    // A null output or an unknown kind returns false without adding a note.
    if (file == nullptr || notes == nullptr || (kind != 2 && kind != 3))
        return false;
    *file = CatSetFile{};
    // `file` is cleared before and again after a failed read, so the caller never sees a partial
    // result. Notes are kept either way.
    Reader reader(kind, ini, fileName, notes);
    if (reader.read(file))
        return true;
    *file = CatSetFile{};
    return false;
}

// Builds one tab-separated table with CRLF line ends: 12 columns, plus 12 more for kind 2, and one
// row per parameter in group order.
std::string CatSetRows(int kind, const CatSetFile &file, const CatSetGroup &group, const char *iface) {
    const char *hw = iface != nullptr ? iface : "";
    std::string out = "id\tinterface\tdescription\tunits\toffset\tscale\tmin\tmax\tdataformat\tbitpos\tbitlength\t"
                      "dataframesize";
    out += kind == 2 ? "\tframerate\tsrcbitsize\tavtcal\tsigunits\tmanualcal\tcaled\tcalmode1\tcalmode2\tcaleng1\t"
                       "caleng2\tcalsig1\tcalsig2\r\n"
                     : "\r\n";
    // Counts the frame in 16-bit words, and every row carries the same total. Kind 2 counts one
    // word per parameter. Kind 3 counts 2 for 32 bits, 1 for 8 or 16 bits and 0 for a block, so
    // 32, 16 and a block give 3.
    unsigned long frame = 0;
    for (const CatSetParm &p : group.parms)
        frame += kind == 2 ? 1 : p.bitLength == 32 ? 2 : p.bitLength != 0 ? 1 : 0;
    // Frames per second, from kbit times 1000 over the group's frame bits; for example, 100 kbit
    // and 2000 bits give 50. It is 0 for kind 3 or when there are no frame bits.
    const double rate = kind == 2 && group.frameBits != 0
                            ? static_cast<double>(file.kbitRate) * 1000.0 / static_cast<double>(group.frameBits)
                            : 0.0;
    // Positions start at bit 48. Kind 2 steps 16 per row. Kind 3 steps 32, 16 or 0 by width, so
    // 32, 8 and 16 bit parameters sit at 48, 80 and 96.
    int32_t bit = 48;
    for (const CatSetParm &p : group.parms) {
        out += FormatString("%s\t%s\t%s\t%s\t%g\t%g\t%g\t%g\t%s\t%d\t%d\t%lu", p.id.c_str(), hw, p.description.c_str(),
                            p.units.c_str(), g(p.offset), g(p.scale), g(p.min), g(p.max), p.format.c_str(), bit,
                            p.bitLength, frame);
        if (kind == 2) {
            // The rate is narrowed to float before printing, like every other float column.
            out += FormatString("\t%g\t%lu\t%d\t%s\t%d\t%d\t%d\t%d\t%g\t%g\t%g\t%g", g(static_cast<float>(rate)),
                                static_cast<unsigned long>(p.srcBits), p.avtCal, p.sigUnits.c_str(), p.manualCal,
                                p.calibrated, p.calMode[0], p.calMode[1], g(p.calEng[0]), g(p.calEng[1]),
                                g(p.calSig[0]), g(p.calSig[1]));
            bit += 16;
        } else {
            bit += p.bitLength == 32 ? 32 : p.bitLength != 0 ? 16 : 0;
        }
        out += "\r\n";
    }
    return out;
}

// Picks a setup file from the folder kept for this kind and reads it inside the wait cursor. It
// then shows the collected notes and remembers the folder. Finally it writes one data base per
// group, each under a name the user confirms.
void ImportCatSetupFile(CWnd *owner, int kind, TSharedGlobal *shared, const char *iface) {
    if (shared == nullptr || iface == nullptr || (kind != 2 && kind != 3))
        return;
    char setFile[QEM_PATH_LEN] = "";
    if (!GetSourceFileNameSized(shared->Paths[kind == 2 ? QEM_PATH_CATPCMDIR : QEM_PATH_CATECMDIR], setFile,
                                sizeof setFile, "Cat Setup Files (*.set)\0*.set\0\0", 1, HrdString(46), "set"))
        return;
    InitKIVWait();
    QemIniFile ini;
    CatSetFile file;
    std::vector<CatSetNote> notes;
    const std::string shown = setFile;
    // When Load fails, CatSetRead never runs, so notes stay empty and the generic note below is
    // added.
    const bool read = ini.Load(setFile) && CatSetRead(kind, ini, shown.c_str(), &file, &notes);
    // A file that cannot be read is no setup file either.
    if (notes.empty() && !read)
        notes.push_back({FormatString(HrdString(47), shown.c_str()), MB_OK | MB_ICONERROR});
    // The wait ends before any message box is shown.
    ExitKIVWait();
    for (const CatSetNote &n : notes)
        HrdMessage(owner, n.text, kHrdCaption, n.type);
    if (!read)
        return;
    // Only a folder whose setup file could be read is remembered.
    if (kind == 2)
        SaveLastCATPSetFileDir(shared, setFile);
    else
        SaveLastCATESetFileDir(shared, setFile);

    // The interface's data base folder and the setup file's own name.
    char probe[QEM_PATH_LEN + 128];
    // Builds the path of a data base named "x" and strips "x.txt" to leave the interface's folder.
    // This relies on the returned path ending in that text.
    if (!VirtDataBaseFile(kind, shared, iface, "x", probe, sizeof probe, nullptr, 0))
        return;
    const std::string folder = std::string(probe, strlen(probe) - strlen("x.txt"));
    // The proposal is the folder plus the setup file's base name. For example, "sets\engine.set"
    // proposes the folder plus "engine".
    std::string base = shown;
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos)
        base = base.substr(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos)
        base.resize(dot);
    const std::string proposed = folder + base;

    for (const CatSetGroup &group : file.groups) {
        // A kind 2 group whose parameter count plus 2 differs from the header's frame size is
        // skipped with a message, and the others still go on.
        if (kind == 2 && group.parms.size() + 2 != file.frameSize) {
            HrdMessage(owner, HrdString(67), kHrdCaption, MB_OK | MB_ICONERROR);
            continue;
        }
        char dest[QEM_PATH_LEN] = "";
        bool chosen = false;
        for (;;) {
            // With several groups each is confirmed by name, or by its key in brackets when
            // unnamed. Answering No or cancelling the save dialog skips that group.
            if (file.groups.size() > 1) {
                const std::string shownName = group.name.empty() ? "[" + group.key + "]" : group.name;
                if (HrdMessage(owner, FormatString(HrdString(63), shownName.c_str()), kHrdCaption,
                               MB_YESNO | MB_ICONQUESTION) != IDYES)
                    break;
            }
            // The dialog is seeded with the proposal again on every round.
            snprintf(dest, sizeof dest, "%s", proposed.c_str());
            if (!GetDestFileName("", dest, "Cat ECM DB Files (*.txt)\0*.txt\0\0", 1, "Save Cat ECM DB File As", "txt"))
                break;
            std::string name = dest;
            if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
                name = name.substr(slash + 1);
            if (const size_t dot = name.rfind('.'); dot != std::string::npos)
                name.resize(dot);
            // The chosen base name must be under 64 bytes. Otherwise a message is shown and the
            // question and dialog repeat.
            if (name.size() < 64) {
                chosen = true;
                break;
            }
            HrdMessage(owner, FormatString(HrdString(54), 63));
        }
        if (!chosen)
            continue;
        // Written beside the target and renamed onto it: a failed write keeps the old file.
        const std::string rows = CatSetRows(kind, file, group, iface);
        TPCFileReplace replace{};
        FILE *f = BeginPCFileReplace(dest, &replace);
        const bool written = f != nullptr && fwrite(rows.data(), 1, rows.size(), f) == rows.size();
        // A failed write or replace stops the import, and later groups are not written.
        if (f == nullptr || !EndPCFileReplace(f, &replace, written ? 1 : 0) || !written) {
            HrdMessage(owner, FormatString(HrdString(50), iface), kHrdCaption, MB_OK | MB_ICONERROR);
            return;
        }
    }
}
