// IEEE half arithmetic on the host, from exact integer arithmetic: every half, float and
// int is an integer times a power of two, so sums, products and quotients are formed
// exactly (quotients with a sticky remainder bit) and rounded once.
#pragma once

#include <cstdint>

namespace half_reference {

enum class Round { NearestEven, TowardZero, Up, Down };

bool isNan(uint16_t h);
double toDouble(uint16_t h);  // exact

uint16_t fromFloat(float value, Round round);
uint16_t fromInteger(int64_t value, Round round);

uint16_t add(uint16_t a, uint16_t b);
uint16_t mul(uint16_t a, uint16_t b);
uint16_t div(uint16_t a, uint16_t b);
uint16_t fma(uint16_t a, uint16_t b, uint16_t c);  // a * b + c rounded once

// A half rounded to an integer. With `saturate`, NaN gives 0 and values beyond [lo, hi]
// give the nearer bound; without, `defined` is false where OpenCL leaves it open.
int64_t toInteger(uint16_t h, Round round, bool saturate, int64_t lo, int64_t hi,
                  bool &defined);

}  // namespace half_reference
