// Shared fixture of the data mode tests: a Yub handle with a parsed setup, the data mode
// services installed, flag tests answered from the raised flags, and small readers of
// the metadata and data groups.
#pragma once

#include "vesk/testing/yub_test_util.h"

#include <map>
#include <string>
#include <vector>

#include "vesk/e_ts.h"
#include "vesk/e_yubdm.h"
#include "vesk/e_yubhist.h"

namespace yubdmtest {

using namespace yubtest;

inline int cap_test_flags(int word, uint32_t bits) {
    if (word != 0)
        return 0;
    for (uint32_t f : cap().flags)
        if (f & bits)
            return 1;
    return 0;
}

// "[Section]\nkey=value\n..." from a list of sections.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

inline std::string setup_text(const std::vector<Section> &sections) {
    std::string s;
    for (const auto &sec : sections) {
        s += "[" + sec.name + "]\n";
        for (const auto &kv : sec.keys)
            s += kv.first + "=" + kv.second + "\n";
    }
    return s;
}

// A float32 channel of 100 samples per second, range -10 to 10.
inline Section channel(const std::string &section, const std::string &id, int type = 32,
                       std::vector<std::pair<std::string, std::string>> more = {}) {
    Section s{section, {{"ID_1", id}, {"ChanDataType", std::to_string(type)}, {"SampleRate", "100"},
                        {"Units_1", "V"}, {"FS_Min_1", "-10"}, {"FS_Max_1", "10"}}};
    for (auto &kv : more)
        s.keys.push_back(kv);
    return s;
}

// A "DataItem_" section with its "ID" and "Prefix" first.
inline Section dm_section(const std::string &id, const std::string &prefix,
                          std::vector<std::pair<std::string, std::string>> keys) {
    Section s{"DataItem_" + id, {{"ID", id}, {"Prefix", prefix}}};
    for (auto &kv : keys)
        s.keys.push_back(kv);
    return s;
}

class DmFixture : public YubHandleFixture {
protected:
    void services_prepared() override {
        e_YubServices s = services_;
        s.test_flags = cap_test_flags;
        e_yub_datamode_services(&s);
        install(s);
    }
    void TearDown() override {
        YubHandleFixture::TearDown();
        e_yub_set_frame_hooks(nullptr);
    }
    void use_setup(const std::vector<Section> &sections) {
        std::string text = setup_text(sections);
        e_ts_free(f_->setup);
        f_->setup = e_ts_parse(text.data(), text.size());
        ASSERT_NE(f_->setup, nullptr);
    }
    const e_Relation *data_item(const char *id) const {
        return e_ts_slot_relation(e_ts_find_data_item(f_->setup, id));
    }
    // Everything written to the metadata group so far (file and buffer).
    std::string metadata() {
        e_yub_write_block(f_, f_->xml_slot);
        std::string file = slurp(data_path());
        std::string out;
        for (size_t at = 0; at + 20 <= file.size();) {
            uint32_t size = be32(file, at);
            if (size < 20 || at + size > file.size())
                break;
            if (be32(file, at + 4) == 0)
                out += file.substr(at + 12, size - 20);
            at += size;
        }
        return out;
    }
    // The data file, also after a quarantine moved its directory aside.
    fs::path data_path() const {
        if (fs::exists(path_))
            return path_;
        for (const auto &e : fs::recursive_directory_iterator(base()))
            if (e.path().filename() == path_.filename())
                return e.path();
        return path_;
    }
    static size_t count_of(const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        return n;
    }
};

} // namespace yubdmtest
