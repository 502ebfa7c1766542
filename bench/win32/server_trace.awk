# Sums up the Wine server's trace (WINEDEBUG=+server) of a run of
# mvx_wine_bench --marks: for each stretch between its marks (the counted
# start, the start's floor, a pass, the pass's floor), the server requests
# made by the program's own threads (the agent's and the caller's) and by
# every other process (the driver host and the machine process), by kind.
#
#   awk -v threads="0158 015c ..." -f server_trace.awk TRACE
BEGIN {
  n = split(threads, list, " ")
  for (i = 1; i <= n; i++) ours[list[i]] = 1
}
index($0, "MvxBenchMark") {
  mark = $0
  sub(/.*MvxBenchMark[\\]+/, "", mark)
  sub(/".*/, "", mark)
  if (mark ~ /-begin$/) {
    stretch = mark
    sub(/-begin$/, "", stretch)
    order[++stretches] = stretch
  } else {
    stretch = ""
  }
  next
}
stretch != "" && /^[0-9a-f]+: [a-z_]+\(/ && !/^[0-9a-f]+: [a-z_]+\(\) = / {
  thread = substr($0, 1, index($0, ":") - 1)
  request = $2
  sub(/\(.*/, "", request)
  side = (thread in ours) ? "this process" : "other processes"
  total[stretch]++
  count[stretch, side]++
  kind[stretch, side, request]++
}
END {
  for (s = 1; s <= stretches; s++) {
    name = order[s]
    printf "%s: %d server requests\n", name, total[name]
    for (k = 1; k <= 2; k++) {
      side = k == 1 ? "this process" : "other processes"
      if (!count[name, side]) continue
      printf "  %s %d:", side, count[name, side]
      # Most frequent first.
      sorter = "sort -k2,2nr -k1,1 | awk '{ printf \" %s %s\", $1, $2 }'"
      for (key in kind) {
        split(key, part, SUBSEP)
        if (part[1] == name && part[2] == side) print part[3], kind[key] | sorter
      }
      close(sorter)
      printf "\n"
    }
  }
}
