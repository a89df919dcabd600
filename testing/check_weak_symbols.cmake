# Fails when a weak definition of our own code is in the program or in one of our device
# libraries, or when the program does not hold the application.
#
# A weak definition inside a static library silently wins over a real one added later (the
# linker never pulls an archive member only to replace a weak symbol), so stand-ins are
# ordinary definitions and none of our code may be weak. The compiler's own weak symbols
# stay: inline functions and template instances, which it places each in a section group
# named after the symbol; a definition made weak by hand sits in the plain section.
#
#   cmake -DNM=<nm> -DOBJDUMP=<objdump> -DPROGRAM=<veskserver> -DARCHIVES=<a.a|b.a|...>
#         [-DREQUIRED=<sym|sym|...>] -P check_weak_symbols.cmake

cmake_minimum_required(VERSION 3.20)

foreach(v NM OBJDUMP PROGRAM ARCHIVES)
  if(NOT ${v})
    message(FATAL_ERROR "check_weak_symbols: ${v} not given")
  endif()
endforeach()
string(REPLACE "|" ";" ARCHIVES "${ARCHIVES}")
string(REPLACE "|" ";" REQUIRED "${REQUIRED}")

set(bad "")

# 1. The program: a weak definition with a C name that is not the toolchain's (those begin
#    with an underscore or hold a dot; the C start-up files bring data_start). clang links
#    the sanitizer runtime into the program itself, where each C library function it
#    intercepts is a weak alias of its __interceptor_<name>: those are the runtime's too.
execute_process(COMMAND ${NM} -P ${PROGRAM} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_weak_symbols: ${NM} ${PROGRAM} failed")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(defined "")
set(weak "")
set(intercepted "")
foreach(line IN LISTS nm_lines)
  if(NOT line MATCHES "^([^ ]+) ([A-Za-z]) ")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  if(type MATCHES "^[TDRB]$")
    list(APPEND defined "${name}")
  endif()
  if(type MATCHES "^[TW]$" AND name MATCHES "^__interceptor_(.+)$")
    list(APPEND intercepted "${CMAKE_MATCH_1}")
  endif()
  if(type MATCHES "^[WV]$" AND NOT name MATCHES "^_" AND NOT name MATCHES "\\." AND NOT name STREQUAL "data_start")
    list(APPEND weak "${name} (${type})")
  endif()
endforeach()
foreach(entry IN LISTS weak)
  string(REGEX REPLACE " \\([WV]\\)$" "" name "${entry}")
  if(NOT name IN_LIST intercepted)
    list(APPEND bad "${PROGRAM}: ${entry}")
  endif()
endforeach()

# 2. Our libraries: a weak definition outside a section group of its own, C or C++.
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${OBJDUMP} -t ${archive} OUTPUT_VARIABLE od_out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_weak_symbols: ${OBJDUMP} -t ${archive} failed")
  endif()
  string(REPLACE "\n" ";" od_lines "${od_out}")
  set(member "")
  foreach(line IN LISTS od_lines)
    if(line MATCHES "^(.+):[ \t]+file format")
      set(member "${CMAKE_MATCH_1}")
      continue()
    endif()
    # "<value> <flags> <section>\t<size> <name>": flags are seven columns, "w" second.
    if(line MATCHES "^[0-9a-f]+ .w.....[ \t]+([^ \t]+)[ \t]+[0-9a-f]+[ \t]+(.+)$")
      set(section "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(section MATCHES "^\\.(text|data|bss|rodata|tdata|tbss|data\\.rel|data\\.rel\\.local|data\\.rel\\.ro|data\\.rel\\.ro\\.local)$")
        list(APPEND bad "${archive}(${member}): ${name} in ${section}")
      endif()
    endif()
  endforeach()
endforeach()

# 3. The program holds what it must, as ordinary definitions.
foreach(sym IN LISTS REQUIRED)
  if(NOT sym IN_LIST defined)
    list(APPEND bad "${PROGRAM}: ${sym} missing or not an ordinary definition")
  endif()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "Weak definitions of our own code, or missing symbols:\n  ${text}")
endif()
message(STATUS "No weak definitions of our own; required symbols present")
