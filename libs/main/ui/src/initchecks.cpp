// What a windowed test initialisation checks once every node is initialised: the
// transducer channels' full scales, node by node, with the findings shown to the engineer.
#include "mainui.h"

void QemMainWin::DoInitWindowedChecks() {
    TSharedGlobal &g = SharedGlobal;
    // The report waits for an answer: a batch file runs unattended, and without a main
    // window there is nobody to show it to.
    if (g.MainWnd == nullptr || g.Paths[QEM_PATH_BATCH][0] != '\0' || PChanMod == nullptr)
        return;
    long index = 0;
    bool shown = false, good = true;
    for (_netnode *n = g.NodeList; good && n != nullptr; n = n->Next, ++index) {
        if (!OpenNetNode(n, index)) {
            good = false;
            break;
        }
        SetStatusMsg(2, mainui::Text("TEXT_INITFSCHECK").c_str());
        shown = true;
        good = PChanMod->DoInitFSCheck() != 0;
        CloseNetNode();
    }
    // The progress text goes with the checks: the initialisation's own result comes back,
    // or an empty pane when a check could not be made.
    if (shown)
        SetStatusMsg(2, mainui::Text(good ? "TEXT_INITSUCCESS" : "TEXT_NONE").c_str());
}
