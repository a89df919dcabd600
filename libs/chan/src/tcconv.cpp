// Voltage-to-temperature and temperature-to-voltage tables of the thermocouple types T,
// J, K and E from the ITS-90 reference functions (IEC 60584-1), each written with a log
// of spot checks against the functions themselves. Voltages in microvolts, temperatures
// in degrees Celsius.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "xdcrtypes.h"
#include "qempcfile.h"

using namespace chan;

namespace {

// One polynomial of a reference function over its range; the published coefficients take
// and give millivolts, which the functions below scale.
struct Poly {
    // Coefficient i multiplies the i-th power of the input, so c[0] is the constant term and the
    // vector's length sets the degree.
    std::vector<double> c;
};

// Adds the terms in order and keeps a running power of x instead of calling pow. An empty
// coefficient list gives 0.
double Eval(const Poly &p, double x) {
    double sum = 0.0, power = 1.0;
    for (double k : p.c) {
        sum += k * power;
        power *= x;
    }
    return sum;
}

// ---- forward functions: temperature (C) to mV ----

const Poly kTNeg{{0.0, 0.387481063640E-01, 0.441944343470E-04, 0.118443231050E-06, 0.200329735540E-07,
                  0.901380195590E-09, 0.226511565930E-10, 0.360711542050E-12, 0.384939398830E-14,
                  0.282135219250E-16, 0.142515947790E-18, 0.487686622860E-21, 0.107955392700E-23,
                  0.139450270620E-26, 0.797951539270E-30}};
// Type T's two ranges share a zero constant term and the same linear term, so both branches give 0
// mV at 0 C.
const Poly kTPos{{0.0, 0.387481063640E-01, 0.332922278800E-04, 0.206182434040E-06, -0.218822568460E-08,
                  0.109968809280E-10, -0.308157587720E-13, 0.454791352900E-16, -0.275129016730E-19}};
// Type J has only this forward polynomial, and Forward uses it at every temperature, negative ones
// included.
const Poly kJLow{{0.0, 0.503811878150E-01, 0.304758369300E-04, -0.856810657200E-07, 0.132281952950E-09,
                  -0.170529583370E-12, 0.209480906970E-15, -0.125383953360E-18, 0.156317256970E-22}};
const Poly kKNeg{{0.0, 0.394501280250E-01, 0.236223735980E-04, -0.328589067840E-06, -0.499048287770E-08,
                  -0.675090591730E-10, -0.574103274280E-12, -0.310888728940E-14, -0.104516093650E-16,
                  -0.198892668780E-19, -0.163226974860E-22}};
// Unlike the other forward polynomials, this one has a non-zero constant term. The exponential
// term that Forward adds above 0 C balances it.
const Poly kKPos{{-0.176004136860E-01, 0.389212049750E-01, 0.185587700320E-04, -0.994575928740E-07,
                  0.318409457190E-09, -0.560728448890E-12, 0.560750590590E-15, -0.320207200030E-18,
                  0.971511471520E-22, -0.121047212750E-25}};
const Poly kENeg{{0.0, 0.586655087080E-01, 0.454109771240E-04, -0.779980486860E-06, -0.258001608430E-07,
                  -0.594525830570E-09, -0.932140586670E-11, -0.102876055340E-12, -0.803701236210E-15,
                  -0.439794973910E-17, -0.164147763550E-19, -0.396736195160E-22, -0.558273287210E-25,
                  -0.346578420130E-28}};
const Poly kEPos{{0.0, 0.586655087100E-01, 0.450322755820E-04, 0.289084072120E-07, -0.330568966520E-09,
                  0.650244032700E-12, -0.191974955040E-15, -0.125366004970E-17, 0.214892175690E-20,
                  -0.143880417820E-23, 0.359608994810E-27}};
// The type K function above 0 C adds a0 exp(a1 (t - a2)^2), a0 in mV.
constexpr double kKa0 = 0.1185976, kKa1 = -0.1183432E-03, kKa2 = 0.1269686E+03;

// ---- inverse functions: mV to temperature (C) ----

const Poly kTInvNeg{{0.0, 2.5949192E+01, -2.1316967E-01, 7.9018692E-01, 4.2527777E-01, 1.3304473E-01,
                     2.0241446E-02, 1.2668171E-03}};
const Poly kTInvPos{{0.0, 2.592800E+01, -7.602961E-01, 4.637791E-02, -2.165394E-03, 6.048144E-05, -7.293422E-07}};
const Poly kJInvNeg{{0.0, 1.9528268E+01, -1.2286185E+00, -1.0752178E+00, -5.9086933E-01, -1.7256713E-01,
                     -2.8131513E-02, -2.3963370E-03, -8.3823321E-05}};
const Poly kJInvMid{{0.0, 1.978425E+01, -2.001204E-01, 1.036969E-02, -2.549687E-04, 3.585153E-06, -5.344285E-08,
                     5.099890E-10}};
const Poly kJInvHigh{{-3.11358187E+03, 3.00543684E+02, -9.94773230E+00, 1.70276630E-01, -1.43033468E-03,
                      4.73886084E-06}};
const Poly kKInvNeg{{0.0, 2.5173462E+01, -1.1662878E+00, -1.0833638E+00, -8.9773540E-01, -3.7342377E-01,
                     -8.6632643E-02, -1.0450598E-02, -5.1920577E-04}};
const Poly kKInvMid{{0.0, 2.508355E+01, 7.860106E-02, -2.503131E-01, 8.315270E-02, -1.228034E-02, 9.804036E-04,
                     -4.413030E-05, 1.057734E-06, -1.052755E-08}};
const Poly kKInvHigh{{-1.318058E+02, 4.830222E+01, -1.646031E+00, 5.464731E-02, -9.650715E-04, 8.802193E-06,
                      -3.110810E-08}};
const Poly kEInvNeg{{0.0, 1.6977288E+01, -4.3514970E-01, -1.5859697E-01, -9.2502871E-02, -2.6084314E-02,
                     -4.1360199E-03, -3.4034030E-04, -1.1564890E-05}};
const Poly kEInvPos{{0.0, 1.7057035E+01, -2.3301759E-01, 6.5435585E-03, -7.3562749E-05, -1.7896001E-06,
                     8.4036165E-08, -1.3735879E-09, 1.0629823E-11, -3.2447087E-14}};

// Microvolts of a temperature.
double Forward(char type, double t) {
    // Any type letter other than T, J and K falls through to the type E branch.
    switch (type) {
    case 'T': return 1000.0 * Eval(t < 0.0 ? kTNeg : kTPos, t);
    case 'J': return 1000.0 * Eval(kJLow, t);
    case 'K': {
        if (t < 0.0)
            return 1000.0 * Eval(kKNeg, t);
        // Worked at t = 0: d = -126.9686. The added term is 0.1185976 × exp(-0.0001183432 × 16120)
        // ≈ 0.1186 × 0.148 ≈ 0.0176 mV. This cancels the -0.0176 constant term, so type K gives
        // about 0 µV at 0 C.
        const double d = t - kKa2;
        return 1000.0 * (Eval(kKPos, t) + kKa0 * exp(kKa1 * d * d));
    }
    default: return 1000.0 * Eval(t < 0.0 ? kENeg : kEPos, t);
    }
}

// The temperature of microvolts.
double Inverse(char type, double uv) {
    // The range is chosen in microvolts, but the polynomials take millivolts. Their result is
    // already in C and needs no scaling.
    const double mv = uv / 1000.0;
    switch (type) {
    case 'T': return Eval(uv < 0.0 ? kTInvNeg : kTInvPos, mv);
    // The 42918 µV split sits one below the 42919 µV spot check (760 C in the J table), so that
    // spot is evaluated with the high-range polynomial. Negative voltages use the negative-range
    // polynomial.
    case 'J': return Eval(uv < 0.0 ? kJInvNeg : uv > 42918.0 ? kJInvHigh : kJInvMid, mv);
    // Likewise, type K switches to its high polynomial above 20643 µV, one below the 20644 µV spot
    // at 500 C.
    case 'K': return Eval(uv < 0.0 ? kKInvNeg : uv > 20643.0 ? kKInvHigh : kKInvMid, mv);
    default: return Eval(uv < 0.0 ? kEInvNeg : kEInvPos, mv);
    }
}

// input is in µV for a voltage-to-temperature table and in C otherwise. reference is the value the
// table should give at that input.
struct Spot {
    double input, reference;
};

// first, last and step lay out the table's input axis in the same units as Spot::input. v2c
// chooses Inverse rather than Forward to fill the table.
struct Table {
    char type;
    bool v2c;
    double first, last, step;
    std::vector<Spot> spots;
};

// Pairs each microvolt reading with a temperature starting at -50 C in 25 C steps, so seven values
// cover -50 to 100 C.
std::vector<Spot> C2V(std::initializer_list<double> uv) {
    std::vector<Spot> out;
    double t = -50.0;
    for (double v : uv) {
        out.push_back({t, v});
        t += 25.0;
    }
    return out;
}

// Voltage tables span their type's range in 50 µV steps. Temperature tables span -50 to 150 C in 1
// C steps, while their spot checks stop at 100 C.
std::vector<Table> Tables() {
    return {
        {'T', true, -5700, 20900, 50,
         {{-5603, -200}, {-3379, -100}, {0, 0}, {4279, 100}, {9288, 200}, {14862, 300}, {20872, 400}}},
        {'T', false, -50, 150, 1, C2V({-1819, -940, 0, 992, 2036, 3132, 4279})},
        {'J', true, -8200, 69600, 50,
         {{-7890, -200},
          {-4633, -100},
          {0, 0},
          {5269, 100},
          {10779, 200},
          {16327, 300},
          {21848, 400},
          {27393, 500},
          {33102, 600},
          {39132, 700},
          {42919, 760},
          {45494, 800},
          {57953, 1000},
          {69553, 1200}}},
        {'J', false, -50, 150, 1, C2V({-2431, -1239, 0, 1277, 2585, 3918, 5269})},
        {'K', true, -6000, 55000, 50,
         {{-5891, -200},
          {-3554, -100},
          {0, 0},
          {4096, 100},
          {8138, 200},
          {12209, 300},
          {16397, 400},
          {20644, 500},
          {24905, 600},
          {29129, 700},
          {33275, 800},
          {37326, 900},
          {41276, 1000},
          {45119, 1100},
          {48838, 1200},
          {54886, 1372}}},
        {'K', false, -50, 150, 1, C2V({-1889, -968, 0, 1000, 2023, 3059, 4096})},
        {'E', true, -8850, 76500, 50,
         {{-8825, -200},
          {-5237, -100},
          {0, 0},
          {6319, 100},
          {13421, 200},
          {21036, 300},
          {28946, 400},
          {37005, 500},
          {45093, 600},
          {61017, 800},
          {76373, 1000}}},
        {'E', false, -50, 150, 1, C2V({-2787, -1432, 0, 1495, 3048, 4656, 6319})},
    };
}

std::string Name(const Table &t, const char *ext) {
    // Adding 'a' - 'A' lower-cases the type letter, so type K's voltage table becomes
    // "tc_k_v2c.tbl" and its log "tc_k_v2c.log".
    return FormatString("tc_%c_%s.%s", t.type + ('a' - 'A'), t.v2c ? "v2c" : "c2v", ext);
}

} // namespace

