# Dot dumps: golden files under golden/, and every dump read back by Graphviz dot.
ksx_add_gtest(graphforge_dumps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dumps_test.cpp
  LIBS graphforge_objs
  HOST)
if(TARGET graphforge_dumps)
  target_compile_definitions(graphforge_dumps PRIVATE
    KSX_DOT="${KSX_DOT}"
    GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
endif()
