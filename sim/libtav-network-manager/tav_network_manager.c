/*
 * Wraps the network-manager service's D-Bus interface in plain C calls over one shared, counted
 * connection. Current values come from blocking property reads, later changes from
 * PropertiesChanged signals that are filtered per subscriber, and switching the mode goes through
 * asynchronous method calls. Apart from netmgr_unwatch_service and the finish functions, the calls
 * need a successful netmgr_init first, because they check or use the static connection.
 */
#include "tav-network-manager.h"

#include "system_bus_client.h"

#define NETMGR_BUS_NAME "com.vesk.Netmgr"
#define NETMGR_PATH "/com/vesk/Netmgr"
#define NETMGR_INTERFACE "com.vesk.Netmgr.NetMode"

/* The process's one connection and the number of netmgr_init calls not yet deinitialised. */
static GDBusConnection *connection;
/* Plain statics without a lock, so netmgr_init and netmgr_deinit must not run at the same time in
   different threads. */
static guint users;

/* Just the first call connects: two calls make users 2, and the connection closes at the second
   netmgr_deinit. A failed connect leaves users at 0, so a later call tries again. */
SIM_CLIENT_EXPORT gboolean netmgr_init(GError **error) {
  g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
  if (users == 0) {
    connection = sim_system_bus_connect(error);
    if (connection == NULL)
      return FALSE;
  }
  users++;
  return TRUE;
}

SIM_CLIENT_EXPORT void netmgr_deinit(void) {
  g_return_if_fail(users > 0);
  if (--users == 0) {
    sim_system_bus_disconnect(connection);
    /* Clearing the pointer lets the connection checks in the other functions catch use after the
       last deinit. */
    connection = NULL;
  }
}

typedef struct {
  /* Borrowed, not copied or freed: the callers pass string literals. */
  const char *property;
  NetmgrNetModeHandler handler;
  gpointer user_data;
} Subscriber;

static void on_properties_changed(GDBusConnection *bus, const char *sender, const char *path,
                                  const char *interface, const char *signal, GVariant *parameters,
                                  gpointer user_data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)signal;
  const Subscriber *subscriber = user_data;
  g_autoptr(GVariant) changed = NULL;
  /* The interface name and the list of invalidated properties are skipped. A property announced
     only as invalidated, without a value, therefore causes no handler call. */
  g_variant_get(parameters, "(s@a{sv}as)", NULL, &changed, NULL);
  g_autoptr(GVariant) value = g_variant_lookup_value(changed, subscriber->property, NULL);
  /* One signal can carry several properties or none that this subscriber wants; each subscriber
     picks out its own. */
  if (value == NULL)
    return;
  /* A boolean becomes 0 or 1, the same mapping that fetch uses. */
  int32_t number = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)
                       ? g_variant_get_boolean(value)
                       : g_variant_get_int32(value);
  subscriber->handler(number, subscriber->user_data);
}

/* Reports changes only. A caller that needs the starting value must also fetch it. */
static guint subscribe(const char *property, NetmgrNetModeHandler handler, gpointer user_data) {
  g_return_val_if_fail(connection != NULL, 0);
  g_return_val_if_fail(handler != NULL, 0);
  Subscriber *subscriber = g_new(Subscriber, 1);
  subscriber->property = property;
  subscriber->handler = handler;
  subscriber->user_data = user_data;
  /* NETMGR_INTERFACE is matched against the signal's first argument, the interface whose
     properties changed. Without it, changes of other interfaces on the same path would come
     through as well. */
  return g_dbus_connection_signal_subscribe(connection, NETMGR_BUS_NAME,
                                            "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                            NETMGR_PATH, NETMGR_INTERFACE, G_DBUS_SIGNAL_FLAGS_NONE,
                                            on_properties_changed, subscriber, g_free);
}

SIM_CLIENT_EXPORT guint netmgr_net_mode_subscr_enabled(NetmgrNetModeHandler handler,
                                                       gpointer user_data) {
  return subscribe("Enabled", handler, user_data);
}

SIM_CLIENT_EXPORT guint netmgr_net_mode_subscr_has_address(NetmgrNetModeHandler handler,
                                                           gpointer user_data) {
  return subscribe("HasAddress", handler, user_data);
}

