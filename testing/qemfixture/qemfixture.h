// A started test library for tests, fuzz targets and benchmarks: a scratch working
// directory, the installation fixture as install directory, the desktop libraries and
// the fixture's item-type libraries loaded into one host, and one library instance.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qemhost.h"
#include "qemmsmain.h"

namespace qemfixture {

inline std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The fixture's filter tables (every family has its Butterworth 8P and None tables),
// copied into another installation directory: start-up reads them through the
// transducer library.
inline void copyFilterTables(const std::string &dir) {
    for (const char *sub : {"sfilter", "hsfilter"})
        std::filesystem::copy(std::string(QEMFIXTURE_DIR) + "/install/" + sub, dir + "/" + sub,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
}

// The libraries a started instance needs, in loading order. The transducer library is
// always there: start-up reads the filter tables through it, and the test library finds
// its channel list operations by name.
inline std::vector<std::string> libraries() {
    return {QEMMSUTL_PATH,  KIVMSTACK_PATH, QEMMSMAIN_PATH, QEMFXHARD_PATH, QEMFXCHAN_PATH,
            QEMMSCHN_PATH, QEMFXSOFT_PATH, QEMFXDATA_PATH, QEMMSDAT_PATH,  QEMIDEN_PATH};
}

class Instance {
public:
    // installDir empty: the fixture's own installation.
    // extra: further item-type libraries, loaded after the fixture's.
    explicit Instance(bool create = true, const std::string &installDir = std::string(QEMFIXTURE_DIR) + "/install",
                      const std::vector<std::string> &extra = {}) {
        char tmpl[] = "/tmp/qemmain.XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir_ = d != nullptr ? d : "/tmp";
        char cwd[4096];
        oldCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
        if (chdir(dir_.c_str()) != 0)
            return;
        std::string error;
        std::vector<std::string> libs = libraries();
        libs.insert(libs.end(), extra.begin(), extra.end());
        loaded_ = host_.load(libs, &error);
        error_ = error;
        host_.loadAllMessages();
        host_.installRecordingHooks();
        // Every name a setup gives resolves to this machine; the fixture's user ini also
        // keeps the document from opening links when it opens a file.
        host_.lockNetwork("127.0.0.1");
        TAPI_Set_InstallDir(installDir.c_str());
        if (create)
            handle_ = TAPI_Instance_Create();
    }
    ~Instance() {
        TAPI_Instance_Destroy();
        host_.unload();
        if (chdir(oldCwd_.c_str()) != 0) {
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    qemhost::Host &host() { return host_; }
    bool loaded() const { return loaded_; }
    const std::string &error() const { return error_; }
    void *handle() const { return handle_; }
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string log() const { return readAll(path("LoadQEM.log")); }

    // Writes the setup text as the file and opens it as the current setup.
    int open(const std::string &name, const std::string &text, int loadAnyway = 0) {
        writeAll(path(name), text);
        return openFile(name, loadAnyway);
    }
    int openFile(const std::string &name, int loadAnyway = 0) {
        int32_t hardLoaded = 0;
        return PQemMain->ExecFileOpen(path(name).c_str(), nullptr, hardLoaded, loadAnyway);
    }
    int save(const std::string &name) { return PQemMain->FileWrite(path(name).c_str()); }

private:
    qemhost::Host host_;
    std::string dir_;
    std::string oldCwd_;
    std::string error_;
    bool loaded_ = false;
    void *handle_ = nullptr;
};

// A setup text of the current version: [Main] with the given extra lines, then sections.
inline std::string setup(const std::string &mainExtra, const std::string &sections) {
    return "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\n" + mainExtra + "\n" + sections;
}

// One board on node "nodeA" at 100000 samples per second.
inline std::string hardware(const std::string &node = "nodeA") {
    return "[HardItem_1]\nPrefix=FXHARD\nNodeName=" + node + "\nID=CON1\nCode=1.0\nSN=42.01\nFxParm=board\n\n";
}
inline const char *kHardMain = "MasterSampleRate=100000\nNumHardItems=1\n";
inline const char *kNodeMain = "NumNetNodes=1\n";
inline std::string node(int n, const std::string &name, int type = 3) {
    return "[NetNode_" + std::to_string(n) + "]\nNodeName=" + name + "\nNodeType=" + std::to_string(type) +
           "\nConnectTimeout=10.000000\nSockBufsize=61440\n\n";
}

} // namespace qemfixture
