# mvx_destinations_machine(OUTPUT INPUT DESTINATIONS REACHABLE) writes the
# machine file INPUT with its "Destination" setting (a value its registry text
# already has) naming the machines of the list DESTINATIONS in order, and
# with exactly the event-log machines of the list REACHABLE reachable.
function(mvx_destinations_machine output input destinations reachable)
  file(READ "${input}" machine)
  string(JSON registry GET "${machine}" registry)
  # The value as the registry text writes a multi-string: UTF-16LE, each name
  # ended with a NUL, and one more NUL after the last.
  set(hex "")
  foreach(name IN LISTS destinations)
    if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
      message(FATAL_ERROR "not a machine name: ${name}")
    endif()
    string(HEX "${name}" bytes)
    string(REGEX REPLACE "(..)" "\\1,00," bytes "${bytes}")
    string(APPEND hex "${bytes}00,00,")
  endforeach()
  string(APPEND hex "00,00")
  string(REGEX MATCHALL "\"Destination\"=hex\\(7\\):[0-9a-f,]*" found "${registry}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${input}: its registry text sets \"Destination\" ${count} times, not once")
  endif()
  string(REGEX REPLACE "\"Destination\"=hex\\(7\\):[0-9a-f,]*" "\"Destination\"=hex(7):${hex}" registry "${registry}")
  # Back into the file as a JSON string.
  string(REPLACE "\\" "\\\\" registry "${registry}")
  string(REPLACE "\"" "\\\"" registry "${registry}")
  string(REPLACE "\r" "\\r" registry "${registry}")
  string(REPLACE "\n" "\\n" registry "${registry}")
  string(JSON machine SET "${machine}" registry "\"${registry}\"")
  set(names "")
  foreach(name IN LISTS reachable)
    list(APPEND names "\"${name}\"")
  endforeach()
  list(JOIN names "," names)
  string(JSON machine SET "${machine}" event_logs "{\"reachable\": [${names}]}")
  string(JSON machine SET "${machine}" comment
         "\"The default machine with a Destination list of its own: ${destinations} (reachable: ${reachable}).\"")
  file(WRITE "${output}" "${machine}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
endfunction()
