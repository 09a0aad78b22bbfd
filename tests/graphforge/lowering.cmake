# Lowering of tensor records to micro-op nodes, and host models of the
# convolution forms checked against direct convolution.
ksx_add_gtest(graphforge_lowering
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lowering_test.cpp
  LIBS graphforge_objs
  HOST)

ksx_add_gtest(graphforge_convolution_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/convolution_model_test.cpp
  LIBS graphforge_objs
  HOST)
