# Runs the include-direction check over tests/layers, a tree with one wrong include in each
# wrong_*.h, and fails unless the check refuses exactly those files.
#   cmake -DCHECK=cmake/check_include_direction.cmake -DFIXTURE=tests/layers -P cmake/test_include_direction.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DNATIVE_DIR=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with wrong-way includes")
endif()
file(GLOB_RECURSE wrong RELATIVE ${FIXTURE} ${FIXTURE}/*/wrong_*.h)
file(GLOB_RECURSE right RELATIVE ${FIXTURE} ${FIXTURE}/*/right_*.h)
foreach(file IN LISTS wrong)
  if(NOT output MATCHES "  ${file}: #include")
    message(FATAL_ERROR "The check missed ${file}:\n${output}")
  endif()
endforeach()
foreach(file IN LISTS right)
  if(output MATCHES "  ${file}: #include")
    message(FATAL_ERROR "The check refused ${file}, which includes only what its layer may:\n${output}")
  endif()
endforeach()
