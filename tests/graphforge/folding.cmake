# Constant folding: host evaluations, filter DFTs and the Winograd filter
# transform, and the exhaustive f32 -> f16 conversion check.
ksx_add_gtest(graphforge_folding
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folding_test.cpp
  LIBS graphforge_objs
  HOST)

# Every float bit pattern: optimised even in the sanitizer build so that the
# 2^32 conversions take seconds.
ksx_add_gtest(graphforge_half_conversion
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/half_conversion_test.cpp
  LIBS graphforge_objs
  HOST)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/half_conversion_test.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
