# Per-node compilation helpers (build options, descriptions) on the host.
ksx_add_gtest(graphforge_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
  LIBS graphforge_objs
  HOST)
