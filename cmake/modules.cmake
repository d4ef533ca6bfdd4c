# mc_module(name [DEPS targets...])
# A module is every .cpp below its folder, one static library, includes rooted at the repo.
function(mc_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${MC_WARNINGS})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

set(MC_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
