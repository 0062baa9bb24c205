# embed_files(OUTPUT NAME FILE...): writes OUTPUT, a C++ source that holds
# each FILE's bytes as `const char NAME_<file name with . as _>[]` with its
# size beside it, so that a program carries them without reading them at
# run time. Run at configure time; the files are configure dependencies.
function(embed_files output)
  set(_text "// Generated from the files below by cmake/EmbedFiles.cmake; not to be edited.\n#include <cstddef>\n\n")
  foreach(_file IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
    get_filename_component(_name ${_file} NAME)
    string(MAKE_C_IDENTIFIER "page_${_name}" _symbol)
    file(READ ${_file} _hex HEX)
    string(LENGTH "${_hex}" _digits)
    math(EXPR _size "${_digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
    string(APPEND _text "extern const char ${_symbol}[] = {${_bytes}'\\0'};\n")
    string(APPEND _text "extern const std::size_t ${_symbol}_size = ${_size};\n")
  endforeach()
  file(WRITE ${output}.new "${_text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
endfunction()
