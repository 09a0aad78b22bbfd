# Third-party pieces every folder may use. All come from Debian packages
# (scripts/install-deps).

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# LLVM 15, used by the graph compiler and the OpenCL driver stand-in.
find_package(LLVM 15 REQUIRED CONFIG PATHS /usr/lib/llvm-15/lib/cmake/llvm NO_DEFAULT_PATH)
add_library(ksx_llvm INTERFACE)
target_include_directories(ksx_llvm SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
target_compile_definitions(ksx_llvm INTERFACE ${LLVM_DEFINITIONS})
target_link_libraries(ksx_llvm INTERFACE LLVM)

find_program(KSX_CLANG15 clang-15 PATHS /usr/lib/llvm-15/bin REQUIRED)
find_program(KSX_LLVM_LINK llvm-link-15 llvm-link PATHS /usr/lib/llvm-15/bin REQUIRED)
find_program(KSX_LLVM_DIS llvm-dis-15 llvm-dis PATHS /usr/lib/llvm-15/bin)
find_program(KSX_DOT dot)

# OpenCL headers at the API level the system uses (2.0 calls plus the 1.x ones the
# programs still make). Programs link libKSXOCL, never the system loader.
add_library(ksx_opencl_headers INTERFACE)
target_compile_definitions(ksx_opencl_headers INTERFACE
  CL_TARGET_OPENCL_VERSION=300
  CL_USE_DEPRECATED_OPENCL_1_0_APIS
  CL_USE_DEPRECATED_OPENCL_1_1_APIS
  CL_USE_DEPRECATED_OPENCL_1_2_APIS
  CL_USE_DEPRECATED_OPENCL_2_0_APIS)
