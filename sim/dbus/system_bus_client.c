/*
 * Opens separate connections to the system bus and closes them again. The service variant builds
 * on the plain connect, asks the bus whether the name has an owner, and hands the connection over
 * only if it has. Whoever receives a connection ends it with the disconnect function.
 */
#include "system_bus_client.h"

GDBusConnection *sim_system_bus_connect(GError **error) {
  g_autofree char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, NULL, error);
  if (address == NULL)
    return NULL;
  /* Unlike g_bus_get_sync, this does not return the process-wide shared connection, so closing it
     disturbs no other user. The message bus flag makes GDBus send the Hello call that a bus
     expects first. */
  return g_dbus_connection_new_for_address_sync(address,
                                                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
                                                NULL, NULL, error);
}

GDBusConnection *sim_system_bus_connect_to_service(const char *name, const char *what,
                                                   GError **error) {
  GDBusConnection *connection = sim_system_bus_connect(error);
  if (connection == NULL)
    return NULL;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      NULL, error);
  /* Stays FALSE both when the call fails and when the name has no owner; error is set in either
     case, so one branch below cleans up for both. */
  gboolean present = FALSE;
  if (reply != NULL) {
    g_variant_get(reply, "(b)", &present);
    if (!present)
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                  "The %s service %s is not on the system bus", what, name);
  }
  if (!present) {
    sim_system_bus_disconnect(connection);
    return NULL;
  }
  return connection;
}

void sim_system_bus_disconnect(GDBusConnection *connection) {
  /* Calls sent without waiting for their reply must still reach the service. */
  g_dbus_connection_flush_sync(connection, NULL, NULL);
  g_dbus_connection_close_sync(connection, NULL, NULL);
  g_object_unref(connection);
}
