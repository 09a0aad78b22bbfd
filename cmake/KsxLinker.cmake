# Links with gold where the toolchain has it: the tests each link the graph compiler's
# objects with their debug information, and the default linker took more than twice as
# long over them (a quarter of a cold sanitizer build's time on two processors).
# KSX_GOLD=OFF keeps the toolchain's default.
option(KSX_GOLD "Link with gold when it is installed" ON)
if(KSX_GOLD)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -fuse-ld=gold -Wl,--version
    OUTPUT_VARIABLE ksx_gold_version ERROR_QUIET RESULT_VARIABLE ksx_gold_status)
  if(ksx_gold_status EQUAL 0 AND ksx_gold_version MATCHES "GNU gold")
    # Run paths as the default linker writes them here (DT_RUNPATH).
    add_link_options(-fuse-ld=gold -Wl,--enable-new-dtags)
  endif()
endif()
