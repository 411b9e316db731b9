# pellomar_embed_files(<target> <symbol> <folder>)
# Builds a static library holding every file below <folder> as a Brotli-compressed table
# (hosta::EmbeddedFile entries keyed "/relative/path"), exposed as hosta::EmbeddedTable <symbol>().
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
