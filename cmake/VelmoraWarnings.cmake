# The one list of warning flags for project code. GCC 12 reports
# -Wrestrict inside std::string's own code at -O3, a known false positive of
# that compiler: it stays a warning even under VELMORA_WERROR.
set(VELMORA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND VELMORA_WARNINGS -Wno-error=restrict)
  endif()
endif()

# velmora_unity(target): the target compiles as unity units when the project
# builds that way.
function(velmora_unity target)
  if(VELMORA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
  endif()
endfunction()

# velmora_library(name DIR dir [DEPS ...]): one static library from every
# .cpp below dir (a folder may exclude sub-folders with EXCLUDE).
function(velmora_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  velmora_unity(${name})
endfunction()
