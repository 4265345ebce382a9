/*
 * Decides which edit rates are accepted for IMF IAB and for DCP immersive audio, comparing in
 * lowest terms so that 48000/2000 counts as 24/1.
 */
#include "mxf/IabTypes.h"

namespace tavrel_storage::mxf {

bool isSupportedIabEditRate(const Rational& rate) {
    const Rational r = rate.reduced();
    static const Rational kRates[] = {{24000, 1001}, {24, 1}, {25, 1},  {30, 1},  {48, 1},
                                      {50, 1},       {60, 1}, {96, 1},  {100, 1}, {120, 1}};
    for (const Rational& k : kRates)
        if (r == k) return true;
    return false;
}

// Whole-number rates only: 24000/1001 passes the IMF check above but not this one.
bool isSupportedDcpIaEditRate(const Rational& rate) {
    if (rate.denominator == 0) return false;
    const Rational r = rate.reduced();
    static const std::int32_t kRates[] = {24, 25, 30, 48, 50, 60, 96, 100, 120, 192, 200, 240};
    for (std::int32_t k : kRates)
        if (r == Rational{k, 1}) return true;
    return false;
}

}  // namespace tavrel_storage::mxf
