# Runs one Windows test program and checks what came of it.
#
#   PROGRAM     the program; ARGS its arguments, separated by "|"
#   EMULATOR    what runs Windows programs on this machine (Wine), or empty
#   LIBRARY     mvxhlth.dll, handed on in the environment as MVX_LIBRARY
#   RESULT      the exit status expected
#   STDOUT      optional: a file whose text the standard output must be
#   STDERR      optional: a regular expression the standard error must match
#   CALLS_FROM  optional: a file whose "expect-call:" lines are the event log
#               calls expected, or "stderr" for the program's own
#               "expect-call:" lines on standard error; without it the calls
#               are not checked
#
# Wine traces its event log calls on standard error (with WINEDEBUG set to
# fixme+advapi here): the ReportEvent calls traced must be exactly the ones
# expected, in order, and so must the event source calls when any is
# expected. A native run has no trace, and only the rest is checked.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" args "${ARGS}")
set(ENV{MVX_LIBRARY} "${LIBRARY}")
if(EMULATOR)
  set(ENV{WINEDEBUG} "-all,fixme+advapi")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
message("${out}")

set(failures "")
if(NOT "${result}" STREQUAL "${RESULT}")
  list(APPEND failures "exit status ${result}, expected ${RESULT}")
endif()
if(STDOUT)
  file(READ "${STDOUT}" expected)
  if(NOT out STREQUAL expected)
    list(APPEND failures "standard output differs from ${STDOUT}")
  endif()
endif()
if(STDERR AND NOT err MATCHES "${STDERR}")
  list(APPEND failures "standard error does not say \"${STDERR}\"")
endif()

# The calls expected, one "expect-call:" line each.
if(CALLS_FROM STREQUAL "stderr")
  string(REGEX MATCHALL "expect-call: [^\n]*" expectLines "${err}")
elseif(CALLS_FROM)
  file(STRINGS "${CALLS_FROM}" expectLines REGEX "expect-call: ")
endif()
set(expected "")
foreach(line IN LISTS expectLines)
  string(REGEX REPLACE "^.*expect-call: " "" call "${line}")
  list(APPEND expected "${call}")
endforeach()

if(EMULATOR AND CALLS_FROM)
  set(compareSources FALSE)
  foreach(call IN LISTS expected)
    if(NOT call MATCHES "^ReportEvent ")
      set(compareSources TRUE)
    endif()
  endforeach()

  # The calls traced, in the form of the expectations.
  string(REGEX MATCHALL "fixme:advapi:[A-Za-z]+ [^\n]*" traceLines "${err}")
  set(traced "")
  set(hex "[0-9A-Fa-f]+")
  foreach(line IN LISTS traceLines)
    if(line MATCHES "^fixme:advapi:ReportEventA \\(${hex},(0x${hex}),(0x${hex}),(0x${hex}),${hex},(0x${hex}),(0x${hex}),")
      list(APPEND traced
           "ReportEvent type=${CMAKE_MATCH_1} category=${CMAKE_MATCH_2} id=${CMAKE_MATCH_3} strings=${CMAKE_MATCH_4} data=${CMAKE_MATCH_5}")
    elseif(compareSources AND line MATCHES "^fixme:advapi:RegisterEventSourceA \\((.*),\"(.*)\"\\)")
      set(server "${CMAKE_MATCH_1}")
      set(source "${CMAKE_MATCH_2}")
      if(server STREQUAL "(null)")
        set(server "")
      endif()
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" server "${server}")
      list(APPEND traced "RegisterEventSource server=${server} source=${source}")
    elseif(compareSources AND line MATCHES "^fixme:advapi:DeregisterEventSource ")
      list(APPEND traced "DeregisterEventSource")
    endif()
  endforeach()

  if(NOT traced STREQUAL expected)
    list(LENGTH expected expectedCount)
    list(LENGTH traced tracedCount)
    list(JOIN expected "\n  " expectedText)
    list(JOIN traced "\n  " tracedText)
    list(APPEND failures
         "event log calls: ${tracedCount} traced, ${expectedCount} expected\n expected:\n  ${expectedText}\n traced:\n  ${tracedText}")
  else()
    list(LENGTH traced callCount)
    message("${callCount} event log calls traced as expected")
  endif()
endif()

if(failures)
  message("${err}")
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
