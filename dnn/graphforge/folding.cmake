# Constant folding: host evaluation of constant subgraphs.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Folding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FilterFolds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FilterDft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinogradTransform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HalfConversion.cpp)
