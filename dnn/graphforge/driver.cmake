# Per-node kernel compilation, the graph compiler driver and its result records.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CompileNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelProgram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GraphCompiler.cpp)
