// Stand-in for the smart module byte receiver, which is not built yet: the bytes of the
// smart modules on HLS channels are dropped, and the log says so once.
#include "vbus/sv_expmod2.h"

extern "C" void sm_deliver_byte(e_Server *sv, int id, int channel, unsigned char)
{
    static bool told = false;
    if (told)
        return;
    told = true;
    e_sv_logf(sv, "%T: client %d: smart module byte of channel %d dropped: smart modules are not built\n", id, channel);
}
