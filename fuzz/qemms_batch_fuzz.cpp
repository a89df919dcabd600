// fuzz-libs: qemmsapp
// Arbitrary bytes as a batch file of the desktop program, run on a document that only
// answers: every line must end, stay inside its buffer and never crash, whatever
// commands, values and line lengths the file holds. Each byte of the first one says
// whether the document's operations succeed. Every host name resolves to this machine,
// and links go to a port where no device listens (a device server of another test may
// listen on the usual one).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kivmstack.h"
#include "qemapp.h"
#include "qemmsiop.h"
#include "shim.h"

namespace {

class AnsweringDoc : public QemMainWin {
public:
    uint8_t answers = 0;
    int32_t ExecFileOpen(const char *file, const char *, int32_t &, int32_t) override {
        if ((answers & 1) != 0)
            snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", file);
        return answers & 1;
    }
    int32_t FileSave() override { return (answers >> 1) & 1; }
    int32_t FileSaveAs() override { return (answers >> 2) & 1; }
    int32_t DoInit() override { return (answers >> 3) & 1; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool once = [] {
        TAPI_Unix_LockNetwork("127.0.0.1");
        IopSetTestPort(1);
        return true;
    }();
    (void)once;
    if (size == 0)
        return 0;
    static MiStCommPrefs prefs;
    prefs = MiStCommPrefs{};
    SharedGlobal.CommPrefs = &prefs;
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
    AnsweringDoc doc;
    doc.answers = data[0];
    std::vector<char> bytes(data + 1, data + size);
    FILE *file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "r");
    if (file == nullptr)
        return 0;
    std::vector<char> line(kBatchLineSize);
    QemBatchHost host;
    host.doc = &doc;
    int exitFlag = 0;
    QemExecBatchCommands(host, file, line.data(), "", &exitFlag);
    fclose(file);
    SharedGlobal.CommPrefs = nullptr;
    return 0;
}
