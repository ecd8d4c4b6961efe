/* The indicator library: shows the state of the device's functions (entities) to the
 * wearer and switches the voice suppression mode. A client of the indicator service
 * "com.vesk.Lumo" on the system bus. */
#ifndef LUMO_H
#define LUMO_H

#include <gio/gio.h>

G_BEGIN_DECLS

typedef struct LumoContext LumoContext;

/* Connects to the indicator service; NULL with the error set when the bus or the service
 * is not there. Release with lumo_release. */
LumoContext *lumo_init(GError **error);

/* Shows state for entity. callback (may be NULL: nothing is reported back) runs with the
 * bus connection as its source object; g_dbus_connection_call_finish gives the outcome. */
void lumo_set_entity_state_attr_async(LumoContext *ctx, const char *entity, const char *state,
                                      GAsyncReadyCallback callback, gpointer user_data);

/* Switches voice suppression on or off; callback as above. */
void lumo_set_voice_suppress_mode_async(LumoContext *ctx, gboolean mode,
                                        GAsyncReadyCallback callback, gpointer user_data);

/* Switches voice suppression on or off and waits for the service's answer. */
gboolean lumo_set_voice_suppress_mode(LumoContext *ctx, gboolean mode, GError **error);

/* Sends what is still queued and disconnects. NULL is accepted. */
void lumo_release(LumoContext *ctx);

G_END_DECLS

#endif
