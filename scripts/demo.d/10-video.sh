# The video control tool on the simulated video platform.
# Sourced by scripts/demo after scripts/demo-lib.sh: root and what the helpers set by name
# come from there.
# shellcheck shell=bash disable=SC2154

# fresh_platform: a private copy of the sample platform, with its call journal, for the
# commands that follow; drop_platform removes it.
fresh_platform() {
  video_sim=$(mktemp -d)
  cp "$root/sim/libkiv/vesk.state" "$video_sim/platform.state"
  show_export KIV_SIM_STATE="$video_sim/platform.state" KIV_SIM_JOURNAL="$video_sim/journal"
}
drop_platform() {
  unset KIV_SIM_STATE KIV_SIM_JOURNAL
  rm -rf "$video_sim"
}

chapter "Video control: kiv-util-applet on a simulated platform"
video_dir="$DEMO_BUILD/video-tools/util"
fresh_platform

say "One program, five names; it answers only to those names."
find "$video_dir" -maxdepth 1 -type l -printf '  %f -> %l\n' | sort
show "$video_dir/kiv-util-applet"

say ""
say "Mode control: the options become one map, applied to the platform in one call."
show "$video_dir/kiv-mode-ctrl" --set-view-mode quad --set-alps 1 --set-capture-mode 1080p60
say "What reached the platform (the simulator's journal):"
cat "$KIV_SIM_JOURNAL"
say "The mode's info now, as text, as JSON, and two selected keys:"
show "$video_dir/kiv-mode-ctrl" --dump-info
show "$video_dir/kiv-mode-ctrl" --dump-info --json
show "$video_dir/kiv-mode-ctrl" --dump-info --select view,capture_mode
show "$video_dir/kiv-mode-ctrl" --print-capture-modes
say "A value that is not a number stops the run before anything is applied:"
show "$video_dir/kiv-mode-ctrl" --set-sobel on
say "The platform refuses a capture mode it does not offer:"
show "$video_dir/kiv-mode-ctrl" --set-capture-mode 8k120

drop_platform

say ""
say "Channel control and the resolution finder, on a fresh copy of the sample platform."
fresh_platform
say "Every channel as a table; the crop columns show for channels that can crop:"
show "$video_dir/kiv-channel-ctrl" -l
show "$video_dir/kiv-channel-ctrl" -l "{ 'key': <'view'> }"
say "No channel named: the first enabled one is used, and said so."
show "$video_dir/kiv-channel-ctrl" -i
show "$video_dir/kiv-channel-ctrl" -C input1 -r "{ 'format': <uint32 3>, 'select': <'minmax'> }"
show "$video_dir/kiv-channel-ctrl" -c 2 -x 100 -y 100
show "$video_dir/kiv-channel-ctrl" -c 2
show "$video_dir/kiv-channel-ctrl" -c 1 -t h265 -g --select bitrate[1]
show "$video_dir/kiv-channel-ctrl" -c 1 -t vp9 -g
say "Resolution questions; the answers are bare values for scripts (no line feed):"
for question in --aspect_ratio --motion --overview_res --default_res --max_resolution -r; do
  show "$video_dir/kiv-res-finder" -c 1 "$question"
  echo
done
say "The crop demo on a small channel (64 by 36, so the sweep is short), step by step:"
cat > "$KIV_SIM_STATE" <<'STATE'
{'channels': <[{'id': <uint32 1>,
  'info': <{'key': <'input'>, 'crop.possible': <true>}>, 'settings': <{'enabled': <true>}>,
  'crop': <(uint32 0, uint32 0, uint32 64, uint32 36)>, 'crop.max': <(uint32 64, uint32 36)>}]>}
STATE
: > "$KIV_SIM_JOURNAL"
show "$video_dir/kiv-channel-ctrl" -c 1 -d -w 64 -h 36
cat "$KIV_SIM_JOURNAL"
drop_platform

say ""
say "Stream control: the stream table, with the extra columns, and the buffering table."
fresh_platform
show "$video_dir/kiv-stream-ctrl" --list
show "$video_dir/kiv-stream-ctrl" --list --extra
show "$video_dir/kiv-stream-ctrl" --debug-list
say "Without an id the newest picture stream is taken; under its rate control the bitrate has a direct setter:"
show "$video_dir/kiv-stream-ctrl" --bitrate 750000 --settings --select bitrate,rc.mode
say "What reached the platform:"
cat "$KIV_SIM_JOURNAL"
say "Input control: the list of inputs, then a WDR mode applied and the settings dumped."
show "$video_dir/kiv-input-ctrl" --list
show "$video_dir/kiv-input-ctrl" --wdr-mode dol2 --dump-settings
drop_platform
