# ksx_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [HOST] [LABELS l...] [ENV K=V ...])
#
# HOST marks a test that needs no OpenCL device; only those are built and run in the
# sanitizer configuration (PoCL does not run under AddressSanitizer).
function(ksx_add_gtest name)
  cmake_parse_arguments(T "HOST" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(KSX_SANITIZE AND NOT T_HOST)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  ksx_test_properties(${name} ${ARGN})
endfunction()

# Common properties for a test that is not a gtest binary (a script, a program run).
# ksx_test_properties(NAME [HOST] [LABELS ...] [ENV ...])
function(ksx_test_properties name)
  cmake_parse_arguments(T "HOST" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  set(labels ${T_LABELS})
  if(T_HOST)
    list(APPEND labels host)
  else()
    list(APPEND labels device)
  endif()
  set(env
    POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache
    KSX_BUILD_DIR=${CMAKE_BINARY_DIR}
    ${T_ENV})
  if(KSX_SANITIZE)
    list(APPEND env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
                    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    ENVIRONMENT "${env}"
    TIMEOUT 600)
endfunction()
