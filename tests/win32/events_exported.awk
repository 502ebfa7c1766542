# The Linux host's event export (one JSON object a line, in the order
# reported) as one line per report: the event, then the machines whose logs
# it reached, the local log ("") first. The form is events_traced.awk's.
function number(name) {
  if (!match($0, "\"" name "\":-?[0-9]+")) return ""
  return substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 3)
}
function text(name) {
  if (!match($0, "\"" name "\":\"([^\"\\\\]|\\\\.)*\"")) return ""
  return substr($0, RSTART + length(name) + 4, RLENGTH - length(name) - 5)
}
function flush() {
  if (report != "") print report " to:" machines
  report = ""
}
{
  strings = ""
  if (match($0, /"strings":\[("([^"\\]|\\.)*"(,"([^"\\]|\\.)*")*)?\]/))
    strings = substr($0, RSTART + 11, RLENGTH - 12)
  id = text("id")
  event = sprintf("id=0x%s type=%d category=%d data=%d strings=[%s]", toupper(substr(id, 3)), number("type"),
                  number("category"), length(text("data")) / 2, strings)
  machine = text("machine")
  if (machine == "") {
    flush()
    report = event
    machines = ""
  } else if (event == report) {
    machines = machines "," machine
  } else {
    flush()
    report = event
    machines = "?," machine  # a remote report without its local one
  }
}
END { flush() }
