// Stand-in for the smart module utilities, which another share of the dialogs builds: it
// says once that it is not built and programs nothing.
#include <stdio.h>

#include "calentries.h"

void HlssSmartModProgram(int, _ptrList *, struct _netnode *, long) {
    static bool said = false;
    if (!said) fprintf(stderr, "qemmschnui: HlssSmartModProgram is not built; refused\n");
    said = true;
}
