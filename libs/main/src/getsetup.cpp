// The setup copy of the test initialised on the device, uploaded into a local setup file.
#include "devctl.h"
#include "kivfiles.h"
#include "qemids.h"

using namespace qemmain;

// Returns 1 only when the transfer call succeeds and also reports KIVXFER_OK in result. Every
// other path returns 0; a failed name check or status read returns without any message from this
// method.
int32_t QemMain::DoGetSetup(const char *localName) {
    // No name: the windowed program asks for one once the device's copy is found.
    const bool ask = localName == nullptr;
    if (ask ? !AsksForLocalFile() : !ValidQEMFileName(localName))
        return 0;
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    // A reset lock only warns: the upload still goes ahead after the message.
    if (status.RunState.ResetLock)
        tell(msg("TEXT_LINX_RESETLOCK"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK, "TEXT_CAP_QEMWARN");
    if (status.RunState.RunPreview || status.RunState.RunStarted) {
        tell(msg("TEXT_NOGETSETUP_RUN"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        return 0;
    }
    if (remoteCtrlActive(status)) {
        tellRemoteCtrlActive();
        return 0;
    }
    char deviceName[256] = {};
    // An empty name counts as no setup copy even when the existence check itself succeeds.
    if (!ChkKIVFileExists(&SharedGlobal, 2, deviceName) || deviceName[0] == '\0') {
        tell(msg("TEXT_NOGETSETUP_SETUP"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        return 0;
    }
    SetStatusMsg(2, msg("TEXT_GETSETUPREQUEST"));
    // The device path is built before the dialog so that its title can show it, for example "Save
    // [\setup\name] As".
    const std::string devicePath = std::string("\\setup\\") + deviceName;
    char chosen[QEM_PATH_LEN] = {};
    if (ask) {
        const std::string title = "Save [" + devicePath + "] As";
        // A cancelled dialog or an invalid chosen name turns the cursor off and resets the status
        // line before returning.
        if (!ChooseSaveFile(QEM_PATH_SETUPDIR, title.c_str(), "Test setup (*.qem)\0*.qem\0\0", "qem", chosen) ||
            !ValidQEMFileName(chosen)) {
            cursor.off();
            SetStatusMsg(2, msg("TEXT_NONE"));
            return 0;
        }
        localName = chosen;
    }
    SetStatusMsg(2, msg("TEXT_GETSETUPGOING"));
    int result = KIVXFER_OK;
    KIVFileXferParms parms{devicePath.c_str(), localName, 1, 1, msg("TEXT_UPLOAD_KIV_SETUP_TEST_TO_HOST"), &result,
                           nullptr};
    // Both the call's return value and the result it writes must report success.
    const bool ok = FileXferFromKIV(&SharedGlobal, &parms) != 0 && result == KIVXFER_OK;
    cursor.off();
    SetStatusMsg(2, msg(ok ? "TEXT_GETSETUPSUCCESS" : "TEXT_NONE"));
    if (ok) {
        // The last setup directory and the text display use the local name, whether it was passed
        // in or chosen.
        SaveLastSetupDir(&SharedGlobal, localName, 1);
        DisplayTextFile(localName, 1);
    }
    return ok ? 1 : 0;
}
