#!/bin/bash
# Upgrade metadata benchmark. Needs root (a private mount namespace) and a built tree.
#
#   bench/upgrade.sh [--quick] [BUILD_DIR]     (default: build)
#
# 1. `kavri listupgrade` against a local HTTPS source of 50 product inf files (about 21 MB),
#    compared with curl fetching the same 51 files over one connection: budget 1.05 times curl.
# 2. The product inf reader alone (bench_upgrade_parse) against `xmllint --stream --noout` on
#    one 20 MB product inf file: budget 3 times as fast as xmllint.
# 3. Peak memory of `kavri listupgrade` beside curl's on the same files: budget 1.5 times curl's.
# Every ratio is the median of per-round ratios of runs in alternation (bench/interleave.py).
# Prints the figures and "budget met" or "budget MISSED" for each; exits 1 if one is missed,
# 2 if the benchmark cannot run. --quick: a small source and a few rounds, to show that the
# benchmark runs and prints its figures; the budgets are not judged (a small source says
# nothing of them) and it exits 0 once every figure is printed.
set -euo pipefail

quick=0
if [[ ${1:-} == --quick ]]; then
  quick=1
  shift
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
kavri=$build/kavri
parse=$build/bench/bench_upgrade_parse
for f in "$kavri" "$parse"; do
  [[ -x $f ]] || { echo "missing $f: build the tree first" >&2; exit 2; }
done
[[ $(id -u) == 0 ]] || { echo "needs root for a private mount namespace" >&2; exit 2; }
for tool in curl xmllint /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
if ((quick)); then
  products=5 total_mb=2 big_mb=2 rounds=3 memory_runs=1
else
  products=50 total_mb=21 big_mb=20 rounds=${UPGRADE_ROUNDS:-40} memory_runs=3
fi

work=$(mktemp -d /tmp/kavri-bench-upgrade-XXXXXX)
cleanup() {
  # Closing the server's standard input ends it.
  exec 3>&-
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$src/bench/upgrade_source.py" "$work/www" --products "$products" \
  --total-mb "$total_mb" --big-mb "$big_mb"
# The server runs until its standard input reaches end-of-file: this script holds the only
# write end, so the server ends with it, however it ends.
mkfifo "$work/server-stdin"
/usr/bin/python3 "$src/tests/support/update_server.py" --root "$work/www" --certs "$work/certs" \
  <"$work/server-stdin" >"$work/ready" &
exec 3>"$work/server-stdin"
for _ in $(seq 600); do [[ -s $work/ready ]] && break; sleep 0.1; done
port=$(sed -n 's/.*"port": \([0-9]*\).*/\1/p' "$work/ready")
[[ -n $port ]] || { echo "update server did not start" >&2; exit 2; }
url=https://127.0.0.1:$port

# curl fetches what kavri fetches, in the same order, over one reused connection.
curl_args=(-sS --fail --cacert "$work/certs/ca.pem" "$url/products.inf3" -o /dev/null)
for ((n = 0; n < products; n++)); do
  curl_args+=("$(printf '%s/p%02d/product.inf3' "$url" "$n")" -o /dev/null)
done
curl_cmd="$(command -v curl) ${curl_args[*]}"

# kavri sees an installed product and trusts only the test CA, inside its own namespace.
cat >"$work/ns.sh" <<EOF
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs /usr/local
mkdir -p /usr/local/kvr/tmp
echo "18.0.50 Debian 12 240123.10" >/usr/local/kvr/version
echo "bench" >/usr/local/kvr/.revision
mount --bind "$work/certs/ca.pem" /etc/ssl/certs/ca-certificates.crt
"$kavri" listupgrade --source "$url" >"$work/list.out" 2>"$work/list.err" || {
  echo "listupgrade failed:" >&2; cat "$work/list.err" >&2; exit 2; }
for i in \$(seq $memory_runs); do
  /usr/bin/time -v "$kavri" listupgrade --source "$url" 2>"$work/time-kavri.\$i" >/dev/null
  /usr/bin/time -v $curl_cmd 2>"$work/time-curl.\$i"
done
python3 "$src/bench/interleave.py" "$work/fetch.json" $rounds "curl=$curl_cmd" \
  "kavri=$kavri listupgrade --source $url" >/dev/null
EOF
unshare --mount bash "$work/ns.sh" || exit 2

big=$work/www/big/product.inf3
python3 "$src/bench/interleave.py" "$work/parse.json" "$rounds" \
  "xmllint=xmllint --stream --noout $big" "kavri-parser=$parse $big" >/dev/null || exit 2

python3 - "$work" "$parse" "$big" "$products" "$memory_runs" "$quick" <<'EOF' || exit $?
import json, re, statistics, subprocess, sys, os
work, parse, big = sys.argv[1:4]
products, memory_runs, quick = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1"
def timing(name):
    return {r["command"]: r for r in json.load(open(os.path.join(work, name)))["results"]}
def rss(who):
    peaks = []
    for i in range(1, memory_runs + 1):
        text = open(os.path.join(work, "time-%s.%d" % (who, i))).read()
        peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)))
    return statistics.median(peaks) / 1024
files = [os.path.join(work, "www", "p%02d" % n, "product.inf3") for n in range(products)]
fetch, pars = timing("fetch.json"), timing("parse.json")
total = sum(os.path.getsize(f) for f in files)
total += os.path.getsize(os.path.join(work, "www", "products.inf3"))
entries = subprocess.run([parse, big], capture_output=True, text=True, check=True).stdout.split()[0]
failed = False
def verdict(ok):
    global failed
    if quick:
        return "budget not judged (quick run)"
    failed |= not ok
    return "budget met" if ok else "budget MISSED"
loaded = sum(int(subprocess.run([parse, f], capture_output=True, text=True,
                                check=True).stdout.split()[0]) for f in files)
print("metadata: %d files, %.1f MB, %d entries loaded" % (len(files) + 1, total / 1e6, loaded))
r = fetch["kavri"]["ratio"]
print("listupgrade: %.1f ms, curl: %.1f ms (medians), ratio %.2f (budget <= 1.05): %s"
      % (fetch["kavri"]["median"] * 1e3, fetch["curl"]["median"] * 1e3, r, verdict(r <= 1.05)))
print("listupgrade output: " + open(os.path.join(work, "list.out")).read().strip()[:100])
err = open(os.path.join(work, "list.err")).read().strip()
if err:
    print("listupgrade stderr: " + err[:300])
mk, mc = rss("kavri"), rss("curl")
print("peak memory: kavri %.1f MB, curl %.1f MB, ratio %.2f (budget <= 1.50): %s"
      % (mk, mc, mk / mc, verdict(mk <= 1.5 * mc)))
s = 1 / pars["kavri-parser"]["ratio"]
size = os.path.getsize(big)
tp, tx = pars["kavri-parser"]["median"], pars["xmllint"]["median"]
print("parser on %.1f MB (medians): %.1f ms (%.0f MB/s, %s entries), xmllint --stream: %.1f ms"
      " (%.0f MB/s); speed-up %.2f (budget >= 3.00): %s"
      % (size / 1e6, tp * 1e3, size / 1e6 / tp, entries, tx * 1e3, size / 1e6 / tx, s,
         verdict(s >= 3.0)))
sys.exit(1 if failed else 0)
EOF
