#!/usr/bin/env bash
# Installs the build as a packager would, one component at a time, under a fresh prefix and
# again staged with DESTDIR, and checks that every file the install wrote lies inside it
# (each install's manifest lists them all, links included) and what each component holds:
#  - runtime: the programs, the applet links, the sonamed libraries (no development links),
#    the plug-ins where their hosts load them, the AVC schema, the manual pages and the
#    applets' bash completion under share/, the systemd units naming the installed
#    programs (and passing systemd-analyze verify);
#  - development: headers, development links, pkg-config files and CMake packages, nothing
#    to run; with the runtime, a program of another project builds against it through
#    find_package alone and through pkg-config alone, and runs;
#  - modes: 755 for programs, 644 for the rest (libraries included);
#  - a plain install (no component named) leaves out the simulated device;
#  - runtime and simulation together are a whole simulated camera: the simulated device's
#    programs, services and their configuration beside the firmware, the framework's front
#    end driving the installed configuration plug-in.
#
#   check-install.sh <build dir> <libdir> <bindir> <the simulated device's program folder>
set -euo pipefail

build=$1 libdir=$2 bindir=$3 sim_libexecdir=$4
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
  for program in tav-write-test kop-add-external-mounter-option tav-audio-translator; do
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
  for page in man1/kiv-channel-ctrl.1 man1/kiv-input-ctrl.1 man1/kiv-mode-ctrl.1 man1/kiv-res-finder.1 \
    man1/kiv-stream-ctrl.1 man8/tav-write-test.8 man8/kop-add-external-mounter-option.8 \
    man8/tav-audio-translator.8; do
    [[ -f $runtime/share/man/$page ]] || fail "runtime: no manual page share/man/$page"
  done
  completions=$runtime/share/bash-completion/completions
  [[ -f $completions/kiv-util-applet ]] || fail "runtime: no bash completion of the applets"
  for applet in kiv-channel-ctrl kiv-input-ctrl kiv-mode-ctrl kiv-res-finder kiv-stream-ctrl; do
    [[ $(readlink "$completions/$applet") == kiv-util-applet ]] ||
      fail "runtime: the completion of $applet is not a link to kiv-util-applet"
  done
  units=$runtime/lib/systemd/system
  for unit in tav-write-test.service tav-write-test.timer kop-add-external-mounter-option.service \
    tav-audio-translator.service; do
    [[ -f $units/$unit ]] || fail "runtime: no systemd unit $unit"
  done
  target_prefix=$runtime
  [[ $mode == destdir ]] && target_prefix=/opt/camera
  grep -qx "ExecStart=$target_prefix/$bindir/tav-write-test" "$units/tav-write-test.service" ||
    fail "runtime: the write test's unit does not start the installed program"
  grep -q "^ExecStart=$target_prefix/$bindir/tav-audio-translator " "$units/tav-audio-translator.service" ||
    fail "runtime: the translator's unit does not start the installed program"
  # The service manager's own check, where the programs are where the units say.
  if [[ $mode == prefix ]] && command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$units"/* >"$work/verify.log" 2>&1 ||
      fail "runtime: systemd-analyze verify: $(cat "$work/verify.log")"
  fi
  [[ ! -d $runtime/include && ! -d $runtime/$libdir/pkgconfig ]] ||
    fail "runtime: holds development files"
  # Programs run for all and are written by the owner alone; libraries, plug-ins and data
  # are read by all (Debian's rule: a shared library is not executable).
  bad=$(find "$runtime/$bindir" -type f ! -perm 755)
  [[ -z $bad ]] || fail "runtime: not mode 755: $bad"
  bad=$(find "$runtime" -type f ! -path "*/$bindir/*" ! -perm 644)
  [[ -z $bad ]] || fail "runtime: not mode 644: $bad"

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
  bad=$(find "$development" -type f ! -perm 644)
  [[ -z $bad ]] || fail "development: not mode 644: $bad"
done

# Both components together are what a program of another project builds against: through
# find_package alone, and through pkg-config alone.
for component in runtime development; do
  cmake --install "$build" --prefix "$work/sdk" --component "$component" >/dev/null
done
for package in vaultwrap vkerror; do
  for file in "${package}Config.cmake" "${package}ConfigVersion.cmake" "${package}Targets.cmake"; do
    [[ -f $work/sdk/$libdir/cmake/$package/$file ]] || fail "development: no $libdir/cmake/$package/$file"
  done
done
consumer=$(dirname "$0")/install-consumer
if ! { cmake -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/sdk" &&
  cmake --build "$work/consumer"; } >"$work/consumer.log" 2>&1; then
  fail "a find_package consumer does not build: $(cat "$work/consumer.log")"
fi
[[ $(LD_LIBRARY_PATH=$work/sdk/$libdir "$work/consumer/vaultwrap-consumer") == CAFE ]] ||
  fail "the vaultwrap consumer does not run against the installed library"
[[ $(LD_LIBRARY_PATH=$work/sdk/$libdir "$work/consumer/vkerror-consumer") == "disk 2 full" ]] ||
  fail "the vkerror consumer does not run against the installed library"
read -ra flags <<<"$(PKG_CONFIG_PATH=$work/sdk/$libdir/pkgconfig pkg-config --cflags --libs vkerror)"
cc -Wall -Werror "$consumer/vkerror_consumer.c" -o "$work/pc-consumer" "${flags[@]}" ||
  fail "the pkg-config file of vkerror does not build a consumer"
[[ $(LD_LIBRARY_PATH=$work/sdk/$libdir "$work/pc-consumer") == "disk 2 full" ]] ||
  fail "the pkg-config consumer does not run"

# A plain install: the firmware's components, never the simulated device.
cmake --install "$build" --prefix "$work/plain" >/dev/null
[[ -x $work/plain/$bindir/kiv-util-applet ]] || fail "a plain install has no programs"
if find "$work/plain" -name 'libkiv.so*' -o -name 'liblumo.so*' -o -name 'libzelvo.so*' | grep -q .; then
  fail "a plain install holds the simulated device's libraries"
fi
# Runtime and simulation: a whole simulated camera.
camera=$work/camera
for component in runtime simulation; do
  cmake --install "$build" --prefix "$camera" --component "$component" >/dev/null
done
for program in sonbus-host pertho-ctl device-ctl dbus/device_services.py dbus/zelvo_service.py \
  dbus/drovix_service.py cloud/cloud_service.py; do
  [[ -x $camera/$sim_libexecdir/$program ]] || fail "simulation: no $sim_libexecdir/$program"
done
for unit in camera-sim-cloud.service camera-sim-indicator.service camera-sim-input.service \
  camera-sim-mixer.service camera-sim-network.service camera-sim-pipewire.service; do
  [[ -f $camera/lib/systemd/system/$unit ]] || fail "simulation: no systemd unit $unit"
done
compgen -G "$camera/share/dbus-1/system.d/*.conf" >/dev/null || fail "simulation: no bus policy"
plugin=$camera/$libdir/pertho/plugins/libconf_yul_manager.so
[[ $(LD_LIBRARY_PATH=$camera/$libdir "$camera/$sim_libexecdir/pertho-ctl" "$plugin" keys) == \
  *audit_trail_recording_enabled* ]] ||
  fail "simulation: the installed pertho-ctl does not drive the installed configuration plug-in"
echo "check-install: every component installs inside its prefix and holds what it should"
