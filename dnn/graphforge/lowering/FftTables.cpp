//===- FftTables.cpp - Constant tables of the tiled FFT convolution -------===//
//
// Per tile (row or column of tiles; the same tables serve both): the first
// image index of the tile, a mask word per tile position (-1 keeps the image
// value, 0 zeroes it: the zero padding of the convolution and the wrap-around
// guard of the circular product), and the output index of each tile position
// (the image extent means "discard").
//
//===----------------------------------------------------------------------===//

#include "lowering/FftTables.h"

namespace {

// 27x27 inputs, 5x5 filters, padding 2: four 11x11 tiles per direction.
const int32_t kStart11[] = {0, 5, 12, 16};
const int32_t kClamp11[] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,  0,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
    0,  0,  -1, -1, -1, -1, -1, -1, -1, -1, -1,
};
const int32_t kFirstIndex11[] = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1};
const int32_t kOutIndex11[] = {
    2,  3,  4,  5,  6,  27, 27, 27, 27, 0,  1,  //
    7,  8,  9,  10, 11, 12, 13, 27, 27, 27, 27, //
    14, 15, 16, 17, 18, 19, 20, 27, 27, 27, 27, //
    27, 27, 27, 21, 22, 23, 24, 25, 26, 27, 27,
};

// 13x13 inputs, 3x3 filters, padding 1: three 7x7 tiles per direction.
const int32_t kStart7[] = {0, 3, 6};
const int32_t kClamp7[] = {
    -1, -1, -1, -1, -1, -1, 0,  //
    -1, -1, -1, -1, -1, -1, -1, //
    0,  0,  -1, -1, -1, -1, -1,
};
const int32_t kOutIndex7[] = {
    1,  2,  3,  4,  13, 13, 0,  //
    13, 5,  6,  7,  8,  13, 13, //
    13, 13, 9,  10, 11, 12, 13,
};

const FftTableSet kTables11{11, 27, 4, kStart11, kClamp11, kFirstIndex11, kOutIndex11};
const FftTableSet kTables7{7, 13, 3, kStart7, kClamp7, nullptr, kOutIndex7};

} // namespace

const FftTableSet &FftTablesFor(uint64_t imageWidth) {
  return imageWidth == 27 ? kTables11 : kTables7;
}
