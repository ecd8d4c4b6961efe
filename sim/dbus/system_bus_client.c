#include "system_bus_client.h"

GDBusConnection *sim_system_bus_connect(GError **error) {
  g_autofree char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, NULL, error);
  if (address == NULL)
    return NULL;
  return g_dbus_connection_new_for_address_sync(
      address,
      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
      NULL, NULL, error);
}

gboolean sim_system_bus_has_owner(GDBusConnection *connection, const char *name,
                                  gboolean *has_owner, GError **error) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, NULL, error);
  if (reply == NULL)
    return FALSE;
  g_variant_get(reply, "(b)", has_owner);
  return TRUE;
}

void sim_system_bus_disconnect(GDBusConnection *connection) {
  /* Calls sent without waiting for their reply must still reach the service. */
  g_dbus_connection_flush_sync(connection, NULL, NULL);
  g_dbus_connection_close_sync(connection, NULL, NULL);
  g_object_unref(connection);
}
