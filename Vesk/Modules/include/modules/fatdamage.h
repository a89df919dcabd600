// The strain-life curve of the fatigue damage channel, inverted once into a table so that
// a cycle's damage costs one logarithm, one interpolation and one power of ten.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { STRAIN_LIFE_ENTRIES = 1501 };

typedef struct StrainLifeTable {
    double k1, k2, b, c;        // g(x) = k1 x^-b + k2 x^-c: the range of a cycle of damage x
    double low_end, high_end;   // log10 of the ranges at 10^15 cycles and at 1 cycle
    double low_damage, high_damage;
    uint32_t entries;
    double step;
    double entry[STRAIN_LIFE_ENTRIES];
} StrainLifeTable;

// Builds and checks the table for the material constants and factors; 0 when the curve
// does not converge, fails its check or its constants are not finite.
int fatdamage_build_table(StrainLifeTable *t, double units_factor, double scale_factor, double sfp, double b,
                          double e, double efp, double c);
// The damage of one cycle of the range.
double fatdamage_table_damage(const StrainLifeTable *t, double range);

#ifdef __cplusplus
}
#endif
