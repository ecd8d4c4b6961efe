// The network mode tracker: mirrors what the device's network manager reports (network mode
// enabled, an IP address, a submode configured), forwards every change to one state
// callback, and passes on requests to switch network mode on and off.
#pragma once

#include <glib.h>

typedef void (*NetworkStateCb)(gint32 enabled, gboolean has_address, gpointer user_data);

// Atomically reference-counted and zeroed at creation: until the network manager has been
// seen every fact reads 0. The last reference ends the subscriptions and the watch and
// releases the library.
struct Network {
  gint32 enabled;
  gint32 has_address;         // boolean
  gint32 submode_configured;  // boolean: the submode fetched when the service appeared is not 0
  NetworkStateCb state_cb;
  gpointer user_data;
  guint32 enabled_subscription;  // 0: none
  guint32 address_subscription;
  guint32 service_watch;
};

// A new tracker with one reference, or null with the error set.
Network *network_init(GError **err);
Network *network_ref(Network *ctx);
// Null is accepted.
void network_unref(Network *ctx);

// Replaces the state callback, called with (enabled, has_address, user_data) at every change.
void network_set_callback(Network *ctx, NetworkStateCb state_cb, gpointer user_data);
gboolean network_has_ip_address(Network *ctx);
gboolean network_net_submode_configured(Network *ctx);

// Ask the network manager to switch network mode on or off; a failure is only logged.
void network_enable(void);
void network_disable(void);
