# Kernel emission on the host: builtin names, kernel modules and fused bodies
# (fused kernels are also run on the host through MCJIT against a reference).
ksx_add_gtest(graphforge_codegen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codegen_mangling_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codegen_modules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codegen_fused_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codegen_host_runner.cpp
  LIBS graphforge_objs
  HOST)

# The same kernels built by the OpenCL driver from their bitcode and run on the device.
ksx_add_gtest(graphforge_codegen_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codegen_device_test.cpp
  LIBS graphforge_objs)
