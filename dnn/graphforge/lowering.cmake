# Lowering of tensor records to micro-op nodes.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Lowering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConvolutionLowering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConvolutionSizes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FftTables.cpp)
