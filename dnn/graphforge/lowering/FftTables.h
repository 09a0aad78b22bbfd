//===- FftTables.h - Constant tables of the tiled FFT convolution ---------===//
#ifndef GRAPHFORGE_FFTTABLES_H
#define GRAPHFORGE_FFTTABLES_H

#include <cstdint>

/// Constant tables of the tiled FFT form (rows and columns share them).
struct FftTableSet {
  uint32_t tile;        ///< 7 or 11
  uint32_t imageSize;   ///< 13 or 27
  uint32_t tiles;       ///< tiles per row and per column
  const int32_t *startTable;      ///< tiles entries
  const int32_t *clampTable;      ///< tiles * tile entries
  const int32_t *firstIndexTable; ///< 11 entries for tile 11, else nullptr
  const int32_t *outIndexTable;   ///< tiles * tile entries
};
/// The table set for an input of the given last extent: 27 -> 11x11 tiles,
/// anything else -> 7x7 tiles.
const FftTableSet &FftTablesFor(uint64_t imageWidth);

#endif // GRAPHFORGE_FFTTABLES_H
