# `make bench` runs, one after another, every benchmark target that a folder under
# bench/ defines (its custom targets, which build their programs and run them). The
# list goes to <build>/bench/targets.txt, so that a new folder's benchmarks are run
# without being named anywhere else.
function(ksx_collect_bench_targets dir out)
  set(found "")
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ksx_collect_bench_targets(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  if(relative MATCHES "^bench/")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        list(APPEND found ${target})
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(ksx_write_bench_targets)
  ksx_collect_bench_targets(${CMAKE_SOURCE_DIR} targets)
  list(JOIN targets "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/bench/targets.txt "${text}\n")
endfunction()
