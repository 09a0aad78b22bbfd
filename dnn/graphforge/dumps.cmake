# Dot dumps of the node graph and the kernel graph, and the shape text of nodes.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DescribeTensor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UopGraphDot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelGraphDot.cpp)
