// Link failures become user messages here, and only here.
#include "format.h"
#include "link_internal.h"
#include "qemids.h"

using namespace kivlink;

namespace {

// Wraps the address as " <address>". An empty or null address gives an empty suffix unless always
// is set; with always set, it gives " <>".
std::string suffix(const char *address, bool always) {
    if (address == nullptr) address = "";
    if (!always && address[0] == '\0') return "";
    return FormatString(" <%s>", address);
}

// The message text takes one %s, the suffix, and shows under the communication-error caption as a
// warning.
void linkMessage(const char *key, const char *address, bool always) {
    notify(FormatString(text(key), suffix(address, always).c_str()), "TEXT_CAP_COMMERR", kWarningOk);
}

// The message text takes the name first, then the suffix. A null name prints as empty.
void fileMessage(const char *key, const char *name, const char *address) {
    notify(FormatString(text(key), name != nullptr ? name : "", suffix(address, false).c_str()), "TEXT_CAP_COMMERR",
           kWarningOk);
}

} // namespace

// The network messages always show the brackets; the Comm messages drop them for an empty address.
void NetOpenErrorMsg(const char *address) { linkMessage("TEXT_OPENNETERR", address, true); }
void NetCloseErrorMsg(const char *address) { linkMessage("TEXT_CLOSENETERR", address, true); }
void CommOpenErrorMsg(const char *address) { linkMessage("TEXT_OPENCOMMERR", address, false); }
void CommReadErrorMsg(const char *address) { linkMessage("TEXT_CPREADERR", address, false); }
void CommWriteErrorMsg(const char *address) { linkMessage("TEXT_CPWRTERR", address, false); }
void CommTimeOutErrorMsg(const char *address) { linkMessage("TEXT_READTIMEOUT", address, false); }
void CommFilOpenErrMsg(const char *file, const char *address) { fileMessage("TEXT_FTPOPENERR", file, address); }
void CommFilReadErrMsg(const char *file, const char *address) { fileMessage("TEXT_FTPREADERR", file, address); }
void CommFilWriteErrMsg(const char *file, const char *address) { fileMessage("TEXT_FTPWRTERR", file, address); }
void CommDirOpenErrMsg(const char *dir, const char *address) { fileMessage("TEXT_DIROPENERR", dir, address); }
void CommDirQueryErrMsg(const char *dir, const char *address) { fileMessage("TEXT_DIRQUERYERR", dir, address); }

// Read and short-read share one text, and write and short-write share another. Any other status
// has no key.
const char *kivlink::statusKey(uint32_t status) {
    switch (status) {
    case KIVLINK_READ:
    case KIVLINK_SHORTREAD: return "TEXT_CPREADERR";
    case KIVLINK_WRITE:
    case KIVLINK_SHORTWRITE: return "TEXT_CPWRTERR";
    case KIVLINK_TIMEOUT: return "TEXT_READTIMEOUT";
    default: return nullptr;
    }
}

void IssueCommErrorMsg(uint32_t status, const char *address) {
    // A status without a key shows nothing.
    if (const char *key = statusKey(status)) linkMessage(key, address, false);
}

// Status 0 does nothing. Otherwise a fault wait message shows for TickWait(1000), then the error
// with the network address, or with none when no network link exists, then one help notice built
// from five texts.
void SortOutCommError(TSharedGlobal *shared, uint32_t status) {
    if (status == 0) return;
    void *handle = nullptr;
    InitKIVWaitMsg(&handle, text("TEXT_MISTFAULT"));
    TickWait(1000);
    ExitKIVWaitMsg(handle);
    const char *address = "";
    if (shared != nullptr && shared->CommLink != nullptr && shared->CommLink->Network != nullptr)
        address = shared->CommLink->Network->Address();
    IssueCommErrorMsg(status, address);
    std::string help = text("TEXT_EXTENDED_ERROR");
    help += text("TEXT_EXTENDED_ERROR_A");
    help += text("TEXT_EXTENDED_ERROR_B");
    help += text("TEXT_EXTENDED_ERROR_C");
    help += text("TEXT_EXTENDED_ERROR_D");
    notify(help, "TEXT_COM_ERROR_HELP", kInformationOk);
}

void KIVVersionErrorMsg(TSharedGlobal *shared, const char *expectedVersion, const char *address) {
    // Paths[4] fills the install-directory argument. The format takes the address, the expected
    // version, the document name and that directory, in this order.
    const char *installDir = shared != nullptr ? shared->Paths[4] : "";
    std::string message = FormatString(text("TEXT_KIVVERSIONERROR"), address != nullptr ? address : "",
                                       expectedVersion != nullptr ? expectedVersion : "", "InsQemMS.doc", installDir);
    message += text("TEXT_KIVVERSIONERROR2");
    message += text("TEXT_BROWSER_UPDATEMPBFLASH");
    // A Yes would open the device's own page in a browser; the Linux build opens nothing.
    notify(message, "TEXT_CAP_QEM", kWarningYesNo);
}
