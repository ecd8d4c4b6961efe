#!/usr/bin/env bash
# Builds the firmware the way a device build does (CAMERA_PLATFORM=device), against the
# stand-ins' own installed tree in place of the device's development files. Passes only if
#  - a device configure without the platform's pkg-config files stops with pkg-config's error,
#  - an unknown CAMERA_PLATFORM is refused,
#  - the firmware configures and builds from the installed tree alone: no sim/ folder, no
#    tests, every link name a target (a stand-in's target name left in the firmware fails),
#    and the programs link the installed platform libraries.
#
#   check-device-build.sh <source dir> <work dir> <simulated build dir> <libdir>
#                         <platform pkg-config names, comma-separated> [cmake args...]
#
# The work dir is kept between runs so that the build is incremental; the configure is
# always fresh.
set -euo pipefail

source_dir=$1 work=$2 simulated_build=$3 libdir=$4
IFS=, read -ra platform_modules <<<"$5"
shift 5

fail() {
  echo "check-device-build: $*" >&2
  exit 1
}

# configure <build dir> [cmake args...]: a fresh configure, its output in <build dir>.log.
configure() {
  local dir=$1
  shift
  rm -f "$dir/CMakeCache.txt"
  cmake -S "$source_dir" -B "$dir" -DCAMERA_PLATFORM=device -DBUILD_TESTING=ON "$@" >"$dir.log" 2>&1
}

mkdir -p "$work"

# No platform .pc files anywhere pkg-config looks.
if PKG_CONFIG_PATH="" configure "$work/no-platform" "$@"; then
  fail "a device configure without the platform's .pc files succeeded"
fi
grep -q "pkg-config finds no 'libkiv'" "$work/no-platform.log" ||
  fail "the configure without .pc files did not name the missing package: $(cat "$work/no-platform.log")"

if configure "$work/unknown" -DCAMERA_PLATFORM=camera "$@"; then
  fail "CAMERA_PLATFORM=camera was accepted"
fi
grep -q "Unknown CAMERA_PLATFORM 'camera'" "$work/unknown.log" ||
  fail "the unknown platform was not named: $(cat "$work/unknown.log")"

# The stand-ins' own tree, as the device's development files would be laid out.
prefix=$work/platform
rm -rf "$prefix"
cmake --install "$simulated_build" --component simulation --prefix "$prefix" >/dev/null
for pc in "${platform_modules[@]}"; do
  [[ -f $prefix/$libdir/pkgconfig/$pc.pc ]] || fail "the stand-ins install no $pc.pc"
done

build=$work/build
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig configure "$build" "$@" ||
  fail "the device configure failed: $(cat "$build.log")"
grep -q "CAMERA_PLATFORM=device: the tests need the simulated device" "$build.log" ||
  fail "the device configure did not say that it adds no tests"
[[ ! -e $build/sim ]] || fail "the device build added sim/"
cmake --build "$build" >"$build.build.log" 2>&1 || fail "the device build failed: $(cat "$build.build.log")"
ctest --test-dir "$build" -N | grep -q "Total Tests: 0" || fail "the device build registered tests"

readelf -d "$build/video-tools/util/kiv-util-applet" | grep -q "libkiv.so.1" ||
  fail "kiv-util-applet does not link libkiv.so.1"
readelf -d "$build/storage-tools/external-mounter-option/kop-add-external-mounter-option" |
  grep -q "libtrelvo.so.0" || fail "kop-add-external-mounter-option does not link libtrelvo.so.0"
readelf -d "$build/conf-yul-manager/libconf_yul_manager.so" | grep -q "libpertho_plugins.so.0" ||
  fail "libconf_yul_manager does not link libpertho_plugins.so.0"
echo "check-device-build: the firmware builds against the installed platform tree"
