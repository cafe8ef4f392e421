# Prints the URI of the first apt source that serves one of the suites in SUITES (-v
# suites=" bookworm trixie ... "), of the files given in apt's order: one-line *.list files
# ("deb [OPTIONS] URI SUITE COMPONENT..."), deb822 *.sources (paragraphs of Types:, URIs:,
# Suites: and Enabled: fields).
function wanted(list,    n, i, s) {
  n = split(list, s, /[ \t]+/)
  for (i = 1; i <= n; i++)
    if (s[i] != "" && index(suites, " " s[i] " ")) return 1
  return 0
}
function first(list,    s) {
  split(list, s, /[ \t]+/)
  return s[1] != "" ? s[1] : s[2]
}
function paragraph() {
  if (!found && (" " f["types"] " ") ~ /[ \t]deb[ \t]/ && f["enabled"] !~ /no/ && wanted(f["suites"])) {
    print first(f["uris"])
    found = 1
  }
  delete f
  key = ""
}
FNR == 1 { paragraph(); deb822 = FILENAME ~ /\.sources$/ }
found { next }
deb822 && /^#/ { next }
deb822 && /^[ \t]*$/ { paragraph(); next }
deb822 && /^[ \t]/ { if (key != "") f[key] = f[key] " " $0; next }
deb822 {
  key = tolower(substr($0, 1, index($0, ":") - 1))
  f[key] = substr($0, index($0, ":") + 1)
  next
}
{ sub(/#.*/, "") }
$1 == "deb" {
  i = 2
  if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
  if (wanted($(i + 1))) { print $i; found = 1 }
}
END { paragraph() }
