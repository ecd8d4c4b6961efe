# The storage tools.
# shellcheck shell=bash

storage_tmp=$(mktemp -d)
write_test="$DEMO_BUILD/storage-tools/write_test/tav-write-test"

# dated_placeholder DAYS: a history that first saw the medium DAYS days ago.
dated_placeholder() {
  printf '%s;0;0.000000;0.000000\n' "$(date -d "$1 days ago" --iso-8601=seconds)" \
    >"$storage_tmp/medium/.perfstats.txt"
}

chapter "Storage write test: tav-write-test"
mkdir -p "$storage_tmp/medium"
say "A scheduled run on a medium seen for the first time only records when it was seen."
show "$write_test" -r "$storage_tmp/medium"
show cat "$storage_tmp/medium/.perfstats.txt"
say ""
say "Three days later (the history is dated back) no measurement is due yet."
dated_placeholder 3
show "$write_test" -r "$storage_tmp/medium"
say ""
say "A commanded test measures at once (512 MiB, direct and synchronous) and records nothing."
show "$write_test" --write-test -r "$storage_tmp/medium"
show cat "$storage_tmp/medium/.perfstats.txt"
say ""
say "Seven days after the medium was first seen, the scheduled run measures and records."
dated_placeholder 7
show "$write_test" -r "$storage_tmp/medium"
show cat "$storage_tmp/medium/.perfstats.txt"

chapter "External mounter option: kop-add-external-mounter-option"
if ((EUID == 0)) && unshare --mount true 2>/dev/null; then
  say "Run in a private mount namespace with an overlay over /etc: the machine's /etc is not touched."
  mkdir -p "$storage_tmp/upper/storage" "$storage_tmp/work"
  printf '# Storage devices\n[sd]\ndevice=/dev/mmcblk1p1\n\n[usb]\ndevice=/dev/sda1\n' \
    >"$storage_tmp/upper/storage/storages.conf"
  chmod 640 "$storage_tmp/upper/storage/storages.conf"
  # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
  unshare --mount bash -c '
    source "$1"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$2/upper,workdir=$2/work" /etc || exit 0
    show cat /etc/storage/storages.conf
    show "$3" -d usb
    show cat /etc/storage/storages.conf
    show ls -l /etc/storage/storages.conf /etc/storage/.kop-external-mounter-done
    say "A second run finds the key set and leaves the file as it is."
    show "$3" -d usb
    say "A group that is not there:"
    show "$3" -d nvme
  ' demo "$(dirname "${BASH_SOURCE[0]}")/../demo-lib.sh" "$storage_tmp" \
    "$DEMO_BUILD/storage-tools/external-mounter-option/kop-add-external-mounter-option" || true
else
  say "(skipped: needs root and private mount namespaces)"
fi

rm -rf "$storage_tmp"
