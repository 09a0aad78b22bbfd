# The shared program runner, one library for every test folder that includes this file.
if(NOT TARGET ksx_run_program)
  add_library(ksx_run_program STATIC ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp)
  target_include_directories(ksx_run_program PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
