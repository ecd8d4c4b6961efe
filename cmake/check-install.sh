#!/usr/bin/env bash
# Installs the build as a packager would, one component at a time, under a fresh prefix and
# again staged with DESTDIR, and checks that every file the install wrote lies inside it
# (each install's manifest lists them all, links included) and what each component holds:
#  - runtime: the programs, the applet links, the sonamed libraries (no development links),
#    the plug-ins where their hosts load them, the AVC schema under share/;
#  - development: headers, development links and pkg-config files, nothing to run;
#  - a plain install (no component named) leaves out the simulated device.
#
#   check-install.sh <build dir> <libdir> <bindir>
set -euo pipefail

build=$1 libdir=$2 bindir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# install_component <root> <component> [staged]: installs into <root> as the prefix, or,
# staged, with <root> as DESTDIR and the prefix /opt/camera, and checks its manifest (which
# lists the paths on the target system: without DESTDIR).
install_component() {
  local root=$1 component=$2 staged=${3:-} prefix manifest
  if [[ -n $staged ]]; then
    prefix=/opt/camera
    DESTDIR=$root cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  else
    prefix=$root root=
    cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  fi
  manifest=$build/install_manifest_$component.txt
  [[ -s $manifest ]] || fail "the $component install wrote no manifest"
  while IFS= read -r path; do
    [[ $path == "$prefix"/* ]] || fail "the $component install wrote $path, outside $prefix"
    [[ -e $root$path || -L $root$path ]] ||
      fail "the $component manifest lists $path, which is not there"
  done <"$manifest"
  # Everything under the prefix came from the manifest: nothing was made on the side.
  diff <(sed "s|^|$root|" "$manifest" | sort) <(find "${root:-$prefix}" ! -type d | sort) >/dev/null ||
    fail "the $component install wrote files its manifest does not list"
}

for mode in prefix destdir; do
  runtime=$work/$mode-runtime development=$work/$mode-development
  if [[ $mode == destdir ]]; then
    install_component "$runtime" runtime staged
    install_component "$development" development staged
    runtime=$runtime/opt/camera development=$development/opt/camera
  else
    install_component "$runtime" runtime
    install_component "$development" development
  fi

  # runtime
  [[ -x $runtime/$bindir/kiv-util-applet ]] || fail "runtime: no $bindir/kiv-util-applet"
  for applet in kiv-channel-ctrl kiv-input-ctrl kiv-mode-ctrl kiv-res-finder kiv-stream-ctrl; do
    [[ $(readlink "$runtime/$bindir/$applet") == kiv-util-applet ]] ||
      fail "runtime: $bindir/$applet is not a link to kiv-util-applet"
  done
  for program in tav-write-test kop-add-external-mounter-option; do
    [[ -x $runtime/$bindir/$program ]] || fail "runtime: no $bindir/$program"
  done
  for library in libvaultwrap.so.1 libvkerror.so.1; do
    [[ -L $runtime/$libdir/$library && -f $runtime/$libdir/$library ]] ||
      fail "runtime: $libdir/$library is not the soname link to the library"
    [[ ! -e $runtime/$libdir/${library%.1} ]] || fail "runtime: holds the development link ${library%.1}"
  done
  for plugin in ak7755 pipewire drovix; do
    [[ -f "$runtime/$libdir/sonbus/plugins/libgainwarden:$plugin.so" ]] ||
      fail "runtime: no libgainwarden:$plugin.so among the audio mixer's plug-ins"
  done
  [[ -f $runtime/$libdir/pertho/plugins/libconf_yul_manager.so ]] ||
    fail "runtime: no configuration plug-in under $libdir/pertho/plugins"
  compgen -G "$runtime/share/sonbus/plugin_schemas/*" >/dev/null ||
    fail "runtime: no schema under share/sonbus/plugin_schemas"
  [[ ! -d $runtime/include && ! -d $runtime/$libdir/pkgconfig ]] ||
    fail "runtime: holds development files"

  # development
  for header in vaultwrap.h vkerror.h; do
    [[ -f $development/include/$header ]] || fail "development: no include/$header"
  done
  for library in libvaultwrap.so libvkerror.so; do
    [[ $(readlink "$development/$libdir/$library") == $library.1 ]] ||
      fail "development: $libdir/$library is not the development link to $library.1"
  done
  for pc in vaultwrap vkerror; do
    [[ -f $development/$libdir/pkgconfig/$pc.pc ]] || fail "development: no $pc.pc"
  done
  [[ ! -d $development/$bindir ]] || fail "development: holds programs"
done

# A plain install: the firmware's components, never the simulated device.
cmake --install "$build" --prefix "$work/plain" >/dev/null
[[ -x $work/plain/$bindir/kiv-util-applet ]] || fail "a plain install has no programs"
if find "$work/plain" -name 'libkiv.so*' -o -name 'liblumo.so*' -o -name 'libzelvo.so*' | grep -q .; then
  fail "a plain install holds the simulated device's libraries"
fi
echo "check-install: every component installs inside its prefix and holds what it should"
