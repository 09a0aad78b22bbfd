# Matrix-product fusion and materialisation on hand-built node graphs.
ksx_add_gtest(graphforge_fusion
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fusion_test.cpp
  LIBS graphforge_objs
  HOST)
