# The tables of bench/run.sh, in Markdown, from the times it records, one
# line a timed command: "MEDIUM VOLUME ROUND LABEL SECONDS KB [BYTES]".
#   awk -v vols="VOLUME..." -f bench/report.awk TIMES
# Each ratio is volclone's time over the other's in the same round; a cell
# gives the median of those ratios over the rounds and, in brackets, their
# quartiles. Times are medians in milliseconds.

{
  k = $1 " " $2 " " $4
  t[k, $3] = $5
  b[k, $3] = $7
  if ($3 + 1 > rounds) rounds = $3 + 1
  if ($4 ~ /^(copy|copyN|verify)$/ && $6 > peak[$1 " " $2]) peak[$1 " " $2] = $6
  medium[$1] = 1
}

function sort(a, n,   i, j, x) {
  for (i = 2; i <= n; i++) {
    x = a[i]
    for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]
    a[j + 1] = x
  }
}
function q(a, n, p,   h, l) {
  h = (n - 1) * p + 1; l = int(h)
  return l >= n ? a[n] : a[l] + (h - l) * (a[l + 1] - a[l])
}
# The seconds of LABEL on MEDIUM VOLUME in round r; "" when it did not run.
# The peer of a copy with read-back is dd followed by the read-back.
function val(mv, label, r) {
  if (label == "peer") {
    if (!((mv " dd", r) in t) || !((mv " ddback", r) in t)) return ""
    return t[mv " dd", r] + t[mv " ddback", r]
  }
  return (mv " " label, r) in t ? t[mv " " label, r] : ""
}
function ms(mv, label,   a, n, r, x) {
  n = 0
  for (r = 0; r < rounds; r++) if ((x = val(mv, label, r)) != "") a[++n] = x
  if (n == 0) return "-"
  sort(a, n)
  return sprintf("%.1f", q(a, n, .5) * 1000)
}
function ratio(mv, num, den,   a, n, r, x, y) {
  n = 0
  for (r = 0; r < rounds; r++)
    if ((x = val(mv, num, r)) != "" && (y = val(mv, den, r)) != "" && y > 0) a[++n] = x / y
  if (n == 0) return "-"
  sort(a, n)
  return sprintf("%.2f (%.2f-%.2f)", q(a, n, .5), q(a, n, .25), q(a, n, .75))
}

END {
  nv = split(vols, v, " ")
  split("files loop", order, " ")
  split("copy copyN verify", cmd, " ")
  split("copy, copy /N, verify", name, ", ")
  # the floor at 1 MB, at volclone's batch, and the peer of each command
  split("limit limitN limitV", floor, " ")
  split("limitb limitNb limitVb", own, " ")
  split("peer dd cmp", peer, " ")
  printf "\n%d rounds; ratios: the median of the rounds' ratios (quartiles)\n", rounds

  peers = ("files " v[1] " dd", 0) in t || ("loop " v[1] " dd", 0) in t
  if (peers) {
    print ""
    print "| volume | files: copy / dd + direct cmp | files: verify / cmp | loop: copy / dd + direct cmp | loop: verify / cmp |"
    print "|---|---:|---:|---:|---:|"
    for (i = 1; i <= nv; i++)
      printf "| %s | %s | %s | %s | %s |\n", v[i], ratio("files " v[i], "copy", "peer"),
             ratio("files " v[i], "verify", "cmp"), ratio("loop " v[i], "copy", "peer"),
             ratio("loop " v[i], "verify", "cmp")
  }

  print ""
  printf "| medium | volume | command | volclone ms | floor 1 MB ms | / floor 1 MB | floor own batch ms | / floor own batch |"
  print peers ? " peer ms | / peer | / mtools | peak KB |" : " peak KB |"
  print "|---|---|---|---:|---:|---:|---:|---:|" (peers ? "---:|---:|---:|---:|" : "---:|")
  for (o = 1; o <= 2; o++) {
    if (!(order[o] in medium)) continue
    for (i = 1; i <= nv; i++) {
      mv = order[o] " " v[i]
      for (c = 1; c <= 3; c++) {
        printf "| %s | %s | %s | %s | %s | %s | %s | %s |", order[o], v[i], name[c], ms(mv, cmd[c]),
               ms(mv, floor[c]), ratio(mv, cmd[c], floor[c]), ms(mv, own[c]), ratio(mv, cmd[c], own[c])
        if (peers)
          printf " %s | %s | %s |", ms(mv, peer[c]), ratio(mv, cmd[c], peer[c]),
                 c == 1 ? ratio(mv, "copy", "mtools") : ""
        printf " %s |\n", c == 1 ? peak[mv] : ""
      }
    }
  }

  if (!(("files " v[1] " copy@file", 0) in t)) exit
  print ""
  print "| medium | volume | command | null ms | file / null | pipe / null | pty / null | pty bytes |"
  print "|---|---|---|---:|---:|---:|---:|---:|"
  for (o = 1; o <= 2; o++) {
    if (!(order[o] in medium)) continue
    for (i = 1; i <= nv; i++) {
      mv = order[o] " " v[i]
      for (c = 1; c <= 3; c++)
        printf "| %s | %s | %s | %s | %s | %s | %s | %d |\n", order[o], v[i], name[c],
               ms(mv, cmd[c]), ratio(mv, cmd[c] "@file", cmd[c]), ratio(mv, cmd[c] "@pipe", cmd[c]),
               ratio(mv, cmd[c] "@pty", cmd[c]), b[mv " " cmd[c] "@pty", 0]
    }
  }
}
