/* The least any command of the video platform does: load the platform library (and GLib
 * and GObject with it), take the character set and the messages' language from the
 * environment as the applets do, touch the platform's type system, and exit. scripts/bench
 * shows the applets' start against it beside their start against `true`: what is left
 * above it is the applets' own work and the C++ runtime. */
#include <kiv.h>

#include <locale.h>

int main(void) {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  g_type_ensure(kiv_map_get_type());
  return 0;
}
