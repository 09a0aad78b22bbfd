# Matrix-product fusion and materialisation.
target_sources(graphforge_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MatMulFusion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Materialization.cpp)