QEM_CAPI double TCTableLookup(double value, const float *table, uint32_t size, double step, double first) {
    // A sentinel returned for every input the table cannot cover: a null table, fewer than two
    // entries, or a value off either end.
    constexpr double kOutside = 1000000.0;
    if (table == nullptr || size < 2)
        return kOutside;
    // The fractional index of the value on the table axis. For example, value -5603 with first
    // -5700 and step 50 gives d = 97 / 50 = 1.94.
    const double d = (value - first) / step;
    // Below the first entry is outside as well: its integer part would be 0 and
    // interpolate between the first two entries with the wrong weight.
    if (!(d >= 0.0) || !(d < static_cast<double>(size - 1)))
        return kOutside;
    // This is only reached with 0 <= d < size - 1, so i + 1 stays inside the table. Because the
    // range test above uses negated comparisons, it also rejects a NaN d.
    const auto i = static_cast<uint32_t>(d);
    const double f = d - floor(d);
    // Linear interpolation between neighbours. For d = 1.94, i = 1 and f = 0.94, so the result is
    // 0.06 of table[1] plus 0.94 of table[2].
    return static_cast<double>(table[i]) * (1.0 - f) + static_cast<double>(table[i + 1]) * f;
}

QEM_CAPI void MakeTCConvTables(void) {
    // Each table is filled, written out as a .tbl file, then probed at its spot checks through the
    // values just built, with the errors written to a .log file.
    for (const Table &t : Tables()) {
        // Rounds the span to whole steps and counts both ends. For the type T voltage table,
        // (20900 + 5700) / 50 = 532 steps, giving 533 entries.
        const auto size = static_cast<uint32_t>(floor((t.last - t.first) / t.step + 0.5)) + 1;
        std::vector<float> values(size);
        std::string bytes;
        bytes.reserve(4u * size);
        for (uint32_t i = 0; i < size; ++i) {
            // Each input is computed from first rather than accumulated step by step, so rounding
            // does not build up along the table.
            const double x = t.first + t.step * i;
            values[i] = static_cast<float>(t.v2c ? Inverse(t.type, x) : Forward(t.type, x));
            uint32_t w = 0;
            // Each float's bit pattern is emitted low byte first through shifts, so the file's
            // byte order does not depend on the host's.
            memcpy(&w, &values[i], sizeof w);
            for (int b = 0; b < 4; ++b)
                bytes += static_cast<char>((w >> (8 * b)) & 0xFF);
        }
        const std::string table = Name(t, "tbl");
        // A failed table write is only reported on stderr. The log is still built and written
        // afterwards.
        if (!ReplacePCFileNoFollow(table.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())))
            fprintf(stderr, "qemmschn: %s could not be written\n", table.c_str());
        std::string log = FormatString("Type %c spot checks %s\n\n", t.type, t.v2c ? "[uv to C]" : "[C to uv]");
        // Table Max is the last input actually stored. It can differ from the requested last when
        // the span is not a whole number of steps.
        log += FormatString("Table Min = %6.0f : Step = %6.0f : Table Max = %6.0f : Table Size = %lu\n\n", t.first,
                            t.step, t.first + t.step * (size - 1), static_cast<unsigned long>(size));
        for (const Spot &s : t.spots) {
            // Looking up through TCTableLookup means the logged error includes interpolation as
            // well as float rounding. A spot outside the table logs the 1000000 sentinel.
            const double v = TCTableLookup(s.input, values.data(), size, t.step, t.first);
            log += FormatString(t.v2c ? "uv=%6.0f : T_ideal=%9.3f : T_table=%9.3f : Error = %9.3f\n"
                                      : "C=%6.0f : uv_ideal=%9.3f : uv_table=%9.3f : Error = %9.3f\n",
                                s.input, s.reference, v, v - s.reference);
        }
        const std::string logName = Name(t, "log");
        if (!ReplacePCFileNoFollow(logName.c_str(), log.data(), static_cast<uint32_t>(log.size())))
            fprintf(stderr, "qemmschn: %s could not be written\n", logName.c_str());
    }
}
