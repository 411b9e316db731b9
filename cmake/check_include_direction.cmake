# Fails when a file under native/ includes one of our headers the wrong way up the layers, or by a
# bare name that no longer says its layer. Run at configure time and as the ctest test
# layers.include_direction:  cmake -DNATIVE_DIR=<repo>/native -P cmake/check_include_direction.cmake
#
# A path's layer is the longest of these folders it lies in; the backend folders are layers of
# their own, so the portable cores cannot reach toolkit or system code unnoticed.
set(layers
    platform/posix platform/win32 hosta/gtk hosta/win32 src/render
    base platform hosta src program tests tools)
# What each layer may include.
set(allowed_base           base)
set(allowed_platform       base platform)
set(allowed_platform_posix base platform platform/posix)
set(allowed_platform_win32 base platform platform/win32)
set(allowed_hosta          base platform hosta)
set(allowed_hosta_gtk      base platform hosta hosta/gtk)
set(allowed_hosta_win32    base platform hosta hosta/win32)
set(allowed_src_render     base src/render)
set(allowed_src            base platform hosta src src/render)
set(allowed_program        ${layers})
set(allowed_tests          ${layers})
set(allowed_tools          ${layers})

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST) in script mode
if(NOT NATIVE_DIR)
  message(FATAL_ERROR "NATIVE_DIR is not set")
endif()

# Sets OUT to the layer of PATH (relative to native/), or "" when it lies in none.
function(layer_of path out)
  foreach(layer IN LISTS layers)
    if(path MATCHES "^${layer}/")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${NATIVE_DIR}
     ${NATIVE_DIR}/*.h ${NATIVE_DIR}/*.cpp ${NATIVE_DIR}/*.in)
set(faults "")
foreach(file IN LISTS files)
  layer_of(${file} folder)
  if(folder STREQUAL "")
    continue()
  endif()
  string(REPLACE "/" "_" key ${folder})
  file(STRINGS ${NATIVE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    layer_of(${header} target)
    if(target STREQUAL "" OR NOT target IN_LIST allowed_${key})
      string(APPEND faults "  ${file}: #include \"${header}\" (${folder} may include: ${allowed_${key}})\n")
    endif()
  endforeach()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "Includes against the layer direction, or not naming their layer:\n${faults}")
endif()
