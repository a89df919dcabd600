// Stand-in for the RealTimePlot application until it is built: it says so once in the log and
// ends the application at once, so the client's next text is read as a new name.
#include "applcatn/link.h"
#include "applcatn/sysflags.h"

extern "C" void rtplt_main(LinkConnection *)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "rtplt_main: not built, nothing done");
    }
}
