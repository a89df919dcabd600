// A transducer module that records the live displays and checks the test's dialogs ask
// it for, one line each ("RunDisplay 1 LL1 100000 1", "RunGrpDisplay 1 LL1 LL2 100000 1",
// "RunCalOptions 2 LL1 100000 1", "DispAmplifier LL1"), in place of the instance's while
// it lives. The instance's channel list stays where it is.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "qemmsmain.h"

namespace mainuitest {

class RecordingChanMod : public _TAPI_CChanModule {
public:
    RecordingChanMod() = default;

    void RunDisplay(int32_t kind, _netnode *node, long, _genchan *chan, float rate, int32_t flag) override {
        calls.push_back("RunDisplay " + std::to_string(kind) + " " + id(chan) + tail(node, rate, flag));
    }
    void RunGrpDisplay(int32_t kind, _netnode *node, long, int32_t count, _ptrList *chans, float rate,
                       int32_t flag) override {
        calls.push_back("RunGrpDisplay " + std::to_string(kind) + ids(count, chans) + tail(node, rate, flag));
    }
    int32_t RunCalOptions(int32_t mode, _netnode *node, long, int32_t count, _ptrList *chans, float rate,
                          int32_t flag) override {
        calls.push_back("RunCalOptions " + std::to_string(mode) + ids(count, chans) + tail(node, rate, flag));
        return calResult;
    }
    void DispAmplifier(_netnode *node, long, _genchan *chan, float rate) override {
        calls.push_back("DispAmplifier " + id(chan) + tail(node, rate, 0));
    }

    std::vector<std::string> calls;
    int32_t calResult = 1;

private:
    static std::string id(const _genchan *c) {
        return c != nullptr && c->NumIDs > 0 && c->IDs != nullptr ? c->IDs[0] : "?";
    }
    static std::string ids(int32_t count, _ptrList *chans) {
        std::string s;
        int32_t n = 0;
        for (_ptrList *p = chans; p != nullptr; p = p->next, ++n)
            s += " " + id(static_cast<const _genchan *>(p->data));
        if (n != count)
            s += " (count " + std::to_string(count) + ")";
        return s;
    }
    static std::string tail(const _netnode *node, float rate, int32_t flag) {
        char r[32];
        snprintf(r, sizeof r, " %g %d", static_cast<double>(rate), flag);
        return (node != nullptr ? std::string(" node") : std::string()) + r;
    }
};

// Installs a recording module as PChanMod while it lives. The module's base clears the
// shared channel list when made and lets it go when destroyed: the instance's list is
// kept aside around both.
class ChanModRecorder {
public:
    ChanModRecorder() : previous_(PChanMod) {
        _genchan *const list = SharedGlobal.ChanList;
        module_ = new RecordingChanMod();
        SharedGlobal.ChanList = list;
        PChanMod = module_;
    }
    ~ChanModRecorder() {
        PChanMod = previous_;
        _genchan *const list = SharedGlobal.ChanList;
        SharedGlobal.ChanList = nullptr;
        delete module_;
        SharedGlobal.ChanList = list;
    }
    ChanModRecorder(const ChanModRecorder &) = delete;
    ChanModRecorder &operator=(const ChanModRecorder &) = delete;
    RecordingChanMod *operator->() { return module_; }
    RecordingChanMod &operator*() { return *module_; }

private:
    _TAPI_CChanModule *previous_;
    RecordingChanMod *module_;
};

} // namespace mainuitest
