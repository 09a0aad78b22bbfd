# Fails when the shipped library carries the test-only allocation-failure switch.
# Run as: cmake -DLIBRARY=<path> -P no_test_hooks.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -a ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
if(NOT symbols MATCHES "ksxtenraCalloc")
  message(FATAL_ERROR "no symbol table in ${LIBRARY}; cannot check it")
endif()
if(symbols MATCHES "ksxtenraTestFailAllocation|allocationsBeforeFailure")
  message(FATAL_ERROR "${LIBRARY} contains the test-only allocation-failure switch")
endif()
