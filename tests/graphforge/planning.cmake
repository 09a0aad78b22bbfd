# Buffer planning on the host: OpenCL buffer creation goes through a counting stand-in.
ksx_add_gtest(graphforge_planning
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/planning_test.cpp
  LIBS graphforge_objs
  HOST)

# The same planner through the real OpenCL buffer calls, and inside whole graph
# creations (needs the device).
ksx_add_gtest(graphforge_planning_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/planning_device_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/graph_buffers_test.cpp
  LIBS KSXOCL_testing graphforge_objs)
if(TARGET graphforge_planning_device)
  target_compile_definitions(graphforge_planning_device PRIVATE KSX_DOT="${KSX_DOT}")
endif()
