# pellomar_embed_files(<target> <symbol> <folder>)
# Builds a static library holding every file below <folder> as a Brotli-compressed table
# (hosta::EmbeddedFile entries keyed "/relative/path"), exposed as `hosta::EmbeddedTable pellomar::<symbol>()`.
function(pellomar_embed_files target symbol folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  list(SORT files)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND embed_files "${out}" "${symbol}" "${folder}" ${files}
    DEPENDS embed_files ${files}
    COMMENT "Compressing ${folder} into ${symbol}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC hosta_core)
endfunction()

# pellomar_embed_bytes(<output.cpp> <NAME> <file> [<NAME> <file>]...)
# Writes each file's bytes as `extern const std::span<const unsigned char> NAME`.
function(pellomar_embed_bytes out)
  set(text "// Generated at build time from binary files.\n#include <span>\n\nnamespace pellomar {\n\n")
  set(inputs "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name file)
    list(APPEND inputs ${file})
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND text "static const unsigned char ${name}_DATA[] = {${bytes}};\n")
    string(APPEND text "extern const std::span<const unsigned char> ${name};\n")
    string(APPEND text "const std::span<const unsigned char> ${name}(${name}_DATA);\n\n")
  endwhile()
  string(APPEND text "}  // namespace pellomar\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  file(GENERATE OUTPUT ${out} CONTENT "${text}")
endfunction()
