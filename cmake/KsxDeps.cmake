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

# Programs and files only tests run. A developer's build goes on without one (the
# tests that need it are disabled, see ksx_add_gtest's NEEDS); under KSX_REQUIRE_ALL,
# which `make check` sets, a missing one fails configuration: scripts/install-deps
# installs them all.
if(KSX_REQUIRE_ALL)
  set(ksx_test_tool REQUIRED)
else()
  set(ksx_test_tool "")
endif()
find_program(KSX_LLVM_DIS llvm-dis-15 llvm-dis PATHS /usr/lib/llvm-15/bin ${ksx_test_tool})
find_program(KSX_DOT dot ${ksx_test_tool})
find_program(KSX_VULKANINFO vulkaninfo ${ksx_test_tool})
find_program(KSX_PKG_CONFIG pkg-config ${ksx_test_tool})
find_program(KSX_UNSHARE unshare ${ksx_test_tool})
# Real Vulkan clients the trace-marker layer is tried under, and their display.
find_program(KSX_VKCUBE vkcube ${ksx_test_tool})
find_program(KSX_VKCUBEPP vkcubepp ${ksx_test_tool})
find_program(KSX_XVFB Xvfb ${ksx_test_tool})
# Mesa's software Vulkan driver: the Vulkan tests run on it, selected by its manifest.
find_file(KSX_SOFTWARE_VULKAN_ICD
  NAMES lvp_icd.${CMAKE_SYSTEM_PROCESSOR}.json lvp_icd.json
  PATHS /usr/share/vulkan/icd.d NO_DEFAULT_PATH ${ksx_test_tool})

# OpenCL headers at the API level the system uses (2.0 calls plus the 1.x ones the
# programs still make). Programs link libKSXOCL, never the system loader.
add_library(ksx_opencl_headers INTERFACE)
target_compile_definitions(ksx_opencl_headers INTERFACE
  CL_TARGET_OPENCL_VERSION=300
  CL_USE_DEPRECATED_OPENCL_1_0_APIS
  CL_USE_DEPRECATED_OPENCL_1_1_APIS
  CL_USE_DEPRECATED_OPENCL_1_2_APIS
  CL_USE_DEPRECATED_OPENCL_2_0_APIS)
