# Kernel emission: builtin names, kernel modules and bitcode, fused element-wise bodies.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BuiltinMangling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BuiltinDemangling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelModules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelArguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelCleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelBitcode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelIndexing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FusedBody.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FusedOperators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FusedJoins.cpp)
