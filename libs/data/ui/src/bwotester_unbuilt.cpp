// Stand-in for the live output tester: says once that it is not built and refuses.
#include <stdio.h>

#include "bwodlg.h"

int DatRunOutputTester(CDlgBitwiseOutput *) {
    static bool said = false;
    if (!said)
        fprintf(stderr, "qemmsdatui: the digital output tester is not built; refused\n");
    said = true;
    return IDCANCEL;
}
