#!/bin/bash
# Upgrade metadata benchmark. Needs root (a private mount namespace) and a built tree.
#
#   bench/upgrade.sh [BUILD_DIR]     (default: build)
#
# 1. `kavri listupgrade` against a local HTTPS source of 50 product inf files (about 21 MB),
#    compared in the same run with curl fetching the same 51 files over one connection, the
#    two timed in alternation (bench/interleave.py): budget 1.3 times curl.
# 2. The product inf reader alone (bench_upgrade_parse) against `xmllint --stream --noout` on
#    one 20 MB product inf file: budget 1.5 times as fast as xmllint.
# 3. Peak memory of `kavri listupgrade`: budget 64 MB.
# Prints the figures and "budget met" or "budget MISSED" for each; exits 1 if one is missed.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
kavri=$build/kavri
parse=$build/bench/bench_upgrade_parse
for f in "$kavri" "$parse"; do
  [[ -x $f ]] || { echo "missing $f: build the tree first" >&2; exit 2; }
done
[[ $(id -u) == 0 ]] || { echo "needs root for a private mount namespace" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 2; }

work=$(mktemp -d /tmp/kavri-bench-upgrade-XXXXXX)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$src/bench/upgrade_source.py" "$work/www"
/usr/bin/python3 "$src/tests/support/update_server.py" --root "$work/www" --certs "$work/certs" \
  >"$work/ready" &
server=$!
for _ in $(seq 600); do [[ -s $work/ready ]] && break; sleep 0.1; done
port=$(sed -n 's/.*"port": \([0-9]*\).*/\1/p' "$work/ready")
[[ -n $port ]] || { echo "update server did not start" >&2; exit 2; }
url=https://127.0.0.1:$port

# curl fetches what kavri fetches, in the same order, over one reused connection.
curl_args=(-sS --fail --cacert "$work/certs/ca.pem" "$url/products.inf3" -o /dev/null)
for n in $(seq -w 0 49); do curl_args+=("$url/p$n/product.inf3" -o /dev/null); done
printf '%q ' curl "${curl_args[@]}" >"$work/curl.sh"

# kavri sees an installed product and trusts only the test CA, inside its own namespace.
cat >"$work/ns.sh" <<EOF
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs /usr/local
mkdir -p /usr/local/kvr/tmp
echo "18.0.50 Debian 12 240123.10" >/usr/local/kvr/version
echo "bench" >/usr/local/kvr/.revision
mount --bind "$work/certs/ca.pem" /etc/ssl/certs/ca-certificates.crt
"$kavri" listupgrade --source "$url" >"$work/list.out" 2>"$work/list.err"
/usr/bin/time -v "$kavri" listupgrade --source "$url" 2>"$work/time-kavri.txt" >/dev/null
/usr/bin/time -v bash "$work/curl.sh" 2>"$work/time-curl.txt"
python3 "$src/bench/interleave.py" "$work/fetch.json" 40 "curl=bash $work/curl.sh" \
  "kavri=$kavri listupgrade --source $url"
EOF
unshare --mount bash "$work/ns.sh"

big=$work/www/big/product.inf3
hyperfine --style basic --warmup 2 --min-runs 15 --export-json "$work/parse.json" \
  -n xmllint "xmllint --stream --noout $big" \
  -n kavri-parser "$parse $big"

python3 - "$work" "$parse" "$big" <<'EOF'
import json, re, subprocess, sys, os
work, parse, big = sys.argv[1:4]
def means(name):
    runs = json.load(open(os.path.join(work, name)))["results"]
    # The median: the Python fixture server has the odd slow run.
    return {r["command"]: r["median"] for r in runs}
def rss(name):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(os.path.join(work, name)).read())
    return int(m.group(1)) / 1024
fetch, pars = means("fetch.json"), means("parse.json")
total = sum(os.path.getsize(os.path.join(work, "www", "p%02d" % n, "product.inf3")) for n in range(50))
total += os.path.getsize(os.path.join(work, "www", "products.inf3"))
entries = subprocess.run([parse, big], capture_output=True, text=True).stdout.split()[0]
failed = False
def verdict(ok):
    global failed
    failed |= not ok
    return "budget met" if ok else "budget MISSED"
r = fetch["kavri"] / fetch["curl"]
loaded = sum(int(subprocess.run([parse, os.path.join(work, "www", "p%02d" % n, "product.inf3")],
                                capture_output=True, text=True).stdout.split()[0]) for n in range(50))
print("\nmetadata: 51 files, %.1f MB, %d entries loaded" % (total / 1e6, loaded))
print("listupgrade: %.1f ms, curl: %.1f ms (medians), ratio %.2f (budget <= 1.30): %s"
      % (fetch["kavri"] * 1e3, fetch["curl"] * 1e3, r, verdict(r <= 1.3)))
print("listupgrade output: " + open(os.path.join(work, "list.out")).read().strip()[:100])
err = open(os.path.join(work, "list.err")).read().strip()
if err:
    print("listupgrade stderr: " + err[:300])
mk = rss("time-kavri.txt")
print("peak memory: kavri %.1f MB (budget <= 64): %s; curl %.1f MB"
      % (mk, verdict(mk <= 64), rss("time-curl.txt")))
s = pars["xmllint"] / pars["kavri-parser"]
size = os.path.getsize(big)
print("parser on %.1f MB (medians): %.1f ms (%.0f MB/s, %s entries), xmllint --stream: %.1f ms (%.0f MB/s);"
      " speed-up %.2f (budget >= 1.50): %s"
      % (size / 1e6, pars["kavri-parser"] * 1e3, size / 1e6 / pars["kavri-parser"], entries,
         pars["xmllint"] * 1e3, size / 1e6 / pars["xmllint"], s, verdict(s >= 1.5)))
sys.exit(1 if failed else 0)
EOF
