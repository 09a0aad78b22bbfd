# Sanitizer builds. KSX_SANITIZE selects one:
#   address  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (every test)
#   thread   ThreadSanitizer (the tests labelled `threads`)
# ON is taken as address. The libraries this build does not compile (PoCL, LLVM, the
# OpenCL and Vulkan loaders, Mesa) run uninstrumented inside the sanitized programs;
# tests/sanitizers/ holds the suppressions for what those libraries do, never for ours.
#
# Sets KSX_SANITIZER_RUNTIME (the runtime's shared library, for programs not built here
# that load our instrumented libraries), KSX_SANITIZER_ENV (every test's options) and
# KSX_SANITIZER_DEVICE_ENV (more options for the tests that use the OpenCL device).

set(KSX_SANITIZER_RUNTIME "")
set(KSX_SANITIZER_ENV "")
set(KSX_SANITIZER_DEVICE_ENV "")
if(KSX_SANITIZE STREQUAL "ON")
  set_property(CACHE KSX_SANITIZE PROPERTY VALUE address)
endif()
if(NOT KSX_SANITIZE OR KSX_SANITIZE STREQUAL "OFF")
  return()
endif()

set(ksx_sanitizer_dir ${CMAKE_SOURCE_DIR}/tests/sanitizers)
if(KSX_SANITIZE STREQUAL "address")
  # float-cast-overflow is not in GCC's undefined set: (int)NAN would pass unseen.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(runtime libasan.so)
  # Leaks fail the test. Only tests that use the device get the suppressions, which
  # name PoCL's and LLVM's leaks; the host tests, this project's LLVM code among them,
  # run without any.
  set(KSX_SANITIZER_ENV
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  set(KSX_SANITIZER_DEVICE_ENV
    LSAN_OPTIONS=suppressions=${ksx_sanitizer_dir}/lsan.supp:print_suppressions=0)
elseif(KSX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(runtime libtsan.so)
  set(KSX_SANITIZER_ENV
    TSAN_OPTIONS=suppressions=${ksx_sanitizer_dir}/tsan.supp:halt_on_error=1)
else()
  message(FATAL_ERROR "KSX_SANITIZE=${KSX_SANITIZE}: expected address or thread")
endif()

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
  OUTPUT_VARIABLE KSX_SANITIZER_RUNTIME
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${KSX_SANITIZER_RUNTIME}" OR NOT EXISTS "${KSX_SANITIZER_RUNTIME}")
  message(FATAL_ERROR "the compiler has no ${runtime} (KSX_SANITIZE=${KSX_SANITIZE})")
endif()
