// Stand-in for the hand-over of message handlers to the server's message filters, which
// are not built yet: it says so in the log and finds no filters, so a bus message device
// refuses to start instead of recording nothing. Weak so that the filter layer's own
// definition replaces it; delete this file when the message filters land.
#include "applcatn/sysflags.h"
#include "modules/busmsg.h"

extern "C" __attribute__((weak)) int busmsg_attach_filters(e_Server *, int own_id, BusMsgHandler)
{
    sys_logf(1, "busmsg_attach_filters(%d): message filters not built, no filters", own_id);
    return 0;
}
