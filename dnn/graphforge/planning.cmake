# Intermediate buffer planning and binding.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KernelAncestors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufferInterference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufferAllocation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufferBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufferMap.cpp)
