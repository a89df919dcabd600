// Stand-in for the digital I/O bank setup: says once that it is not built and leaves
// the bank as it was.
#include <stdio.h>

#include "hardui.h"

int HrdRunBankSetup(CWnd *, _genhard *, int) {
    static bool said = false;
    if (!said)
        fprintf(stderr, "qemmshrdui: the DIO bank setup is not built; refused\n");
    said = true;
    return IDCANCEL;
}
