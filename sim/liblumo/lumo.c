/*
 * Forwards each request as a D-Bus method call on a connection owned by a LumoContext. lumo_init
 * opens that connection and must succeed first; lumo_release ends it. The two asynchronous setters
 * share call_async, while the blocking setter makes its own call and turns the reply into a
 * boolean. No entity state or mode is kept here, so repeated requests are sent again.
 */
#include "lumo.h"

#include "system_bus_client.h"

#define LUMO_BUS_NAME "com.vesk.Lumo"
#define LUMO_PATH "/com/vesk/Lumo"
#define LUMO_INTERFACE "com.vesk.Lumo"

struct LumoContext {
  GDBusConnection *connection;
};

SIM_CLIENT_EXPORT LumoContext *lumo_init(GError **error) {
  g_return_val_if_fail(error == NULL || *error == NULL, NULL);

  GDBusConnection *connection =
      sim_system_bus_connect_to_service(LUMO_BUS_NAME, "indicator", error);
  if (connection == NULL)
    return NULL;
  /* Allocated only once the connection exists, so the failure path has nothing to free. */
  LumoContext *ctx = g_new0(LumoContext, 1);
  ctx->connection = connection;
  return ctx;
}

/* Expects an empty reply: GDBus reports one of another type as an error. The -1 selects GDBus's
   default timeout. A floating parameters value is consumed by the call, so callers do not unref
   it. */
static void call_async(LumoContext *ctx, const char *method, GVariant *parameters,
                       GAsyncReadyCallback callback, gpointer user_data) {
  g_dbus_connection_call(ctx->connection, LUMO_BUS_NAME, LUMO_PATH, LUMO_INTERFACE, method,
                         parameters, G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, -1, NULL,
                         callback, user_data);
}

SIM_CLIENT_EXPORT void lumo_set_entity_state_attr_async(LumoContext *ctx, const char *entity,
                                                        const char *state,
                                                        GAsyncReadyCallback callback,
                                                        gpointer user_data) {
  g_return_if_fail(ctx != NULL);
  g_return_if_fail(entity != NULL);
  g_return_if_fail(state != NULL);
  call_async(ctx, "SetEntityStateAttr", g_variant_new("(ss)", entity, state), callback, user_data);
}

SIM_CLIENT_EXPORT void lumo_set_voice_suppress_mode_async(LumoContext *ctx, gboolean mode,
                                                          GAsyncReadyCallback callback,
                                                          gpointer user_data) {
  g_return_if_fail(ctx != NULL);
  call_async(ctx, "SetVoiceSuppressMode", g_variant_new("(b)", mode), callback, user_data);
}

SIM_CLIENT_EXPORT gboolean lumo_set_voice_suppress_mode(LumoContext *ctx, gboolean mode,
                                                        GError **error) {
  g_return_val_if_fail(ctx != NULL, FALSE);
  g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
  GVariant *reply = g_dbus_connection_call_sync(
      ctx->connection, LUMO_BUS_NAME, LUMO_PATH, LUMO_INTERFACE, "SetVoiceSuppressMode",
      g_variant_new("(b)", mode), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, -1, NULL, error);
  if (reply == NULL)
    return FALSE;
  /* The reply carries no values; its presence alone means success. */
  g_variant_unref(reply);
  return TRUE;
}

SIM_CLIENT_EXPORT void lumo_release(LumoContext *ctx) {
  if (ctx == NULL)
    return;
  sim_system_bus_disconnect(ctx->connection);
  g_free(ctx);
}
