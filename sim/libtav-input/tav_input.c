/*
 * Turns the input service's D-Bus signals into plain handler calls. A TavInput holds the
 * connection that subscribing, unsubscribing and releasing work on, plus the ids of live
 * subscriptions. Subscribing first asks the service for permission and then adds a signal
 * subscription, whose Subscriber record leads on_virtual_event_signal to the right handler.
 * Release ends the remaining subscriptions before it disconnects.
 */
#include "tav-input.h"

#include "system_bus_client.h"

#define INPUT_BUS_NAME "com.vesk.Input"
#define INPUT_PATH "/com/vesk/Input"
#define INPUT_INTERFACE "com.vesk.Input"

/* The id array has no lock, so calls on one handle must not overlap across threads. */
struct TavInput {
  GDBusConnection *connection;
  GArray *subscriptions; /* guint ids not yet ended */
};

/* One heap record per subscription. Subscribing the same handler twice therefore gives two ids and
   two calls per event. */
typedef struct {
  TavInputVirtualHandler handler;
  gpointer user_data;
} Subscriber;

SIM_CLIENT_EXPORT TavInput *tav_input_init(GError **error) {
  g_return_val_if_fail(error == NULL || *error == NULL, NULL);

  GDBusConnection *connection = sim_system_bus_connect_to_service(INPUT_BUS_NAME, "input", error);
  if (connection == NULL)
    return NULL;
  TavInput *input = g_new0(TavInput, 1);
  input->connection = connection;
  input->subscriptions = g_array_new(FALSE, FALSE, sizeof(guint));
  return input;
}

static void on_virtual_event_signal(GDBusConnection *connection, const char *sender,
                                    const char *path, const char *interface, const char *signal,
                                    GVariant *parameters, gpointer user_data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)signal;
  const Subscriber *subscriber = user_data;
  /* The event lives on this stack frame, so a handler must copy what it wants to keep. */
  TavInputVirtualEvent event = {0};
  g_variant_get(parameters, "(u)", &event.code);
  subscriber->handler(&event, subscriber->user_data);
}

SIM_CLIENT_EXPORT guint tav_input_virtual_subscribe(TavInput *input, TavInputVirtualHandler handler,
                                                    gpointer user_data, GError **error) {
  g_return_val_if_fail(input != NULL, 0);
  g_return_val_if_fail(handler != NULL, 0);
  g_return_val_if_fail(error == NULL || *error == NULL, 0);

  /* The service may refuse a subscriber (the device decides who hears its keys). */
  GVariant *reply = g_dbus_connection_call_sync(
      input->connection, INPUT_BUS_NAME, INPUT_PATH, INPUT_INTERFACE, "Subscribe", NULL,
      G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, -1, NULL, error);
  /* A refusal or a timeout has already filled in the error, and nothing has been allocated yet. */
  if (reply == NULL)
    return 0;
  g_variant_unref(reply);

  Subscriber *subscriber = g_new(Subscriber, 1);
  subscriber->handler = handler;
  subscriber->user_data = user_data;
  /* GDBus now owns the record and frees it with g_free once the subscription is gone, so it must
     not be freed here. Its ids are never zero, which leaves 0 free to mean failure. */
  guint subscription = g_dbus_connection_signal_subscribe(
      input->connection, INPUT_BUS_NAME, INPUT_INTERFACE, "VirtualEvent", INPUT_PATH, NULL,
      G_DBUS_SIGNAL_FLAGS_NONE, on_virtual_event_signal, subscriber, g_free);
  g_array_append_val(input->subscriptions, subscription);
  return subscription;
}

SIM_CLIENT_EXPORT void tav_input_unsubscribe(TavInput *input, guint subscription) {
  g_return_if_fail(input != NULL);
  for (guint i = 0; i < input->subscriptions->len; i++) {
    if (g_array_index(input->subscriptions, guint, i) == subscription) {
      /* The last id moves into the gap: removing 4 from 4, 7, 9 leaves 9, 7. Order does not matter
         because lookups scan the whole array. */
      g_array_remove_index_fast(input->subscriptions, i);
      g_dbus_connection_signal_unsubscribe(input->connection, subscription);
      return;
    }
  }
  /* An id that is not in the array, such as 0 or one already ended, never reaches the connection. */
  g_warning("tav_input_unsubscribe: no subscription %u", subscription);
}

SIM_CLIENT_EXPORT void tav_input_release(TavInput *input) {
  if (input == NULL)
    return;
  for (guint i = 0; i < input->subscriptions->len; i++)
    g_dbus_connection_signal_unsubscribe(input->connection,
                                         g_array_index(input->subscriptions, guint, i));
  g_array_free(input->subscriptions, TRUE);
  sim_system_bus_disconnect(input->connection);
  g_free(input);
}
