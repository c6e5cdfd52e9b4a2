#!/usr/bin/env bash
# Builds the Debian packages from a build tree (configured with
# CMAKE_INSTALL_PREFIX=/usr), checks what they hold, unpacks them into a
# scratch root and runs what was installed there: the programs' --version
# and --help, the daemon on its installed settings (which must stay as they
# were), the tool against it, kcrun with the installed include files, a C
# program built against the installed library through pkg-config (shared
# and static) and CMake, and the README's program built both ways from the
# library installed with cmake --install below a prefix of its own.
# usage: check_packages.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
daemon_pid=
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null && timeout 10 tail --pid="$daemon_pid" -f /dev/null
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  for m in "$work/V" "$work/state/TARNWICK"; do
    umount -l "$m" 2>/dev/null || fusermount3 -u -z "$m" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_packages: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
deb() { echo "$build/packages/$1_${version}_${arch}.deb"; }

# What each package must hold, and that nothing lies outside /etc and /usr.
expect() {  # package paths...
  local pkg=$1 list
  shift
  list=$(dpkg-deb -c "$(deb "$pkg")" | awk '{print substr($6, 2)}')
  for p in "$@"; do grep -qx "$p" <<<"$list" || fail "$pkg lacks $p"; done
  if grep -v -E '^/(etc|usr)(/|$)|^/$' <<<"$list"; then fail "$pkg installs outside /etc and /usr"; fi
}
expect tarnwick /usr/sbin/tarnwickd /usr/bin/kcrun /usr/bin/tarnwick /etc/tarnwick/registry.reg /etc/default/tarnwickd \
  /usr/lib/systemd/system/tarnwickd.service /usr/lib/tmpfiles.d/tarnwick.conf /usr/lib/sysusers.d/tarnwick.conf \
  /usr/share/man/man8/tarnwickd.8.gz /usr/share/man/man1/tarnwick.1.gz /usr/share/man/man1/kcrun.1.gz \
  /usr/share/tarnwick/kernelc-include/STDIO.H /usr/share/doc/tarnwick/README.md
expect libtarnwick4 "/usr/$multiarch/libtarnwick.so.4" "/usr/$multiarch/libtarnwick.so.$version"
expect libtarnwick-dev /usr/include/tarnwick.h "/usr/$multiarch/libtarnwick.so" "/usr/$multiarch/libtarnwick.a" \
  "/usr/$multiarch/pkgconfig/tarnwick.pc" "/usr/$multiarch/cmake/Tarnwick/TarnwickConfig.cmake"
dpkg-deb -f "$(deb tarnwick)" Depends | grep -q 'fuse3' || fail "tarnwick does not depend on fuse3"
dpkg-deb -f "$(deb libtarnwick-dev)" Depends | grep -qF "libtarnwick4 (= $version)" || fail "libtarnwick-dev depends wrongly"
dpkg-deb --ctrl-tarfile "$(deb tarnwick)" | tar -xO ./conffiles | grep -qx /etc/tarnwick/registry.reg ||
  fail "the settings file is no conffile"
if command -v systemd-analyze >/dev/null; then
  dpkg-deb --fsys-tarfile "$(deb tarnwick)" | tar -xO ./usr/lib/systemd/system/tarnwickd.service >"$work/tarnwickd.service"
  # The unit's syntax (its programs live in the scratch root, not here).
  systemd-analyze verify "$work/tarnwickd.service" 2>&1 |
    grep -v "is not executable\|No such file\|Command 'man " | grep . && fail "systemd-analyze finds fault with the unit"
fi

# The packages unpacked, as a DESTDIR install would lay them out.
root=$work/root
for p in tarnwick libtarnwick4 libtarnwick-dev; do dpkg-deb -x "$(deb "$p")" "$root"; done
export LD_LIBRARY_PATH="$root/usr/$multiarch"
for program in usr/sbin/tarnwickd usr/bin/tarnwick usr/bin/kcrun; do
  "$root/$program" --version | grep -q "(Tarnwick) $version" || fail "$program --version"
  "$root/$program" --help >/dev/null || fail "$program --help does not exit 0"
done

# The installed daemon on the installed settings, which it only reads.
settings=$root/etc/tarnwick/registry.reg
settings_before=$(stat -c '%i %s %Y' "$settings")
"$root/usr/sbin/tarnwickd" --state-dir "$work/state" --registry "$settings" --vdrive "$work/V" \
  >"$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 200); do
  grep -q "running until" "$work/daemon.log" && break
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "running until" "$work/daemon.log" || { cat "$work/daemon.log"; fail "the installed daemon did not start"; }
[ "$(ls "$work/V" | tr '\n' ' ')" = "ABOUTQ7.TXT H I M S TRNWLOG.TXT V " ] || fail "the V drive shows $(ls "$work/V")"
tool() { "$root/usr/bin/tarnwick" --socket "$work/state/status.sock" "$@"; }
tool info | grep -q "^Vendor XYCOM.  Model XVME655.  Rev 655.$" || fail "tarnwick info"
cat "$work/V/M/sXa(a000#100)" 2>/dev/null && fail "a refused name opened"
tool status | grep -q "sX is unknown" || fail "tarnwick status lacks the refusal"

