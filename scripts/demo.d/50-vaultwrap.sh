# The segment encryption library, called as the firmware's re-encryption programs call it
# (through a small example caller), checked with independent implementations.
# Sourced by scripts/demo after scripts/demo-lib.sh: root and what the helpers set by name
# come from there.
# shellcheck shell=bash disable=SC2154

chapter "Segment encryption: libvaultwrap"
vw_example="$DEMO_BUILD/vaultwrap/examples/vaultwrap-example"
vw_dir=$(mktemp -d)

say "A sample segment: a 100-byte clear header, then 20 KiB of recording."
printf 'HEADER%.0s' {1..17} | head -c 100 >"$vw_dir/segment.mp4"
head -c 20480 /dev/urandom >>"$vw_dir/segment.mp4"
cp "$vw_dir/segment.mp4" "$vw_dir/original.mp4"
vw_key=$(head -c 32 /dev/urandom | od -An -v -tx1 | tr -d ' \n')

say "Encrypt it in place from offset 100 with a 32-byte content key; the library returns the IV and tag."
show timeout 30 "$vw_example" encrypt "$vw_dir/segment.mp4" 100 "$vw_key" | tee "$vw_dir/encrypted.txt"
vw_iv=$(awk '$1 == "iv" { print $2 }' "$vw_dir/encrypted.txt")
vw_tag=$(awk '$1 == "tag" { print $2 }' "$vw_dir/encrypted.txt")
say "The header is unchanged (no output from cmp); from byte 101 on the file differs:"
show cmp -n 100 "$vw_dir/original.mp4" "$vw_dir/segment.mp4"
show cmp "$vw_dir/original.mp4" "$vw_dir/segment.mp4"

say "Decrypt it back with python3-cryptography, which checks the tag:"
show timeout 30 /usr/bin/python3 "$root/vaultwrap/examples/decrypt_segment.py" \
  "$vw_dir/segment.mp4" 100 "$vw_key" "$vw_iv" "$vw_tag" "$vw_dir/decrypted.mp4"
if cmp -s "$vw_dir/original.mp4" "$vw_dir/decrypted.mp4"; then
  say "The decrypted segment is identical to the original."
else
  say "The decrypted segment DIFFERS from the original."
fi

say ""
say "Wrap the content key for a recipient's P-256 key with HPKE, and open it with @hpke/core:"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$vw_dir/recipient.pem" 2>/dev/null
openssl pkey -in "$vw_dir/recipient.pem" -pubout -out "$vw_dir/recipient.pub.pem"
show timeout 30 "$vw_example" wrap "$vw_dir/recipient.pub.pem" "segment 0001" "$vw_key" | tee "$vw_dir/wrapped.txt"
vw_enc=$(awk '$1 == "enc" { print $2 }' "$vw_dir/wrapped.txt")
vw_wrapped=$(awk '$1 == "wrapped" { print $2 }' "$vw_dir/wrapped.txt")
vw_sk=$(/usr/bin/python3 -c '
import sys
from cryptography.hazmat.primitives.serialization import load_pem_private_key
key = load_pem_private_key(open(sys.argv[1], "rb").read(), None)
print(format(key.private_numbers().private_value, "064x"))' "$vw_dir/recipient.pem")
vw_info_hex=$(printf 'segment 0001' | od -An -v -tx1 | tr -d ' \n')
vw_info_wrong=$(printf 'segment 0002' | od -An -v -tx1 | tr -d ' \n')
say "content key:  $vw_key"
show timeout 30 node "$root/vaultwrap/tests/hpke-peer/open.mjs" "$vw_sk" "$vw_enc" "$vw_wrapped" "$vw_info_hex"
say "With another info, it does not open:"
show timeout 30 node "$root/vaultwrap/tests/hpke-peer/open.mjs" "$vw_sk" "$vw_enc" "$vw_wrapped" "$vw_info_wrong"

rm -rf "$vw_dir"
