# Runs one command and passes only when its exit code and its output are both what the test expects.
# (PASS_REGULAR_EXPRESSION alone makes CTest ignore the exit code, and WILL_FAIL passes on a crash.)
#
#   cmake -DEXIT=<code> [-DSTDOUT=<regex>] [-DSTDERR=<regex>] [-DNOT=<regex>] [-DTIMEOUT=<seconds>]
#         -P run_and_check.cmake -- <command> [arguments ...]
#
# STDOUT and STDERR must match their own stream, NOT must match neither. A crash or a run past
# TIMEOUT (default 100 s) is reported as such and never matches EXIT.
if(NOT DEFINED EXIT)
  message(FATAL_ERROR "run_and_check: EXIT is required")
endif()
if(NOT DEFINED TIMEOUT)
  set(TIMEOUT 100)
endif()

set(command)
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(seen_separator)
    # A ";" would split the argument in two on its way to execute_process.
    if(CMAKE_ARGV${i} MATCHES ";")
      message(FATAL_ERROR "run_and_check: an argument holding \";\" cannot be passed on")
    endif()
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "run_and_check: no command after --")
endif()

execute_process(COMMAND ${command}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${TIMEOUT})
# Shown in the test's log whatever the outcome.
message("--- stdout\n${out}--- stderr\n${err}--- exit: ${result}")

set(failures)
if(NOT result STREQUAL EXIT)
  list(APPEND failures "exit is \"${result}\", expected ${EXIT}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
  list(APPEND failures "stdout does not match \"${STDOUT}\"")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  list(APPEND failures "stderr does not match \"${STDERR}\"")
endif()
if(DEFINED NOT AND (out MATCHES "${NOT}" OR err MATCHES "${NOT}"))
  list(APPEND failures "output matches \"${NOT}\"")
endif()
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "run_and_check:\n  ${failures}")
endif()
