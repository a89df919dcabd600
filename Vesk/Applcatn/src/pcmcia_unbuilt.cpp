// Stand-in for the PC card storage, which is not built yet: it says so in the log and
// leaves the card copy marked as it was (never removable by pretence). Delete this file
// when the PC card storage lands.
#include "applcatn/pcmcia.h"
#include "applcatn/sysflags.h"

extern "C" void Test_make_pcm_removable(uint32_t *)
{
    sys_log("Test_make_pcm_removable: PC card storage not built, card copy not brought up to date", 1);
}
