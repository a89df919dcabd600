# Fails when a library of testing/ exports a name the transducer library exports.
#
# The hosts look operations up by name in one global scope: a test library that defines
# one of the transducer library's names shadows the real operation (or is shadowed by it)
# depending on the loading order, so a test could pass against the fixture and not the
# type. Test libraries reach the real operations by loading the transducer library.
#
#   cmake -DNM=<nm> -DREFERENCE=<libqemmschn.so> -DLIBRARIES=<a.so|b.so|...> -P check_exported_names.cmake

cmake_minimum_required(VERSION 3.20)

foreach(v NM REFERENCE LIBRARIES)
  if(NOT ${v})
    message(FATAL_ERROR "check_exported_names: ${v} not given")
  endif()
endforeach()
string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")

# The names a shared object defines in its dynamic symbol table, without the linker's own
# and without the entry point every item library has (the host calls each one's through
# its own handle).
function(exported_names lib out)
  execute_process(COMMAND ${NM} -D --defined-only ${lib} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exported_names: ${NM} -D ${lib} failed")
  endif()
  string(REPLACE "\n" ";" lines "${nm_out}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start|DllMain)$")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

exported_names(${REFERENCE} reference)
if(reference STREQUAL "")
  message(FATAL_ERROR "check_exported_names: ${REFERENCE} exports nothing")
endif()

set(bad "")
foreach(lib IN LISTS LIBRARIES)
  exported_names(${lib} names)
  foreach(name IN LISTS names)
    if(name IN_LIST reference)
      list(APPEND bad "${lib}: ${name}")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "Test libraries export names of the transducer library:\n  ${text}")
endif()
message(STATUS "check_exported_names: no test library exports a transducer library name")
