/*
 * Converts two bytes to hex text through vaultwrap, prints it and frees it.
 */
#include <stdio.h>

#include <vaultwrap.h>

int main(void) {
  const guint8 bytes[] = {0xca, 0xfe};
  gchar *hex = vaultwrap_binary_to_hex_string(bytes, sizeof bytes);
  puts(hex);
  g_free(hex);
  return 0;
}