# kcrun with the installed include files.
printf '#include <stdio.h>\nint main() { printf("%%d\\n", 6 * 7); return 0; }\n' >"$work/answer.c"
[ "$("$root/usr/bin/kcrun" "$work/answer.c")" = 42 ] || fail "kcrun with the installed include files"

# A C program on the installed library maps a window of the installed daemon
# (it finds the mapping socket from the file, with no setting) and sees what
# a master file wrote there.
cat >"$work/probe.c" <<'EOF'
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <tarnwick.h>
int main(int argc, char** argv) {
    struct tarnwick_mapping m;
    memset(&m, 0, sizeof m);
    int fd = open(argv[1], O_RDWR);
    if (fd < 0 || tarnwick_map_file(fd, &m) != 0) return 1;
    printf("%.8s\n", (const char*)m.address);
    return tarnwick_unmap(&m) == 0 && argc == 2 ? 0 : 1;
}
EOF
printf 'Tarnwick' | dd of="$work/V/M/sEa(a000#100)t(2A)f(B)" conv=notrunc status=none
export PKG_CONFIG_LIBDIR=$root/usr/$multiarch/pkgconfig
window="$work/V/V/sEa(a000#100)t(4)"
# shellcheck disable=SC2046
cc -o "$work/probe-shared" "$work/probe.c" $(pkg-config --cflags --libs tarnwick)
# shellcheck disable=SC2046
cc -o "$work/probe-static" "$work/probe.c" $(pkg-config --cflags --static tarnwick) \
  "$root/usr/$multiarch/libtarnwick.a" $(pkg-config --libs-only-l --static tarnwick | sed 's/-ltarnwick//')
mkdir "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe C)
find_package(Tarnwick 4 REQUIRED)
add_executable(probe-cmake ../probe.c)
target_link_libraries(probe-cmake PRIVATE Tarnwick::tarnwick_static)
EOF
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_ROOT_PATH="$root" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer/build" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "CMake consumer"; }
for probe in "$work/probe-shared" "$work/probe-static" "$work/consumer/build/probe-cmake"; do
  [ "$("$probe" "$window")" = Tarnwick ] || fail "$(basename "$probe") did not map the window"
done

# The README's program on the library installed below a prefix of its own
# (cmake --install, the library's two components), built both ways the
# README shows, asks the installed daemon's board through the service
# program.
readme_block() {  # the README's indented block that starts with line $1
  awk -v first="    $1" '
    $0 == first { on = 1 }
    on && /^[^ ]/ { exit }
    on { sub(/^    /, ""); print }' "$source_dir/README.md" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
prefix=$work/prefix
for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
mkdir "$work/readme"
readme_block '#include <stdio.h>' >"$work/readme/chassis.c"
readme_block 'cmake_minimum_required(VERSION 3.25)' >"$work/readme/CMakeLists.txt"
# shellcheck disable=SC2016  # the README's line, not expanded here
build_line=$(readme_block 'cc -o chassis chassis.c $(pkg-config --cflags --libs tarnwick)')
[ -s "$work/readme/chassis.c" ] && [ -s "$work/readme/CMakeLists.txt" ] && [ -n "$build_line" ] ||
  fail "the README's program or its build is missing"
(cd "$work/readme" && PKG_CONFIG_LIBDIR="$prefix/$multiarch/pkgconfig" bash -c "$build_line") ||
  fail "the README's program does not build through pkg-config"
cmake -S "$work/readme" -B "$work/readme/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/readme.log" 2>&1 &&
  cmake --build "$work/readme/build" >>"$work/readme.log" 2>&1 || { cat "$work/readme.log"; fail "the README's CMake project"; }
expected=$(sed -n 's/^and prints `\(.*\)` on the built-in$/\1/p' "$source_dir/README.md")
for program in "$work/readme/chassis" "$work/readme/build/chassis"; do
  got=$(LD_LIBRARY_PATH="$prefix/$multiarch" TARNWICK_VDRIVE="$work/V" "$program") || fail "$program failed"
  [ "$got" = "$expected" ] || fail "$program printed '$got', the README says '$expected'"
done

kill -TERM "$daemon_pid"
wait "$daemon_pid" || fail "the installed daemon did not stop cleanly"
daemon_pid=
mountpoint -q "$work/V" && fail "the V drive is still mounted"
[ "$(stat -c '%i %s %Y' "$settings")" = "$settings_before" ] || fail "the daemon rewrote its settings file"
echo "-- packages: $(cd "$build/packages" && ls ./*.deb | tr '\n' ' ')checked and run"
