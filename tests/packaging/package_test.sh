#!/usr/bin/env bash
# The Debian package and the install: packs the build tree with cpack into a temp dir, checks the
# package's control fields and files, unpacks it into a temp root and runs what it installed (the
# program's --version and --help, the manual page, the systemd unit, the bash completion).
# Usage: package_test.sh BUILD_DIR PROJECT_VERSION [CPACK] [CMAKE]. Exit 77: tools missing.
set -euo pipefail
build=$(cd "$1" && pwd)
project_version=$2
cpack=${3:-cpack}
cmake=${4:-cmake}

for tool in dpkg-deb dpkg-shlibdeps dpkg "$cpack" "$cmake"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok    $*"; }

# --- the package -------------------------------------------------------------------------------
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {  # name, shell pattern
  local value
  value=$(field "$1")
  # shellcheck disable=SC2053
  if [[ $value == $2 ]]; then ok "$1: ${value%%$'\n'*}"; else fail "$1 is '$value', expected $2"; fi
}
check_field Package skyrelay
check_field Version "$project_version-*"
check_field Architecture "$(dpkg --print-architecture)"
check_field Maintainer "?*<?*@?*>"
check_field Section "?*"
check_field Description "?*"
# dpkg-shlibdeps names the C and C++ runtimes and ncurses, each with a version.
check_field Depends "*libc6 (>= *"
check_field Depends "*libstdc++6 (>= *"
check_field Depends "*libncursesw6*"

dpkg-deb -c "$deb" >"$tmp/contents"
for path in usr/bin/skyrelay usr/share/man/man1/skyrelay.1.gz usr/share/doc/skyrelay/README.md \
            usr/share/doc/skyrelay/docs/protocol.md usr/share/doc/skyrelay/docs/flightgear.md \
            usr/share/doc/skyrelay/docs/builtin-simulator.md \
            usr/lib/systemd/system/skyrelay.service \
            usr/share/bash-completion/completions/skyrelay; do
  if grep -q " \./$path\$" "$tmp/contents"; then ok "contains /$path"; else fail "no /$path"; fi
done
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/skyrelay$' "$tmp/contents" \
  || fail "/usr/bin/skyrelay is not an executable owned by root"
if grep -q ' \./etc/' "$tmp/contents"; then fail "the package ships files in /etc"; fi

# --- what it installs --------------------------------------------------------------------------
root=$tmp/root
dpkg -x "$deb" "$root"
program=$root/usr/bin/skyrelay

# The installed program: run in a temp dir so a log, if any, stays there; bounded in time.
run() { (cd "$tmp" && timeout 10 "$program" "$@" </dev/null); }
version=$(run --version) || fail "--version exits with $?"
major_minor=$(cut -d. -f1-2 <<<"$project_version")
if [[ $version =~ ^skyrelay\ ([0-9]+\.[0-9]+)$ ]] &&
   awk -v a="${BASH_REMATCH[1]}" -v b="$major_minor" 'BEGIN { exit !(a + 0 == b + 0) }'; then
  ok "--version: $version"
else
  fail "--version prints '$version', expected skyrelay $major_minor"
fi
help=$(run --help) || fail "--help exits with $?"
if [[ $help == usage:\ skyrelay* && $help == *--headless* ]]; then
  ok "--help shows the usage"
else
  fail "--help prints: $help"
fi
set +e
run --no-such-setting >"$tmp/bad.out" 2>"$tmp/bad.err"
code=$?
set -e
if [[ $code -eq 2 && ! -s $tmp/bad.out ]] && grep -q "usage: skyrelay" "$tmp/bad.err"; then
  ok "a bad setting: exit 2, the usage on stderr"
else
  fail "a bad setting: exit $code, stderr: $(cat "$tmp/bad.err")"
fi

# The manual page renders, with every section, and groff has nothing to warn about.
page=$root/usr/share/man/man1/skyrelay.1.gz
if command -v man >/dev/null; then
  MANWIDTH=80 MANPAGER=cat man -l "$page" >"$tmp/man.txt" 2>"$tmp/man.err" || fail "man -l failed"
  missing=()
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES SIGNALS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" "$tmp/man.txt" || missing+=("$section")
  done
  grep -q -- "--headless" "$tmp/man.txt" || missing+=("--headless")
  if [[ ${#missing[@]} -eq 0 ]]; then
    ok "man -l renders skyrelay(1)"
  else
    fail "the manual page lacks: ${missing[*]}"
  fi
else
  echo "skip  man -l: man is missing"
fi
if command -v groff >/dev/null; then
  gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>"$tmp/groff.err" || fail "groff failed"
  if [[ -s $tmp/groff.err ]]; then fail "groff warns: $(cat "$tmp/groff.err")"; else ok "groff -ww: no warnings"; fi
fi

# The unit names the installed program; systemd-analyze checks it against the unpacked one (the
# path rewritten), with the manual page it documents found in the temp root.
unit=$root/usr/lib/systemd/system/skyrelay.service
if grep -q '^ExecStart=/usr/bin/skyrelay --headless ' "$unit"; then
  ok "ExecStart runs /usr/bin/skyrelay"
else
  fail "ExecStart: $(grep '^ExecStart' "$unit")"
fi
grep -q '^DynamicUser=yes$' "$unit" || fail "the unit has no DynamicUser=yes"
if command -v systemd-analyze >/dev/null; then
  mkdir "$tmp/unit"
  sed "s|^ExecStart=/usr/bin/skyrelay |ExecStart=$program |" "$unit" >"$tmp/unit/skyrelay.service"
  if MANPATH=$root/usr/share/man timeout 60 systemd-analyze verify "$tmp/unit/skyrelay.service" \
       >"$tmp/verify.log" 2>&1; then
    ok "systemd-analyze verify"
  else
    fail "systemd-analyze verify: $(cat "$tmp/verify.log")"
  fi
else
  echo "skip  systemd-analyze verify: systemd-analyze is missing"
fi

# The completion offers the settings, and the simulator links after --sim.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  complete_line() {  # the words typed, the last one being completed
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _skyrelay skyrelay "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
             echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/skyrelay" "$@"
  }
  while IFS='|' read -r typed expected; do
    read -ra words <<<"$typed"
    [[ $typed == *" " ]] && words+=("")
    got=$(complete_line "${words[@]}")
    if [[ $got == "$expected" ]]; then ok "completion of '$typed': $got"; else
      fail "completion of '$typed': '$got', expected '$expected'"
    fi
  done <<'CASES'
skyrelay --sim |builtin flightgear: xplane
skyrelay --sim x|xplane
skyrelay --sim f|flightgear:
skyrelay --web-|--web-port --web-cert --web-key --web-token-file --web-host
skyrelay --headless --hel|--hello-token --hello-token-file --help
skyrelay --port |
skyrelay --log|--log --log-max-size
skyrelay --log-max-size |
skyrelay --efb|--efb --efb-to --efb-ports
skyrelay --efb |on off
skyrelay --efb-to |
CASES
else
  echo "skip  bash completion: bash-completion is missing"
fi

# --- cmake --install into another prefix names that prefix in the unit ------------------------
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cmake --install"; }
prefixed_unit=$prefix/lib/systemd/system/skyrelay.service
if grep -qF "ExecStart=$prefix/bin/skyrelay " "$prefixed_unit"; then
  ok "cmake --install --prefix: the unit runs $prefix/bin/skyrelay"
else
  fail "cmake --install --prefix: $(grep '^ExecStart' "$prefixed_unit")"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package test passed"
