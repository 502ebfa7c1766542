# Writes a copy of a machine file whose remote event logs are exactly the
# machines named, so that the simulation reaches the machines a run on Wine
# reached (Wine's event log reaches any machine by name).
#
#   cmake -DINPUT=FILE -DOUTPUT=FILE "-DMACHINES=NAME;NAME..." -P reachable.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" machine)
set(names "")
foreach(name IN LISTS MACHINES)
  # Names as a computer name is written: nothing to escape in JSON.
  if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "not a machine name: ${name}")
  endif()
  list(APPEND names "\"${name}\"")
endforeach()
list(JOIN names "," names)
string(JSON machine SET "${machine}" event_logs "{\"reachable\": [${names}]}")
file(WRITE "${OUTPUT}" "${machine}")
