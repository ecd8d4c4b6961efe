# The error library and its four examples.
# shellcheck shell=bash

chapter "Error library: libvkerror and its examples"
say "Four programs make the same eight errors and print them; two link GLib, two do not."
for example in scoped-glib scoped plain-glib plain; do
  show "$DEMO_BUILD/vkerror/examples/vkerror-example-$example"
done

# binding_trace PROGRAM: "from to symbol" for each error call the dynamic linker bound.
binding_trace() {
  LD_DEBUG=bindings "$DEMO_BUILD/vkerror/examples/$1" 2>&1 >/dev/null |
    sed -n -E "s|.*binding file ([^ ]*/)?([^/ ]+) \[0\] to ([^ ]*/)?([^/ ]+) \[0\]: normal symbol \`(g_(clear_)?(set_)?error[a-z_]*)'.*|\2 \4 \5|p" |
    sort -u
}

# where TRACE FROM SYMBOL: the object that FROM's use of SYMBOL was bound to.
where() {
  awk -v from="$2" -v sym="$3" '$1 ~ from && $3 == sym { print $2; found = 1 }
                                END { if (!found) print "(absent: own code)" }' <<<"$1"
}

say ""
say "Who serves the calls? The dynamic linker's binding trace, side by side."
own=$(binding_trace vkerror-example-plain)
fwd=$(binding_trace vkerror-example-plain-glib)
printf '%-42s %-22s %s\n' "" "vkerror-example-plain" "vkerror-example-plain-glib"
for call in g_error_new_literal g_error_new g_set_error_literal g_set_error g_clear_error g_error_matches; do
  printf '%-42s %-22s %s\n' "program's $call ->" "$(where "$own" '^vkerror-example' "$call")" \
    "$(where "$fwd" '^vkerror-example' "$call")"
done
for lookup in g_error_free g_error_new_valist g_error_new_literal g_set_error_literal g_error_matches; do
  printf '%-42s %-22s %s\n' "library's lookup of $lookup ->" "$(where "$own" '^libvkerror' "$lookup")" \
    "$(where "$fwd" '^libvkerror' "$lookup")"
done
