# bash completion of the kiv-* applets. The options come from the applet's own help, so
# they follow the program; so do the WDR modes (their nicknames are listed in the help of
# kiv-input-ctrl's --wdr-mode). The profile formats of kiv-channel-ctrl's --format are the
# nicknames of the platform's format enumeration.

_kiv_applet_help() {
  local applet=$1 help_option=--help
  if "$applet" --help 2>/dev/null | grep -q -e '--help-all'; then
    help_option=--help-all
  fi
  "$applet" "$help_option" 2>/dev/null
}

# The long options of an applet, one per line.
_kiv_applet_long_options() {
  _kiv_applet_help "$1" |
    sed -n -E 's/^[[:space:]]+(-[^-[:space:]], )?(--[A-Za-z0-9_-]+).*/\2/p'
}

# The WDR mode nicknames, from "--wdr-mode=KivWdrMode(linear, dol2, ...)".
_kiv_applet_wdr_modes() {
  _kiv_applet_help "$1" |
    sed -n -E 's/.*--wdr-mode=[A-Za-z]*\(([^)]*)\).*/\1/p' | tr -d ',' | head -n 1
}

_kiv_applet() {
  local applet=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--wdr-mode=li" reaches us as "--wdr-mode" "=" "li" (or "=" as the current word).
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  local values=""
  case ${applet##*/}:$prev in
    kiv-input-ctrl:-w | kiv-input-ctrl:--wdr-mode)
      values=$(_kiv_applet_wdr_modes "$applet") ;;
    kiv-input-ctrl:--video-type)
      values="0 1 2" ;;
    kiv-channel-ctrl:-t | kiv-channel-ctrl:--format)
      values="jpeg h264 h265 yuv rgb planar_rgb nv12" ;;
  esac
  if [[ -n $values ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_kiv_applet_long_options "$applet")" -- "$cur")
  else
    COMPREPLY=()
  fi
}

complete -F _kiv_applet kiv-channel-ctrl kiv-input-ctrl kiv-mode-ctrl kiv-res-finder kiv-stream-ctrl
