# Compiler cache. With ccache installed (scripts/install-deps installs it) every compile
# goes through it, set up so that a clone at another path hits the entries its builds
# left: ccache rewrites paths below the source tree relative to the compile's folder,
# and the prefix maps take the tree's absolute path out of debug information and
# __FILE__, so nothing that depends on where the clone lives ends up in an object.
# KSX_CCACHE=OFF compiles without it.
option(KSX_CCACHE "Compile through ccache when it is installed" ON)

# Objects name their sources relative to the tree (messages print "dnn/..." rather
# than the build machine's path), with or without the cache.
add_compile_options(
  -fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(NOT KSX_CCACHE)
  return()
endif()
find_program(KSX_CCACHE_PROGRAM ccache)
if(NOT KSX_CCACHE_PROGRAM)
  return()
endif()
set(ksx_launcher
  env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=25G
  CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  ${KSX_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${ksx_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${ksx_launcher})
