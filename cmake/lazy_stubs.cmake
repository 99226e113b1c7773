# vantilo_add_lazy_stubs(TARGET NAME <name> FUNCTIONS <list file>
#                        LIBRARIES <key>=<library file>... [USED_BY <target>...])
#
# Makes TARGET call the functions that the list names through stubs that load
# their libraries on the first call (src/cli/lazy/loader.h), instead of
# linking the libraries. The stubs and tables are generated into
# <binary dir>/lazy/ by tools/make-lazy-stubs.py, which reads each library
# file for its soname and its functions' versions; <name>_sonames.txt there
# lists the sonames, which the package test checks against the package's
# Depends (dpkg-shlibdeps cannot see them). USED_BY names the static
# libraries that hold the calls: a listed function that none of them calls
# any more fails the generation. Linux on x86-64 only.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The binary tools that the compiler's own binutils provide; CMake finds them
# with the compiler.
foreach(tool IN ITEMS CMAKE_READELF CMAKE_NM)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} was not found; the lazily loaded libraries need it")
  endif()
endforeach()

function(vantilo_add_lazy_stubs target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;FUNCTIONS" "LIBRARIES;USED_BY")
  if(NOT arg_NAME OR NOT arg_FUNCTIONS OR NOT arg_LIBRARIES)
    message(FATAL_ERROR "vantilo_add_lazy_stubs: NAME, FUNCTIONS and LIBRARIES are needed")
  endif()
  set(generator ${PROJECT_SOURCE_DIR}/tools/make-lazy-stubs.py)
  set(assembly ${CMAKE_CURRENT_BINARY_DIR}/lazy/${arg_NAME}_stubs.S)
  set(tables ${CMAKE_CURRENT_BINARY_DIR}/lazy/${arg_NAME}_tables.cpp)
  set(sonames ${CMAKE_CURRENT_BINARY_DIR}/lazy/${arg_NAME}_sonames.txt)
  file(RELATIVE_PATH list_name ${PROJECT_SOURCE_DIR} ${arg_FUNCTIONS})

  set(library_arguments "")
  set(library_files "")
  foreach(item IN LISTS arg_LIBRARIES)
    if(NOT item MATCHES "^([a-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "vantilo_add_lazy_stubs: \"${item}\" is not KEY=FILE")
    endif()
    list(APPEND library_arguments --library ${item})
    list(APPEND library_files ${CMAKE_MATCH_2})
  endforeach()
  set(used_by_arguments "")
  foreach(used_by IN LISTS arg_USED_BY)
    list(APPEND used_by_arguments --used-by $<TARGET_FILE:${used_by}>)
  endforeach()

  add_custom_command(
    OUTPUT ${assembly} ${tables} ${sonames}
    COMMAND ${Python3_EXECUTABLE} ${generator}
      --functions ${arg_FUNCTIONS} --list-name ${list_name} ${library_arguments}
      --readelf ${CMAKE_READELF} --nm ${CMAKE_NM} ${used_by_arguments}
      --assembly ${assembly} --tables ${tables} --sonames ${sonames}
    # The library files too: an update of one can change its functions'
    # versions. A target named here is both built first and a file the
    # command depends on.
    DEPENDS ${generator} ${arg_FUNCTIONS} ${library_files} ${arg_USED_BY}
    COMMENT "Making the lazy-loading stubs of ${target} (${list_name})"
    VERBATIM)
  target_sources(${target} PRIVATE ${assembly} ${tables} ${PROJECT_SOURCE_DIR}/src/cli/lazy/loader.cpp)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
