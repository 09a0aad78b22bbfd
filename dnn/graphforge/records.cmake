# Micro-op graph records: the node, its layout, names, tables and the node arena,
# and the IR constants of a data type.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UopArena.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UopNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TensorLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataTypeConstants.cpp)
