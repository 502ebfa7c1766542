# Wine's trace of the event log calls (WINEDEBUG with fixme+advapi and
# +eventlog) as one line per report: the event, then the machines whose logs
# it reached, the local log ("") first. The form is events_exported.awk's.
#
# Every line of the trace starts with its thread's id, and a thread's calls
# come in order: the source registered on a machine ((null) for the local
# log), the report, its insertion strings (traced one a line by
# ReportEventW, at the level of the event's type), the source released.
function value(hex,   i, v) {
  v = 0
  hex = tolower(hex)
  for (i = 1; i <= length(hex); ++i) v = v * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
  return v
}
# The report thread `t` has made is complete: into that thread's line.
function close_report(t) {
  if (!(t in event)) return
  line = event[t] " strings=[" strings[t] "]"
  if (machine[t] == "") {
    close_line(t)
    report[t] = line
    machines[t] = ""
  } else if (report[t] == line) {
    machines[t] = machines[t] "," machine[t]
  } else {
    close_line(t)
    report[t] = line
    machines[t] = "?," machine[t]  # a remote report without its local one
  }
  delete event[t]
}
function close_line(t) {
  if (t in report) print report[t] " to:" machines[t]
  delete report[t]
}
{
  t = $0
  sub(/:.*/, "", t)
  rest = substr($0, length(t) + 2)
}
rest ~ /^fixme:advapi:RegisterEventSourceA \(/ {
  close_report(t)
  server = rest
  sub(/^fixme:advapi:RegisterEventSourceA \(/, "", server)
  sub(/,"[^"]*"\): stub$/, "", server)
  if (server == "(null)") server = "\"\""
  machine[t] = substr(server, 2, length(server) - 2)
  next
}
rest ~ /^fixme:advapi:ReportEventA \(/ {
  close_report(t)
  split(substr(rest, 27), a, ",")
  event[t] = sprintf("id=0x%08X type=%d category=%d data=%d", value(substr(a[4], 3)),
                     value(substr(a[2], 3)), value(substr(a[3], 3)), value(substr(a[7], 3)))
  strings[t] = ""
  next
}
rest ~ /^(trace|warn|err|fixme):eventlog:ReportEventW L"/ {
  if (!(t in event)) next
  s = rest
  sub(/^[a-z]+:eventlog:ReportEventW L/, "", s)
  strings[t] = strings[t] (strings[t] == "" ? "" : ",") s
  next
}
rest ~ /^fixme:advapi:DeregisterEventSource / { close_report(t) }
END {
  for (t in event) close_report(t)
  for (t in report) close_line(t)
}
