// Checks of a channel's calibration table, shunt and lead-wire settings, prerun zero and
// full scale.
#include <math.h>
#include <string.h>

#include "chan.h"

using namespace chan;

namespace {

// Forms a profile key with the step number: CalEngValue and 2 give CalEngValue_2.
std::string StepKey(const char *stem, int n) { return FormatString("%s_%d", stem, n); }

// A finding of the table check: a message with a window, an error entry without.
void TableFinding(HWND window, _genchan *c, const std::string &text, const std::string &key) {
    // An empty key is passed as null, so the finding carries no key.
    Tell(window, text, "TEXT_CAP_QEM", kInfo, c->Shared, kLogError, c->Section, key.empty() ? nullptr : key.c_str());
}

} // namespace

// Checks the two calibration steps and sets CalSteps. Steps count as values (modes 0, 2, 5) or
// spans (mode 1, shunt spans, mode 3); the table passes with two values, or one value and one
// span. Each rejection reports through TableFinding and returns 0 leaving CalSteps unchanged.
QEM_CAPI int GenXdcrLoadCalTable(HWND window, _genchan *channel, _genxdcr *block) {
    if (channel == nullptr || block == nullptr)
        return 0;
    int values = 0, spans = 0;
    bool preShunt = false, shuntSpan = false;
    bool haveEng = false, haveDefSig = false;
    float eng = 0.0f, defSig = 0.0f;
    for (int i = 0; i < 2; ++i) {
        const _calstep &s = block->Step[i];
        const int n = i + 1;
        // On reaching a mode 4 step the table is accepted at once as two steps; a following step
        // is not checked.
        if (s.Mode == 4) {
            block->CalSteps = 2;
            return 1;
        }
        if (s.Mode == 0) {
            // Two value steps with the same engineering value would give no slope; the first step
            // cannot match because haveEng is still false.
            if (haveEng && s.EngValue == eng) {
                TableFinding(window, channel, T("TEXT_TWO_PNT_CAL_EQUAL"), StepKey("CalEngValue", n));
                return 0;
            }
            eng = s.EngValue;
            haveEng = true;
            ++values;
        } else if (s.Mode == 5) {
            ++values;
            preShunt = true;
        } else if (s.Mode == 1 || IsShuntSpan(s.Mode, block)) {
            if (s.EngValue == 0.0f) {
                TableFinding(window, channel, T("TEXT_EXT_SPAN_VAL_ZERO"), StepKey("CalEngValue", n));
                return 0;
            }
            ++spans;
            shuntSpan = shuntSpan || IsShuntSpan(s.Mode, block);
        } else if (s.Mode == 2) {
            if (haveDefSig && s.SigValue == defSig) {
                TableFinding(window, channel, T("TEXT_DEFINED_VAL_EQUAL"), StepKey("CalSigValue", n));
                return 0;
            }
            // A defined value is also compared with an earlier mode 0 engineering value.
            if (haveEng && s.EngValue == eng) {
                TableFinding(window, channel, T("TEXT_TWO_PNT_CAL_EQUAL"), StepKey("CalEngValue", n));
                return 0;
            }
            defSig = s.SigValue;
            haveDefSig = true;
            eng = s.EngValue;
            haveEng = true;
            ++values;
        } else if (s.Mode == 3) {
            // Mode 3 needs nonzero signal and engineering values.
            if (s.SigValue == 0.0f) {
                TableFinding(window, channel, T("TEXT_DEFINED_VAL_EQUAL"), StepKey("CalSigValue", n));
                return 0;
            }
            if (s.EngValue == 0.0f) {
                TableFinding(window, channel, T("TEXT_DEFINED_VAL_EQUAL"), "");
                return 0;
            }
            ++spans;
        }
    }
    // Mode 5 then a shunt span gives 1 value and 1 span and passes; two mode 1 spans give 0 values
    // and fail; a mode no branch matches counts as neither and fails.
    if (!((values == 2 && spans == 0) || (values == 1 && spans == 1))) {
        TableFinding(window, channel, T("TEXT_CAL_TABLE_ERROR"), "");
        return 0;
    }
    // A pre-shunt value needs a shunt span: mode 5 with mode 1 fails here.
    if (preShunt && !shuntSpan) {
        TableFinding(window, channel, T("TEXT_PRESHUNT_CAL_REQS"), "");
        return 0;
    }
    // Both accepted shapes give 2.
    block->CalSteps = values + spans;
    return 1;
}

