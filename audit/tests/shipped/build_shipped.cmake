# Configures the source tree in its default configuration (no test seams), as a user builds it,
# in a directory of its own, and builds the library there. Installs go under a prefix, not
# where a pg_config on this machine points.
foreach(var IN ITEMS SOURCE_DIR BINARY_DIR C_COMPILER CXX_COMPILER JOBS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_shipped.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DNORV_PG_CONFIG=OFF
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "configuring the default build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target norv_audit --parallel ${JOBS}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building the default library failed")
endif()
