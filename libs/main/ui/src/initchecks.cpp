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
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next, ++index) {
        if (!OpenNetNode(n, index))
            return;
        SetStatusMsg(2, mainui::Text("TEXT_INITFSCHECK").c_str());
        const int32_t checked = PChanMod->DoInitFSCheck();
        CloseNetNode();
        if (!checked)
            return;
    }
}
