# What `cmake --install <build> [--prefix DIR]` puts in place: the shared libraries
# with versioned names, the public headers, a pkg-config file for libKSXTENRA, the
# programs, and the Vulkan layer with a manifest the loader finds under
# share/vulkan/explicit_layer.d. The installed tree is relocatable: programs and
# libraries find each other through RUNPATHs relative to $ORIGIN, the layer manifest
# and the pkg-config file name paths relative to their own folder. Included at the
# end of the top-level CMakeLists.txt, when every target exists; a folder left out by
# KSX_COMPONENTS is simply not installed.
include(GNUInstallDirs)

set(KSX_VERSION 1.0.0)
set(KSX_SOVERSION 1)

# Relative path from one install folder to another, e.g. bin -> lib is ../lib.
function(ksx_relative_dir out from to)
  file(RELATIVE_PATH path /ksx-prefix/${from} /ksx-prefix/${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  if(path STREQUAL "")
    set(path .)
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()
ksx_relative_dir(ksx_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})

# Libraries the programs link. The test-only builds (static, with switches for
# failure injection) are never installed.
foreach(library KSXOCL devsvc vbk ramk_display_offscreen graphforge KSXTENRA)
  if(NOT TARGET ${library})
    continue()
  endif()
  set_target_properties(${library} PROPERTIES
    VERSION ${KSX_VERSION}
    SOVERSION ${KSX_SOVERSION}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${library}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT runtime NAMELINK_COMPONENT development)
endforeach()

set(ksx_public_headers
  dnn/tenra/include/ksxtenra.h
  dnn/graphforge/include/graphforge.h)
foreach(header IN LISTS ksx_public_headers)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${header})
    install(FILES ${CMAKE_SOURCE_DIR}/${header}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  endif()
endforeach()

# ksxtenra.pc: an application of the DNN library also makes OpenCL calls of its own,
# which the driver's libKSXOCL provides.
if(TARGET KSXTENRA)
  ksx_relative_dir(ksx_pc_to_prefix ${CMAKE_INSTALL_LIBDIR}/pkgconfig .)
  set(KSX_PC_PREFIX "\${pcfiledir}/${ksx_pc_to_prefix}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ksxtenra.pc.in ${CMAKE_BINARY_DIR}/ksxtenra.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/ksxtenra.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()

# The programs a user runs.
foreach(program
    tenra_selftest cl_selftest ksxocl_info ksxhtb2txt
    qnt_triangle_test_offscreen qnt_blit_test_offscreen)
  if(NOT TARGET ${program})
    continue()
  endif()
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${ksx_bin_to_lib}")
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endforeach()

# The Vulkan layer is loaded by its manifest, never linked: no development name link.
# The installed manifest is the layer's own template with a library_path relative to
# the manifest's folder, which the loader resolves from there.
if(TARGET VkLayer_tsl_systrace)
  set(ksx_layer_manifest_dir ${CMAKE_INSTALL_DATADIR}/vulkan/explicit_layer.d)
  set_target_properties(VkLayer_tsl_systrace PROPERTIES
    VERSION ${KSX_VERSION}
    SOVERSION ${KSX_SOVERSION})
  install(TARGETS VkLayer_tsl_systrace
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
  ksx_relative_dir(ksx_manifest_to_lib ${ksx_layer_manifest_dir} ${CMAKE_INSTALL_LIBDIR})
  get_directory_property(SYSTRACE_API_VERSION
    DIRECTORY ${CMAKE_SOURCE_DIR}/vulkan/layer_systrace DEFINITION SYSTRACE_API_VERSION)
  set(SYSTRACE_LIBRARY_PATH
    "${ksx_manifest_to_lib}/$<TARGET_SONAME_FILE_NAME:VkLayer_tsl_systrace>")
  configure_file(${CMAKE_SOURCE_DIR}/vulkan/layer_systrace/VkLayer_tsl_systrace.json.in
    ${CMAKE_BINARY_DIR}/install/VkLayer_tsl_systrace.json.gen @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/VkLayer_tsl_systrace.json
    INPUT ${CMAKE_BINARY_DIR}/install/VkLayer_tsl_systrace.json.gen)
  install(FILES ${CMAKE_BINARY_DIR}/install/VkLayer_tsl_systrace.json
    DESTINATION ${ksx_layer_manifest_dir} COMPONENT runtime)
endif()
