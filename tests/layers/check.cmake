# Builds one probe target and checks the outcome: EXPECT "seen" wants it to
# compile, "hidden" wants the compiler to miss HEADER (and nothing else).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGET}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(EXPECT STREQUAL "seen")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be usable here:\n${out}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} compiled, but this layer may not include it")
  endif()
  string(REPLACE "." "\\." pattern "${HEADER}")
  if(NOT out MATCHES "${pattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "the probe failed for another reason than the missing header:\n${out}")
  endif()
endif()