// Checks shunt-span calibration against excitation and bridge type. With a window the first
// problem is shown and 0 returned with no change; without one, problems are logged,
// ExcitProportional is set when AutoSetCorrect is on, and 0 is returned if any problem remains.
// Advice messages never change the result.
QEM_CAPI int StrValidShuntCalDef(HWND window, _genchan *channel, _genxdcr *block, int *excitationProportional,
                                 int kOhmSpanAllowed) {
    if (channel == nullptr || block == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    bool shunt = false, extValue = false;
    int lastShunt = -1;
    // Scans every step; lastShunt keeps the mode of the last shunt span found.
    for (const _calstep &s : block->Step) {
        if (IsShuntSpan(s.Mode, block)) {
            shunt = true;
            lastShunt = s.Mode;
        }
        extValue = extValue || s.Mode == 0;
    }
    int result = 1;
    // Shunt calibration needs output proportional to excitation; a null excitationProportional
    // skips this check.
    if (shunt && excitationProportional != nullptr && *excitationProportional == 0) {
        const std::string text = T("TEXT_OUT_PROP_EXCITE");
        if (window != nullptr) {
            Notify(window, text, "TEXT_CAP_QEM", kInfo);
            return 0;
        }
        if (g != nullptr && g->AutoSetCorrect) {
            *excitationProportional = 1;
            g->LoadModified = 1;
            LogQEMSetupEntry(g, text.c_str(), kLogAutoSet, channel->Section, "ExcitProportional");
        } else {
            LogQEMSetupEntry(g, text.c_str(), kLogWarning, channel->Section, "ExcitProportional");
            result = 0;
        }
    }
    // kOhmSpanAllowed 0 forbids shunt spans; the bridge code passes its bridge type here, so type
    // 0 is refused.
    if (shunt && kOhmSpanAllowed == 0) {
        const char *diff = RC_BridgeType[0] != nullptr ? RC_BridgeType[0] : "";
        const std::string text = F("TEXT_NO_KOHM_SPAN_MODE", diff);
        if (window != nullptr) {
            Notify(window, text, "TEXT_CAP_QEM", kInfo);
            return 0;
        }
        LogQEMSetupEntry(g, text.c_str(), kLogWarning, channel->Section, nullptr);
        result = 0;
    }
    // A batch is told nothing on the screen: its caller learns the advice instead.
    const auto advise = [&](const std::string &text) {
        if (BatchMode(g))
            UserNotifyKept(QEM_OWNER_DEFAULT, text.c_str(), _get_string_entry("TEXT_CAP_QEM"), kInfo);
        else
            Tell(window, text, "TEXT_CAP_QEM", kInfo, g, kLogWarning, channel->Section, nullptr);
    };
    if (block->XdcrType == 102 && lastShunt == 14)
        advise(T("TEXT_1280_KOHM_SPAN_WARN"));
    // A shunt span mixed with an external value step gets the pre-shunt advice, with the
    // long-shunt note only in a window outside batch mode.
    if (shunt && extValue)
        advise(T("TEXT_PRESHUNT_CAL_MODE") + (window != nullptr && !BatchMode(g) ? T("TEXT_LONG_SHUNT_CALS") : ""));
    return result;
}

// Reconciles DoLeadWireCorr with the span steps: correction is dropped with no span step, must be
// off with a six-wire shunt, and must be on for a shunt without one. The first matching case
// applies.
QEM_CAPI int StrValidLeadWireCorr(HWND window, _genchan *channel, _genxdcr *block, int sixWireShunt,
                                  int *leadWireCorrection) {
    if (channel == nullptr || block == nullptr || leadWireCorrection == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    int shunt = 0, defined = 0, external = 0;
    CalUsesSpanStep(block, &shunt, &defined, &external);
    const char *key = nullptr;
    int corrected = *leadWireCorrection;
    if (*leadWireCorrection != 0 && !shunt && !defined && !external) {
        key = "TEXT_LEAD_WIRE_CORRECT";
        corrected = 0;
    } else if (*leadWireCorrection != 0 && shunt && sixWireShunt != 0) {
        key = "TEXT_LEAD_WIRE_6WIRE";
        corrected = 0;
    } else if (*leadWireCorrection == 0 && shunt && sixWireShunt == 0) {
        key = "TEXT_LEAD_WIRE_ALWAYS";
        corrected = 1;
    }
    if (key == nullptr)
        return 1;
    const std::string text = T(key);
    // With a window the user is told, the flag stays as it was and 0 is returned.
    if (window != nullptr) {
        Notify(window, text, "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    // Without a window the corrected value is applied and the load marked modified only when
    // AutoSetCorrect is on; otherwise a warning is logged and 0 returned.
    if (g != nullptr && g->AutoSetCorrect) {
        *leadWireCorrection = corrected;
        g->LoadModified = 1;
        LogQEMSetupEntry(g, text.c_str(), kLogAutoSet, channel->Section, "DoLeadWireCorr");
        return 1;
    }
    LogQEMSetupEntry(g, text.c_str(), kLogWarning, channel->Section, "DoLeadWireCorr");
    return 0;
}

// Passes when prerun zero is off or its value lies within FSMin..FSMax inclusive. Otherwise action
// 1 fails silently, 2 tells and fails, 4 clamps to the nearer limit and tells, and any other
// action passes.
QEM_CAPI int ChkValidPrerunFS(HWND window, _genchan *channel, _genxdcr *block, int action) {
    if (channel == nullptr || block == nullptr)
        return 0;
    const float v = block->PrerunZeroValue;
    if (block->PrerunZeroMode == 0 || (v <= channel->FSMax && v >= channel->FSMin))
        return 1;
    switch (action) {
    case 1:
        return 0;
    case 2:
        Notify(window, T("TEXT_PREZERO_FS_BAD"), "TEXT_CAP_QEM", kInfo);
        return 0;
    case 4:
        // With full scale -100..100, 150 becomes 100 and -150 becomes -100.
        block->PrerunZeroValue = v > channel->FSMax ? channel->FSMax : channel->FSMin;
        Notify(window, F("TEXT_PREZERO_CHANGED", static_cast<double>(block->PrerunZeroValue), channel->Units),
               "TEXT_CAP_QEM", kInfo);
        return 1;
    default:
        return 1;
    }
}

// Asks whether to proceed when the calibration span is small or large against full scale. Batch
// mode, an uncalibrated channel, a zero span or no shared data pass at once.
QEM_CAPI int CheckGoodCal(HWND window, _genchan *channel, float calSpan) {
    if (channel == nullptr)
        return 1;
    TSharedGlobal *g = channel->Shared;
    if (BatchMode(g) || !IsCalibrated(channel) || calSpan == 0.0f || g == nullptr)
        return 1;
    // With CalToFSPercent 20 and full scale -1000..1000 (span 2000), a calibration span under 400
    // or over 10000 raises the question.
    const float f = g->CalToFSPercent / 100.0f;
    const float s = channel->FSMax - channel->FSMin;
    std::string text;
    if (calSpan < f * s)
        text = F("TEXT_CAL_FS_SPAN", FirstID(channel), static_cast<double>(calSpan * 100.0f / s));
    else if (calSpan * f > s)
        text = F("TEXT_FS_CAL_SPAN", FirstID(channel), static_cast<double>(s * 100.0f / calSpan));
    else
        return 1;
    text += T("TEXT__ASK_PROCEED");
    // Returns 1 only when Notify returns 0.
    return Notify(window, text, "TEXT_CAP_QEMWARN", kQuestion) == 0 ? 1 : 0;
}

// Checks that the full-scale limits fall within the signal window by inverting eng = slope ×
// signal + intercept; a limit outside gets a proposal at the window edge. Action 1 reports only, 3
// adjusts silently, 2 tells without adjusting, 5 asks then adjusts, 4 adjusts and tells; others
// fail. adjusted becomes 1 only when limits change.
QEM_CAPI int GenXdcrFSSigChk(HWND window, _genchan *channel, _genxdcr *block, float signalMin, float signalMax,
                             int action, int *adjusted) {
    if (adjusted != nullptr)
        *adjusted = 0;
    if (channel == nullptr || block == nullptr)
        return 0;
    if (!IsCalibrated(channel))
        return 1;
    const double slope = block->CalSlope, icpt = block->CalIntercept;
    const double smin = signalMin, smax = signalMax;
    // A slope of 0 maps every signal onto one value: no full scale can be placed, so the
    // conflict stays unresolved whatever the action.
    if (slope == 0.0)
        return 0;
    // Tolerance is 1e-5 of the window, 0.0002 for -10..10, so rounding does not flag a limit on
    // the edge.
    const double tol = (smax - smin) * 0.00001;
    const double sigAtMax = (channel->FSMax - icpt) / slope;
    const double sigAtMin = (channel->FSMin - icpt) / slope;
    double propMax = channel->FSMax, propMin = channel->FSMin;
    bool maxOut = false, minOut = false;
    // Each limit is tested against both edges, since a negative slope maps FSMax to the low signal
    // end.
    if (sigAtMax - smax > tol) {
        maxOut = true;
        propMax = smax * slope + icpt;
    } else if (-tol > sigAtMax - smin) {
        maxOut = true;
        propMax = smin * slope + icpt;
    }
    if (sigAtMin - smax > tol) {
        minOut = true;
        propMin = smax * slope + icpt;
    } else if (-tol > sigAtMin - smin) {
        minOut = true;
        propMin = smin * slope + icpt;
    }
    // Both limits beyond the same edge give equal proposals, so the whole window is used, ordered
    // by slope sign. Slope 100, full scale 1500..2000: signals 15 and 20, both past 10, both
    // propose 1000; this step gives -1000..1000.
    if (propMin == propMax) {
        propMax = icpt + (slope > 0 ? smax : smin) * slope;
        propMin = (slope > 0 ? smin : smax) * slope + icpt;
    }
    if (!maxOut && !minOut)
        return 1;
    auto apply = [&] {
        channel->FSMin = static_cast<float>(propMin);
        channel->FSMax = static_cast<float>(propMax);
        if (adjusted != nullptr)
            *adjusted = 1;
    };
    if (action == 1)
        return 0;
    if (action == 3) {
        apply();
        return 1;
    }
    if (action != 2 && action != 4 && action != 5)
        return 0;
    const std::string info = F("TEXT_FULL_SCALE_INFO", FirstID(channel));
    std::string text;
    if (maxOut && minOut)
        text = F("TEXT_FULL_SCALE_EQUIV", info.c_str(), sigAtMin, sigAtMax, block->SigUnits);
    else if (minOut)
        text = F("TEXT_MIN_EQUIVALENT", info.c_str(), sigAtMin, block->SigUnits);
    else
        text = F("TEXT_MAX_EQUIVALENT", info.c_str(), sigAtMax, block->SigUnits);
    std::string suffix;
    const char *prefix = channel->Prefix != nullptr ? channel->Prefix : "";
    // The record is read as the type the prefix names; the hint is added only for these modes.
    if (strcmp(prefix, "XDMS_HILEV") == 0 && static_cast<const _hilevxdcr *>(channel->XdcrRec)->XdcrMode == 0)
        suffix = T("TEXT_WITHOUT_VDIV_MODE");
    else if (strcmp(prefix, "XDMS_HLSS") == 0) {
        const auto *h = static_cast<const _hlssxdcr *>(channel->XdcrRec);
        if (h->XdcrMode == 0 && h->ExcitRange == 0)
            suffix = T("TEXT_WITHOUT_VDIV_MODE");
    }
    text += F("TEXT_EXCEEDS_SIG_COND", smin, smax, block->SigUnits, suffix.c_str());
    if (action == 2) {
        Notify(window, text, "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    if (action == 5) {
        text += F("TEXT_ADJUST_LIMITS", propMin, propMax);
        if (Notify(window, text, "TEXT_CAP_QEM", kQuestion) != 0)
            return 0;
        apply();
        return 1;
    }
    text += F("TEXT_ADJUST_LIMITS_INFO", propMin, propMax);
    apply();
    Notify(window, text, "TEXT_CAP_QEM", kInfo);
    return 1;
}

// Returns 0 when the deviation is within ShuntDevPercent or there is no shared data, else 1 after
// telling the user. When asking, a refusal sets *rejected; it is never cleared here.
QEM_CAPI int ReportShuntDev(HWND window, TSharedGlobal *shared, const char *channelId, int bridgeType,
                            float deviationPercent, float bridgeOhms, float leadOhms, int informOnly, int *rejected) {
    if (shared == nullptr || !(fabsf(deviationPercent) > shared->ShuntDevPercent))
        return 0;
    const std::string caption = F("TEXT_CALIBRATION", channelId != nullptr ? channelId : "");
    std::string text;
    bool ask = informOnly == 0;
    // Positive lead ohms selects the six-wire message; the resistance hint is added only when
    // asking, above 10% deviation, for types other than 3 with a positive resistance.
    if (leadOhms > 0.0f) {
        text = F("TEXT_6W_SHUNT_SPAN_VOLTAGE", static_cast<double>(deviationPercent), static_cast<double>(leadOhms));
    } else {
        text = F("TEXT_SHUNT_SPAN_VOLTAGE", static_cast<double>(deviationPercent));
        if (ask && fabsf(deviationPercent) > 10.0f && bridgeType != 3 && bridgeOhms > 0.0f)
            text += F("TEXT_BRIDGE_RESISTANCE", static_cast<unsigned long>(lroundf(bridgeOhms)));
    }
    if (!ask) {
        UserNotify(window, text.c_str(), caption.c_str(), kInfo);
        return 1;
    }
    text += T("TEXT_ACCEPT_CALIBRATION");
    if (UserNotify(window, text.c_str(), caption.c_str(), kQuestion) != 0 && rejected != nullptr)
        *rejected = 1;
    return 1;
}

QEM_CAPI int VerifyDisplaySampleRate(HWND window, _genchan *channel, int display) {
    if (channel == nullptr)
        return 0;
    // Display 2 needs a rate of at least 5 and display 3 at least 50; other displays pass.
    if (display == 2 && channel->SampleRate < 5.0f) {
        Notify(window, F("TEXT_SCOPE_NOT_AVAIL", 5.0), "TEXT_CAP_QEM", kError);
        return 0;
    }
    if (display == 3 && channel->SampleRate < 50.0f) {
        Notify(window, F("TEXT_SPECTRUM_NOT_AVAIL", 50.0), "TEXT_CAP_QEM", kError);
        return 0;
    }
    return 1;
}

// Compares connectors by the text before the first dot: B2.3 and B2.7 match, B2 and B2.1 match,
// B2.3 and B21.3 do not.
QEM_CAPI int SameHardBoardConn(const char *connectorA, const char *connectorB) {
    if (connectorA == nullptr || connectorB == nullptr)
        return 0;
    const char *da = strchr(connectorA, '.');
    const char *db = strchr(connectorB, '.');
    const size_t la = da != nullptr ? static_cast<size_t>(da - connectorA) : strlen(connectorA);
    const size_t lb = db != nullptr ? static_cast<size_t>(db - connectorB) : strlen(connectorB);
    return la == lb && strncmp(connectorA, connectorB, la) == 0 ? 1 : 0;
}

// Mode 1 allows 16 channels, every other mode 256.
QEM_CAPI int GetMaxGrpDvmChs(int mode) { return mode == 1 ? 16 : 256; }
