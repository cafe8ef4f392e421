# shellcheck shell=bash
# What every script of scripts/ shares: errors, the Debian releases the project knows, the
# Debian mirror, and the one way into a root. Sourced, never run:
#
#   . "$(dirname "$0")/lib/common.sh"
#
# Each script is run as bash with `set -euo pipefail`; this file relies on that.

kavri_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kavri_script=${0##*/}

# die MESSAGE...: the message, prefixed with the script's name, on standard error; exit 1.
# die --usage MESSAGE...: the same for a command line that is wrong; exit 2.
die() {
  local status=1
  if [ "${1:-}" = --usage ]; then
    status=2
    shift
  fi
  printf '%s: %s\n' "$kavri_script" "$*" >&2
  exit "$status"
}

need_root() {  # WHY
  [ "$(id -u)" -eq 0 ] || die "needs root ($1)"
}

# A script that needs root, started by another account, runs again through sudo, with the
# environment variables it reads (sudo resets the environment); logged in as root, it
# just goes on. Where there is no sudo, it says how to run it.
become_root() {  # VARIABLE... -- SCRIPT_ARG...
  local keep=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ -z "${!1+set}" ] || keep+=("$1=${!1}")
    shift
  done
  shift
  [ "$(id -u)" -ne 0 ] || return 0
  command -v sudo >/dev/null || die "needs root, and this machine has no sudo: run it as root"
  echo "$kavri_script: needs root; running it through sudo" >&2
  exec sudo -- env "${keep[@]}" "$0" "$@"
}

# Prints the comment block at the top of the script, its usage.
usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;/^\. /d;s/^# \{0,1\}//;p}' "$0"
}

# The Debian releases: number, suite, and the suffix its libraries took in the 64-bit
# time_t transition (trixie renamed libcurl4 to libcurl4t64; apt resolves the old name,
# dpkg-deb and debootstrap --foreign do not).
kavri_releases=(
  "11 bullseye -"
  "12 bookworm -"
  "13 trixie t64"
)

release_numbers() {
  local row
  for row in "${kavri_releases[@]}"; do echo "${row%% *}"; done
}

release_field() {  # RELEASE FIELD(1-3): RELEASE is a number or a suite
  local row fields
  for row in "${kavri_releases[@]}"; do
    read -ra fields <<<"$row"
    if [ "$1" = "${fields[0]}" ] || [ "$1" = "${fields[1]}" ]; then
      echo "${fields[$2 - 1]}"
      return 0
    fi
  done
  die --usage "unknown release $1 (one of $(release_numbers | paste -sd' '))"
}

suite_of() {  # RELEASE
  release_field "$1" 2
}

# The name, in RELEASE, of a library package renamed in the time_t transition (libcurl4).
library_package() {  # RELEASE NAME
  local suffix
  suffix=$(release_field "$1" 3)
  echo "$2${suffix#-}"
}