/* Ids belong to the shared connection, so they must be given back before the last netmgr_deinit. */
SIM_CLIENT_EXPORT void netmgr_net_mode_unsubscr(guint subscription) {
  g_return_if_fail(connection != NULL);
  g_dbus_connection_signal_unsubscribe(connection, subscription);
}

SIM_CLIENT_EXPORT guint netmgr_watch_service(GBusNameAppearedCallback appeared,
                                             GBusNameVanishedCallback vanished,
                                             gpointer user_data) {
  g_return_val_if_fail(connection != NULL, 0);
  /* The flag means that watching does not start the service. GIO reports the initial state too, so
     vanished also runs when the service is absent at the start. */
  return g_bus_watch_name_on_connection(connection, NETMGR_BUS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                        appeared, vanished, user_data, NULL);
}

SIM_CLIENT_EXPORT void netmgr_unwatch_service(guint watch) { g_bus_unwatch_name(watch); }

/* Blocks the calling thread until the service answers or the default timeout passes. With
   auto-start off, an absent service gives an error and is not launched. On failure *value is left
   unchanged. */
static gboolean fetch(const char *property, int32_t *value, GError **error) {
  g_return_val_if_fail(connection != NULL, FALSE);
  g_return_val_if_fail(value != NULL, FALSE);
  g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, NETMGR_BUS_NAME, NETMGR_PATH, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", NETMGR_INTERFACE, property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, NULL, error);
  if (reply == NULL)
    return FALSE;
  g_autoptr(GVariant) boxed = NULL;
  /* The reply is a tuple around a variant; this takes out the inner value. A boolean TRUE ends up
     as 1, an int32 of 3 as 3. */
  g_variant_get(reply, "(v)", &boxed);
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
    *value = g_variant_get_boolean(boxed);
  } else if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) {
    *value = g_variant_get_int32(boxed);
  } else {
    /* The D-Bus reply type only promises some variant, so an unexpected inner type has to be
       turned into an error here. */
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                "The network manager sent %s as a value of type %s", property,
                g_variant_get_type_string(boxed));
    return FALSE;
  }
  return TRUE;
}

SIM_CLIENT_EXPORT gboolean netmgr_net_mode_fetch_enabled(int32_t *value, GError **error) {
  return fetch("Enabled", value, error);
}

SIM_CLIENT_EXPORT gboolean netmgr_net_mode_fetch_has_address(int32_t *value, GError **error) {
  return fetch("HasAddress", value, error);
}

SIM_CLIENT_EXPORT gboolean netmgr_net_mode_fetch_submode(int32_t *value, GError **error) {
  return fetch("Submode", value, error);
}

/* Without a connection this returns at once and callback never runs. Otherwise GDBus calls it with
   the connection as source, which is what call_finish expects. */
static void call_async(const char *method, GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(connection != NULL);
  g_dbus_connection_call(connection, NETMGR_BUS_NAME, NETMGR_PATH, NETMGR_INTERFACE, method, NULL,
                         G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, NULL, callback,
                         user_data);
}

static gboolean call_finish(GObject *source, GAsyncResult *result, GError **error) {
  g_return_val_if_fail(G_IS_DBUS_CONNECTION(source), FALSE);
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
  /* The reply carries no data, so its presence alone means success. The resulting mode has to be
     learnt from a fetch or a subscription. */
  return reply != NULL;
}

SIM_CLIENT_EXPORT void netmgr_net_mode_enable_async(GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  call_async("Enable", callback, user_data);
}

SIM_CLIENT_EXPORT gboolean netmgr_net_mode_enable_finish(GObject *source, GAsyncResult *result,
                                                         GError **error) {
  return call_finish(source, result, error);
}

SIM_CLIENT_EXPORT void netmgr_net_mode_disable_async(GAsyncReadyCallback callback,
                                                     gpointer user_data) {
  call_async("Disable", callback, user_data);
}

SIM_CLIENT_EXPORT gboolean netmgr_net_mode_disable_finish(GObject *source, GAsyncResult *result,
                                                          GError **error) {
  return call_finish(source, result, error);
}
