# vesk_embed_images(<target> <header> [DIR <dir>]): every PNG file of a library's res/
# folder (or DIR) becomes a byte array in a generated header that only that target
# sees, named after the file: res/toolbar_801.png gives
#   inline constexpr unsigned char toolbar_801_png[] = {...};
# The library lists the arrays in its own resource table (AfxImageRes).
function(vesk_embed_images target header)
  cmake_parse_arguments(E "" "DIR" "" ${ARGN})
  if(NOT E_DIR)
    set(E_DIR ${CMAKE_CURRENT_SOURCE_DIR}/res)
  endif()
  file(GLOB _pngs CONFIGURE_DEPENDS ${E_DIR}/*.png)
  list(SORT _pngs)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_images)
  set(_text "// Made by vesk_embed_images from the PNG files of ${E_DIR}.\n#pragma once\n")
  foreach(png ${_pngs})
    get_filename_component(_name ${png} NAME)
    string(MAKE_C_IDENTIFIER ${_name} _id)
    file(READ ${png} _hex HEX)
    if(_hex STREQUAL "")
      message(FATAL_ERROR "vesk_embed_images: ${png} is empty")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(APPEND _text "\ninline constexpr unsigned char ${_id}[] = {${_bytes}};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
  endforeach()
  # Written only when it changes, so that an unchanged image rebuilds nothing.
  file(CONFIGURE OUTPUT ${_dir}/${header} CONTENT "${_text}" @ONLY)
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()
