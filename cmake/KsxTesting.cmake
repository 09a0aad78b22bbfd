# ksx_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [HOST] [PRELOAD_SANITIZER]
#               [LABELS l...] [ENV K=V ...] [NEEDS VAR ...])
#
# HOST marks a test that needs no OpenCL device. NEEDS names the variables of the
# tools the test runs (found in KsxDeps.cmake); when one was not found the test is
# still registered, but disabled, so CTest lists it as not run instead of hiding it.
# Label a test whose code runs on several threads `threads`: the ThreadSanitizer
# build (KSX_SANITIZE=thread) runs those, built by the target ksx_threads_tests. The
# AddressSanitizer build runs every test; one that cannot run under it carries the
# label no_sanitizer with a comment saying why, and `make check` leaves it out there.
#
# The test programs' main (tests/common/gtest_main.cpp) exits with 77 when every case
# passed but some were skipped: CTest shows the test as skipped, and as failed under
# KSX_REQUIRE_ALL, where nothing may pass by skipping.
function(ksx_add_gtest name)
  cmake_parse_arguments(T "HOST;PRELOAD_SANITIZER" "" "SOURCES;LIBS;LABELS;ENV;NEEDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ksx_gtest_main GTest::gtest Threads::Threads ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  ksx_test_properties(${name} ${ARGN})
  if(NOT KSX_REQUIRE_ALL)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY KSX_THREADS_TESTS ${name})
  endif()
endfunction()

# Common properties for a test that is not a gtest binary (a script, a program run).
# ksx_test_properties(NAME [HOST] [PRELOAD_SANITIZER] [LABELS ...] [ENV ...] [NEEDS VAR ...])
#
# In a sanitizer build the runtime must be the first library of every process that
# loads instrumented code. An LD_PRELOAD in ENV gets it put in front; PRELOAD_SANITIZER
# preloads it for a test that starts programs not built here which load our libraries
# (vulkaninfo loading the layer). An ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS or
# TSAN_OPTIONS in ENV is appended to the build's own, so its settings win.
function(ksx_test_properties name)
  cmake_parse_arguments(T "HOST;PRELOAD_SANITIZER" "" "SOURCES;LIBS;LABELS;ENV;NEEDS" ${ARGN})
  set(labels ${T_LABELS})
  set(sanitizer_env ${KSX_SANITIZER_ENV})
  if(T_HOST)
    list(APPEND labels host)
  else()
    list(APPEND labels device)
    list(APPEND sanitizer_env ${KSX_SANITIZER_DEVICE_ENV})
  endif()
  set(env
    POCL_CACHE_DIR=${KSX_POCL_CACHE_DIR}
    KSX_BUILD_DIR=${CMAKE_BINARY_DIR})
  if(T_PRELOAD_SANITIZER AND KSX_SANITIZER_RUNTIME)
    list(APPEND env LD_PRELOAD=${KSX_SANITIZER_RUNTIME})
  endif()
  foreach(entry IN LISTS T_ENV)
    if(KSX_SANITIZER_RUNTIME AND entry MATCHES "^LD_PRELOAD=(.*)$")
      set(entry "LD_PRELOAD=${KSX_SANITIZER_RUNTIME}:${CMAKE_MATCH_1}")
    elseif(entry MATCHES "^([A-Z]+SAN_OPTIONS)=(.*)$")
      set(option ${CMAKE_MATCH_1})
      set(value ${CMAKE_MATCH_2})
      set(base ${sanitizer_env})
      list(FILTER base INCLUDE REGEX "^${option}=")
      list(FILTER sanitizer_env EXCLUDE REGEX "^${option}=")
      if(base)
        set(entry "${base}:${value}")
      endif()
    endif()
    list(APPEND env "${entry}")
  endforeach()
  list(APPEND env ${sanitizer_env})
  set(missing "")
  foreach(tool IN LISTS T_NEEDS)
    if(NOT ${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    message(WARNING "test ${name} is disabled: ${missing} not found (scripts/install-deps installs it)")
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    ENVIRONMENT "${env}"
    TIMEOUT 600)
endfunction()

# PoCL keeps each program it built, keyed by the program's bytes, its build options and
# the device, so an entry is never stale. The tests of every build and every clone share
# one such cache, as their compiles share the compiler cache: a run builds only the
# kernels no earlier run built, whatever the build type. Entries not written for two
# weeks are dropped at configuration, so the cache does not grow without end.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ksx_user_cache_dir $ENV{XDG_CACHE_HOME})
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(ksx_user_cache_dir $ENV{HOME}/.cache)
else()
  set(ksx_user_cache_dir ${CMAKE_BINARY_DIR})
endif()
set(KSX_POCL_CACHE_DIR ${ksx_user_cache_dir}/ksx-pocl-kernels CACHE PATH
  "Where the tests' OpenCL device keeps the kernels it built")
file(MAKE_DIRECTORY ${KSX_POCL_CACHE_DIR})
execute_process(COMMAND find ${KSX_POCL_CACHE_DIR} -mindepth 2 -maxdepth 2 -mtime +14
  -exec rm -rf {} +)

# The test programs' main, shared by every ksx_add_gtest test.
# Its folder's headers (tenra_descriptor.h among them) are seen by every test program.
add_library(ksx_gtest_main STATIC ${CMAKE_SOURCE_DIR}/tests/common/gtest_main.cpp)
target_link_libraries(ksx_gtest_main PUBLIC GTest::gtest)
target_include_directories(ksx_gtest_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/common)

# A test labelled no_sanitizer runs in the plain build, where `make check` builds only
# what those tests need: each names the targets it runs with this call.
function(ksx_no_sanitizer_test_needs)
  set_property(GLOBAL APPEND PROPERTY KSX_NO_SANITIZER_TARGETS ${ARGN})
endfunction()

# At the end of the top-level CMakeLists.txt: `ksx_threads_tests` builds every test
# labelled threads, all that the ThreadSanitizer run needs, and `ksx_no_sanitizer_tests`
# what the tests labelled no_sanitizer run.
function(ksx_add_threads_tests_target)
  get_property(tests GLOBAL PROPERTY KSX_THREADS_TESTS)
  add_custom_target(ksx_threads_tests)
  if(tests)
    add_dependencies(ksx_threads_tests ${tests})
  endif()
  get_property(targets GLOBAL PROPERTY KSX_NO_SANITIZER_TARGETS)
  add_custom_target(ksx_no_sanitizer_tests)
  if(targets)
    add_dependencies(ksx_no_sanitizer_tests ${targets})
  endif()
endfunction()

# ksx_add_gate_fault_test(PROGRAM FILTER [ksx_test_properties options])
#
# Runs the cases FILTER of the gtest program PROGRAM with the gates of their gated
# launches (tests/common/gated_launch.h) opened at once, as a fault fixture: every case
# must fail, and only with the gate's message, never with a verdict on the code under
# test. It shows that those cases' "work still in flight" holds by the gate alone.
function(ksx_add_gate_fault_test program filter)
  set(name ${program}_gate_opened_at_once)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
    -DFILTER=${filter} -DREPORT=${CMAKE_CURRENT_BINARY_DIR}/${name}.json
    -P ${CMAKE_SOURCE_DIR}/tests/common/expect_gate_verdicts.cmake)
  ksx_test_properties(${name} ENV KSX_TEST_GATE_BOUND_MS=0 ${ARGN})
endfunction()
