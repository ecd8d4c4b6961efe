# The assistant configuration plug-in, loaded by the framework's front end.
# shellcheck shell=bash

chapter "Assistant configuration plug-in: libconf_yul_manager"
pertho_tmp=$(mktemp -d)
pertho_ctl="$DEMO_BUILD/sim/libpertho_plugins/pertho-ctl"
yul_plugin="$DEMO_BUILD/conf-yul-manager/libconf_yul_manager.so"
say "The framework's front end loads the plug-in; PERTHO_ROOT keeps its key file below a"
say "private folder instead of the machine's /etc."
mkdir -p "$pertho_tmp/etc/pertho"
show_export PERTHO_ROOT="$pertho_tmp"
show "$pertho_ctl" "$yul_plugin" name
show "$pertho_ctl" "$yul_plugin" keys
show "$pertho_ctl" "$yul_plugin" get audit_trail_recording_enabled
show "$pertho_ctl" "$yul_plugin" set audit_trail_recording_enabled true
show cat "$pertho_tmp/etc/pertho/yul-manager.cfg"
show "$pertho_ctl" "$yul_plugin" parse audit_trail_recording_enabled
say "Only booleans are accepted; the file stays as it was."
show "$pertho_ctl" "$yul_plugin" set audit_trail_recording_enabled yes
show cat "$pertho_tmp/etc/pertho/yul-manager.cfg"

unset PERTHO_ROOT
rm -rf "$pertho_tmp"
unset pertho_tmp pertho_ctl yul_plugin
