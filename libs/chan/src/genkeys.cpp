// The generic calibration and prerun zero keys of a channel: reading, writing, listing,
// device batch lines and the rate check.
#include <stdlib.h>
#include <string.h>

#include "chan.h"
#include "qembatch.h"

using namespace chan;

namespace {

// Every profile read is capped at this many characters. Reader::get clamps any larger requested
// size down to it.
constexpr int kValueSize = 256;

// Reads the keys of one channel's profile section. Every value comes back as text, and the
// caller's default is used when the key is absent.
struct Reader {
    _genchan *c;
    TQEMReadProfileState *state;
    std::string get(const char *key, const char *def, int size = kValueSize) const {
        // The buffer has one byte more than the largest size ever passed. That zeroed last byte
        // stays zero, so the text is terminated even when a value fills the whole size.
        char buf[kValueSize + 1] = {};
        if (size > kValueSize)
            size = kValueSize;
        GetQEMProfileString(c->Section, key, def, buf, static_cast<uint32_t>(size), state);
        return buf;
    }
    // strtof yields 0 for text with no leading number, so a malformed value reads as 0.0 and
    // raises no error.
    float getFloat(const char *key, const char *def) const { return strtof(get(key, def).c_str(), nullptr); }
};

// A float the text holds as a whole number text; false when it holds none.
bool ParseFloat(const std::string &text, float *out) {
    const char *s = text.c_str();
    char *end = nullptr;
    // strtof stops at the first character it cannot use. Text such as "12.5abc" still gives 12.5,
    // and any trailing text is ignored.
    const float v = strtof(s, &end);
    // The end pointer has not moved when no digits were consumed. That covers both empty text and
    // text like "abc".
    if (end == s)
        return false;
    *out = v;
    return true;
}

// Returns the index of the first label equal to name, or -1. A null array gives -1 as well, and
// null entries are skipped rather than compared.
int FindName(TQemLabels names, int count, const std::string &name) {
    for (int i = 0; names != nullptr && i < count; ++i)
        if (names[i] != nullptr && name == names[i])
            return i;
    return -1;
}

void LogError(_genchan *c, const std::string &text, const char *key) {
    LogQEMSetupEntry(c->Shared, text.c_str(), kLogError, c->Section, key);
}

// Mode range check of the steps in use.
int CheckCalModes(_genchan *c, _genxdcr *b) {
    // Every step is checked, so one bad step does not hide an error in the other. Each bad step
    // gets its own log entry.
    int ok = 1;
    const int modes = GetNumCalModes(b);
    TQemLabels names = GetCalModeStrArray(c->Shared, b);
    // At most the first two steps are checked, even when CalSteps is larger.
    for (int i = 0; i < b->CalSteps && i < 2; ++i) {
        const std::string key = FormatString("CalMode_%d", i + 1);
        const int m = b->Step[i].Mode;
        // Valid indexes run from 0 to modes - 1. With 8 modes, for example, 8 and -1 are both
        // rejected.
        if (m < 0 || m > modes - 1) {
            LogError(c, T("TEXT_CALMODE_INVALID_XDCR"), key.c_str());
            ok = 0;
        } else if (m == 6) {
            LogError(c, F("TEXT_CALMODE_INVALID", names != nullptr ? names[6] : ""), key.c_str());
            ok = 0;
        }
    }
    return ok;
}

// Decides whether a step's CalSigValue key is read, written and listed. Modes 2 and 3 always keep
// it; any other mode keeps it only on a calibrated channel.
bool SigValueKept(const _genchan *c, int mode) { return mode == 2 || mode == 3 || IsCalibrated(c); }

// Gives "" for a missing label array, an out-of-range mode or a null label. The saved key and the
// listing line then show an empty name instead of failing.
const char *ModeName(TSharedGlobal *g, const _genxdcr *b, int mode) {
    TQemLabels names = GetCalModeStrArray(g, b);
    if (names == nullptr || mode < 0 || mode >= GetNumCalModes(b) || names[mode] == nullptr)
        return "";
    return names[mode];
}

} // namespace

