# Writes the completion script for one shell, as the built cresk prints it.
#   cmake -DCRESK=<binary> -DSHELL_NAME=bash|zsh|fish -DOUTPUT=<file>
#         [-DEMULATOR=<program;args>] -P GenerateCompletion.cmake

execute_process(
  COMMAND ${EMULATOR} "${CRESK}" completion "${SHELL_NAME}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "'${CRESK} completion ${SHELL_NAME}' failed: ${status}")
endif()
# Renamed into place only when complete, so a failed run leaves no stale file.
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
