// The frame of a node's device batch script: the engine and the modules it loads, and
// the execute part with the final profile counts.
#include "main_internal.h"
#include "qemids.h"

using namespace qemmain;

namespace {

// One line through the 256-byte line buffer.
void line(FILE *f, const char *text) {
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", text);
    fprintf(f, "%s", buffer);
}

} // namespace

int32_t QemMain::BatchKIVProlog(_tstrList *moduleNames) {
    FILE *f = SharedGlobal.BatchFile;
    if (f == nullptr)
        return 0;
    int32_t result = 1;
    line(f, "\n");
    line(f, "SHL_rem *** Engine ***\n");
    line(f, "SHL_set engine.0 (PROF_create)\n");
    line(f, "\n");
    line(f, "SHL_rem *** Load Modules ***\n");
    for (_tstrList *m = moduleNames; m != nullptr; m = m->next) {
        const char *name = m->text != nullptr ? m->text : "";
        // A name is a type prefix: one word of at most 15 characters, or the shell would
        // read another command or a call out of it.
        if (name[0] == '\0' || strlen(name) > 15 || !shellWord(name)) {
            batchRefused(name, FormatString(msg("TEXT_BATCH_BAD_WORD"), name, "Module", name));
            result = 0;
            continue;
        }
        char lower[16];
        snprintf(lower, sizeof lower, "%s", name);
        ConvertToLower(lower);
        char buffer[256];
        snprintf(buffer, sizeof buffer, "MODULE_load %s %s\n", name, lower);
        fprintf(f, "%s", buffer);
    }
    return result;
}

int32_t QemMain::BatchKIVSummary(int32_t numDevices, int32_t numModules, int32_t pipeFrameSize) {
    FILE *f = SharedGlobal.BatchFile;
    if (f == nullptr)
        return -1;
    char buffer[256];
    line(f, "\n");
    line(f, "SHL_rem *** Execute ***\n");
    snprintf(buffer, sizeof buffer, "PROF_set %%engine.0 NumDevices %d\n", numDevices);
    fprintf(f, "%s", buffer);
    snprintf(buffer, sizeof buffer, "PROF_set %%engine.0 NumModules %d\n", numModules);
    fprintf(f, "%s", buffer);
    snprintf(buffer, sizeof buffer, "PROF_set %%engine.0 PipeFrameSize_5x %d\n", pipeFrameSize);
    fprintf(f, "%s", buffer);
    snprintf(buffer, sizeof buffer, "%s", "LINX_setup %engine.0\n");
    return fprintf(f, "%s", buffer);
}