QEM_CAPI int GenXdcrLoad(_genchan *channel, _genxdcr *block, TQEMReadProfileState *state, int verify) {
    if (channel == nullptr || block == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    Reader r{channel, state};
    int ok = 1;
    // With verify set, a full-scale range whose minimum is not below its maximum is an error.
    // Equal limits such as 0/0 fail as well. Loading still goes on, so further errors are logged
    // too.
    if (verify && !(channel->FSMin < channel->FSMax)) {
        LogError(channel, T("TEXT_FSMINGTREQMAX"), nullptr);
        ok = 0;
    }
    // The date is read with a 16-character cap and then truncated again to fit CalDate.
    snprintf(channel->CalDate, sizeof channel->CalDate, "%s", r.get("CalDate", "", 16).c_str());
    bool stepsEnded = false;
    // The slope, intercept and expected span are only read for a calibrated channel; otherwise the
    // block keeps its current values.
    if (IsCalibrated(channel)) {
        block->CalSlope = r.getFloat("CalSlope", "0.0");
        block->CalIntercept = r.getFloat("CalIntercept", "0.0");
        block->CalExpSpan = r.getFloat("CalExpSpan", "0.0");
        if (verify && block->CalSlope == 0.0f) {
            LogError(channel, T("TEXT_CALSLOPE_ZERO"), "CalSlope");
            ok = 0;
            // A zero slope, or a step count other than 2, sets stepsEnded. The step keys are then
            // not read, and the mode check and cal table load are skipped.
            stepsEnded = true;
        }
    }
    block->CalSteps = atoi(r.get("CalSteps", "2").c_str());
    if (verify && block->CalSteps != 2) {
        LogError(channel, T("TEXT_CALSTEPS_TWO"), "CalSteps");
        ok = 0;
        stepsEnded = true;
    }
    if (!stepsEnded) {
        TQemLabels names = GetCalModeStrArray(g, block);
        const int modes = GetNumCalModes(block);
        const std::string errorText = T("TEXT_ERROR");
        for (int n = 1; n <= 2; ++n) {
            _calstep &s = block->Step[n - 1];
            const std::string modeKey = FormatString("CalMode_%d", n);
            // The "TEXT_ERROR" text is the default. A missing CalMode key therefore fails the name
            // lookup, unless some label happens to equal that text.
            const std::string name = r.get(modeKey.c_str(), errorText.c_str());
            const int m = FindName(names, modes, name);
            if (m < 0) {
                if (verify) {
                    LogError(channel, F("TEXT_INVALID_CALMODESTR", name.c_str()), modeKey.c_str());
                    ok = 0;
                }
                // An unknown mode name leaves that step's Mode and values as they were. Without
                // verify this happens silently.
                continue;
            }
            s.Mode = m;
            s.EngValue = r.getFloat(FormatString("CalEngValue_%d", n).c_str(), "0");
            if (SigValueKept(channel, m))
                s.SigValue = r.getFloat(FormatString("CalSigValue_%d", n).c_str(), "0");
        }
    }
    // Without verify, no step in this function sets ok to 0, so the result is always 1. An unknown
    // prerun mode name keeps the previous mode, while the value is still read.
    if (!verify) {
        const int m = FindName(g != nullptr ? g->RezeroModeNames : nullptr, 5, r.get("PrerunZeroMode", "Undefined"));
        if (m >= 0)
            block->PrerunZeroMode = m;
        block->PrerunZeroValue = r.getFloat("PrerunZeroValue", "0.0");
        return 1;
    }
    if (!stepsEnded) {
        if (!CheckCalModes(channel, block) || !GenXdcrLoadCalTable(nullptr, channel, block))
            ok = 0;
    }
    // A missing shared block counts as a current-format file. The shared fields below are only
    // read when the block exists.
    const bool current = g == nullptr || g->FileIsCurrent;
    if (current) {
        const std::string name = r.get("PrerunZeroMode", "Undefined");
        const int m = FindName(g != nullptr ? g->RezeroModeNames : nullptr, 5, name);
        if (m < 0) {
            LogError(channel, F("TEXT_INVALID_PRERUNSTR", name.c_str()), "PrerunZeroMode");
            ok = 0;
        } else {
            block->PrerunZeroMode = m;
            block->PrerunZeroValue = r.getFloat("PrerunZeroValue", "0.0");
        }
    } else if (strcmp(g->ReadFileVersion, "1.1") == 0 && strcmp(g->FileVersion, "1.2") == 0) {
        float v = 0.0f;
        if (ParseFloat(r.get("PretestValue", ""), &v)) {
            block->PrerunZeroValue = v;
            // "TRUE" gives prerun mode 2, and any other text gives 1. The value is then clamped to
            // the full-scale range; for example, 150 with FSMax 100 becomes 100.
            block->PrerunZeroMode = r.get("PretestValueAtRun", "") == "TRUE" ? 2 : 1;
            if (block->PrerunZeroValue > channel->FSMax)
                block->PrerunZeroValue = channel->FSMax;
            else if (block->PrerunZeroValue < channel->FSMin)
                block->PrerunZeroValue = channel->FSMin;
        } else {
            // No readable number in PretestValue gives mode 0, and the value is left unchanged.
            block->PrerunZeroMode = 0;
        }
        g->LoadModified = 1;
    }
    return ok;
}

QEM_CAPI void GenXdcrSave(_genchan *channel, _genxdcr *block, TQEMWriteProfileState *state) {
    if (channel == nullptr || block == nullptr)
        return;
    TSharedGlobal *g = channel->Shared;
    const char *sec = channel->Section;
    auto put = [&](const std::string &key, const std::string &value) {
        WriteQEMProfileString(sec, key.c_str(), value.c_str(), state);
    };
    put("CalDate", channel->CalDate);
    if (IsCalibrated(channel)) {
        // The coefficients are written with 8 significant decimals in exponent form, which is more
        // precise than the %g used for step values.
        put("CalSlope", FormatString("%15.8e", static_cast<double>(block->CalSlope)));
        put("CalIntercept", FormatString("%15.8e", static_cast<double>(block->CalIntercept)));
        put("CalExpSpan", FormatString("%15.8e", static_cast<double>(block->CalExpSpan)));
    }
    put("CalSteps", FormatString("%d", block->CalSteps));
    for (int n = 1; n <= 2; ++n) {
        const _calstep &s = block->Step[n - 1];
        // A step with a negative mode gets no keys at all. On the next load its CalMode key then
        // falls back to the lookup-failing default.
        if (s.Mode < 0)
            continue;
        put(FormatString("CalMode_%d", n), ModeName(g, block, s.Mode));
        put(FormatString("CalEngValue_%d", n), FormatString("%g", static_cast<double>(s.EngValue)));
        if (SigValueKept(channel, s.Mode))
            put(FormatString("CalSigValue_%d", n), FormatString("%g", static_cast<double>(s.SigValue)));
    }
    const int pm = block->PrerunZeroMode;
    // A mode outside 0..4, or a missing label array, is saved as "Undefined". When no label has
    // that name, a later load with verify reports it as invalid.
    const char *pmName = (g != nullptr && g->RezeroModeNames != nullptr && pm >= 0 && pm < 5) ? g->RezeroModeNames[pm]
                                                                                            : "Undefined";
    put("PrerunZeroMode", pmName);
    // Mode 0 writes an empty PrerunZeroValue, which reads back as 0.0.
    put("PrerunZeroValue", pm != 0 ? FormatString("%g", static_cast<double>(block->PrerunZeroValue)) : "");
}

QEM_CAPI void GenXdcrFilList(_genchan *channel, _genxdcr *block, FILE *listing) {
    if (channel == nullptr || block == nullptr || listing == nullptr)
        return;
    const int pm = block->PrerunZeroMode;
    // Names come from RC_PrerunZeroMode here rather than the shared labels used by Save. An
    // out-of-range mode shows an empty name.
    const char *pmName = (pm >= 0 && pm < 5 && RC_PrerunZeroMode[pm] != nullptr) ? RC_PrerunZeroMode[pm] : "";
    fprintf(listing, "    Rezero Mode     = %s\n", pmName);
    if (pm != 0)
        fprintf(listing, "    Rezero Value    = %g\n", static_cast<double>(block->PrerunZeroValue));
    for (int n = 1; n <= 2; ++n) {
        const _calstep &s = block->Step[n - 1];
        if (s.Mode < 0)
            continue;
        // The labels say "Span" instead of "Value" for span modes. The figures printed are the
        // same fields either way.
        const bool span = IsSpanMode(s.Mode, block);
        const char *engLabel = span ? "Eng Span      =" : "Eng Value     =";
        const char *sigLabel = span ? "Sig Span      =" : "Sig Value     =";
        fprintf(listing, "    Cal Step #%d\n", n);
        fprintf(listing, "      Mode          = %s\n", ModeName(channel->Shared, block, s.Mode));
        fprintf(listing, "      %s %g %s\n", engLabel, static_cast<double>(s.EngValue), channel->Units);
        if (SigValueKept(channel, s.Mode))
            fprintf(listing, "      %s %g %s\n", sigLabel, static_cast<double>(s.SigValue), block->SigUnits);
        else
            fprintf(listing, "      %s\n", "[Undefined]");
    }
    fprintf(listing, "    Cal Date        = %s\n", IsCalibrated(channel) ? channel->CalDate : "[Not Calibrated]");
    if (IsCalibrated(channel)) {
        fprintf(listing, "    Cal Slope       = %g %s/%s\n", static_cast<double>(block->CalSlope), channel->Units,
                block->SigUnits);
        fprintf(listing, "    Cal Intercept   = %g %s (@ 0.0 %s)\n", static_cast<double>(block->CalIntercept),
                channel->Units, block->SigUnits);
        // The expected span line only appears when the span is positive, so 0.0 and negative spans
        // are not listed.
        if (block->CalExpSpan > 0.0f)
            fprintf(listing, "    Cal Exp Span    = %g %s\n", static_cast<double>(block->CalExpSpan), channel->Units);
    }
}

QEM_CAPI int GenXdcrBatchKIV(_genchan *channel, _genxdcr *block, float slopeFactor) {
    if (channel == nullptr || block == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    // A first ID that is not a plain ID would be read by the device's shell as syntax
    // (a blank, "(", "%" or a quote): the channel gets no lines.
    const char *id = channel->NumIDs > 0 && channel->IDs != nullptr ? channel->IDs[0] : nullptr;
    if (!ValidIDName(id, 1) || g == nullptr || g->BatchFile == nullptr)
        return 0;
    // The device receives the slope times slopeFactor. A factor of 1.0 sends the stored slope
    // unchanged, while the intercept is never scaled.
    const float slope = block->CalSlope * slopeFactor;
    BatchLines lines("ch_", id);
    lines.value("CalSlope", FormatString("%g", static_cast<double>(slope)));
    lines.value("CalIntercept", FormatString("%g", static_cast<double>(block->CalIntercept)));
    // The return value is whatever writing the lines to the batch file reports. A missing batch
    // file gives 0 before any line is built.
    return lines.write(g->BatchFile);
}

QEM_CAPI int GenXdcrCheckRate(_genchan *channel, int xdcrType) {
    if (channel == nullptr)
        return 0;
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(channel->Shared, xdcrType, &count, nullptr);
    for (int i = 0; list != nullptr && i < count; ++i) {
        const float listed = strtof(list[i], nullptr);
        // A rate that matches a listed rate within the 0.001 tolerance is replaced by the listed
        // value. For example, 9.9999 matched to "10" becomes exactly 10. No match leaves the rate
        // unchanged and returns 0.
        if (FloatsEqual(&channel->SampleRate, &listed, 0.001f)) {
            channel->SampleRate = listed;
            return 1;
        }
    }
    return 0;
}