# The Debian mirror: $KAVRI_MIRROR, or the first source of this machine's apt (one-line
# *.list files and deb822 *.sources, in apt's order) that serves a Debian release by its
# suite name; security and update suites are not full mirrors.
debian_mirror() {  # APT_ETC_DIR (/etc/apt)
  if [ -n "${KAVRI_MIRROR:-}" ]; then
    echo "$KAVRI_MIRROR"
    return 0
  fi
  local etc=$1 suites=(stable testing unstable sid) row fields codename='' id='' f files=() mirror
  for row in "${kavri_releases[@]}"; do
    read -ra fields <<<"$row"
    suites+=("${fields[1]}")
  done
  if [ -r /etc/os-release ]; then
    # shellcheck disable=SC1091 # the machine's own
    id=$(. /etc/os-release && echo "${ID:-}") codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ "$id" != debian ] || [ -z "$codename" ] || suites+=("$codename")
  fi
  # apt reads sources.list, then sources.list.d in the order of the file names.
  for f in "$etc/sources.list" "$etc"/sources.list.d/*; do
    case $f in *.list|*.sources) [ ! -f "$f" ] || files+=("$f") ;; esac
  done
  mirror=
  if [ ${#files[@]} -gt 0 ]; then
    mirror=$(awk -v suites=" ${suites[*]} " -f "$kavri_scripts/lib/apt-mirror.awk" "${files[@]}")
  fi
  [ -n "$mirror" ] || die "no Debian mirror among apt's sources in $etc; set KAVRI_MIRROR"
  [[ $mirror =~ ^(https?|ftp|file):/[^[:space:]]*$ ]] || die "not a mirror's URI: $mirror"
  echo "$mirror"
}

# Prints, one a line, the options qemu-user is given for every program of the project it
# runs with the C library of LIBROOT (a root, or a view of one's loader and libraries). On
# a C library before 2.34 kavri loads the thread and loader libraries by starting itself
# again with them preloaded (lib/portable/lazy.h), which cannot happen under the emulator:
# with no binfmt handler an arm64 program cannot start another one. So there the emulator
# starts programs as that restart would: preloaded, and marked to give the programs they
# start the caller's LD_PRELOAD (none). Such a C library is told by its versioned file
# (libc-2.31.so); on a later one kavri ignores the mark, and nothing is preloaded.
kavri_emulator_options() {  # LIBROOT
  local f
  for f in "$1"/usr/lib/*/libc-2.*.so "$1"/lib/*/libc-2.*.so; do
    if [ -e "$f" ]; then
      printf '%s\n' -E LD_PRELOAD=libpthread.so.0:libdl.so.2 -E KAVRI_PRELOADED=-
      return
    fi
  done
}

# Writes FILE, a /bin/sh program that runs its arguments under QEMU, with PREFIX (a view
# of a root's loader and libraries) as the emulator's library prefix; LIBROOT is where that
# view is seen from here, when not at PREFIX.
write_emulator() {  # QEMU PREFIX FILE [LIBROOT]
  local options
  mapfile -t options < <(kavri_emulator_options "${4:-$2}")
  local line=("$1" -L "$2" "${options[@]}")
  {
    printf '#!/bin/sh\nexec'
    printf " '%s'" "${line[@]//\'/\'\\\'\'}"
    printf ' "$@"\n'
  } >"$3"
  chmod 755 "$3"
}

# in_root [OPTION]... ROOT COMMAND [ARG...]: runs a command chrooted into a Debian root
# (one scripts/sysroot made) through an overlay, in a private mount namespace with a fresh
# /proc, this machine's /dev and /sys, and a clean environment (PATH, HOME=/root,
# LANG=C.UTF-8, TERM). The cached root is never touched. The command's exit status is the
# function's; the function runs in a subshell of its own.
#
#   --bind DIR:PATH      this machine's DIR appears at PATH inside (read-write)
#   --ro-bind DIR:PATH   the same, read-only
#   --emulator QEMU      COMMAND is of the root's architecture: it runs under QEMU (bound in
#                        at its own path) with the project's emulator options
#   --upper DIR          the overlay's changes go to DIR/upper and are kept (DIR/work and the
#                        mount point DIR/root are made there too), and /tmp is the root's
#                        own; by default they live in memory with an empty /tmp, and vanish
#   --mounted            COMMAND runs on this machine's side of the namespace, not chrooted,
#                        in this environment, with KAVRI_IN_ROOT naming the mounted root
in_root() (
  local binds=() emulate=() upper='' mounted=0 pair
  while [ $# -gt 0 ]; do
    case $1 in
      --bind|--ro-bind)
        pair=${2:-}
        [[ $pair == ?*:/* ]] || die --usage "$1 wants DIR:/PATH, not '$pair'"
        binds+=("$1" "$(realpath "${pair%%:*}")" "${pair#*:}")
        shift 2 ;;
      --emulator)
        [ -x "${2:-}" ] || die --usage "--emulator wants the emulator's path, not '${2:-}'"
        binds+=(--ro-bind "$(realpath "$2")" "$2")
        emulate=("$2")
        shift 2 ;;
      --upper) upper=${2:?--upper needs a directory}; shift 2 ;;
      --mounted) mounted=1; shift ;;
      -*) die --usage "unknown option $1" ;;
      *) break ;;
    esac
  done
  local root=${1:-}
  [ -n "$root" ] || die --usage "no root given"
  shift
  [ $# -gt 0 ] || die --usage "no command given"
  [ -x "$root/bin/sh" ] || [ -L "$root/bin" ] || die --usage "$root is not a root"
  need_root "mount namespaces"
  [ "$mounted" = 0 ] || [ ${#emulate[@]} -eq 0 ] || die --usage "--emulator and --mounted exclude each other"
  if [ ${#emulate[@]} -gt 0 ]; then
    local options
    mapfile -t options < <(kavri_emulator_options "$root")
    emulate+=("${options[@]}")
  fi
  local scratch
  if [ -n "$upper" ]; then
    mkdir -p "$upper"
    scratch=$(realpath "$upper")
  else
    scratch=$(mktemp -d)
    # Its tmpfs went with the namespace.
    trap 'rmdir "$scratch" 2>/dev/null || true' EXIT
  fi
  unshare --mount --propagation private --fork --kill-child \
    bash "$kavri_scripts/lib/enter-root" "$root" "$scratch" "${upper:+kept}" "$mounted" \
    "${#binds[@]}" "${binds[@]}" "${emulate[@]}" "$@"
)
