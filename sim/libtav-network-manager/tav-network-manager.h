/* The network-manager client library: the device's network mode (enabled, IP address,
 * submode), its changes, and the network-manager service's presence, from the service
 * "com.vesk.Netmgr" on the system bus. One connection per process, opened by the first
 * netmgr_init and closed by the matching last netmgr_deinit. Handlers run on the main
 * context that was the thread's default when they were registered. */
#ifndef TAV_NETWORK_MANAGER_H
#define TAV_NETWORK_MANAGER_H

#include <gio/gio.h>
#include <stdint.h>

G_BEGIN_DECLS

/* Given the new value of a network-mode fact at every change. */
typedef void (*NetmgrNetModeHandler)(int32_t value, gpointer user_data);

/* Connects to the system bus (the service need not be there yet). FALSE with the error
 * set when the bus cannot be reached. Every successful call is matched by netmgr_deinit. */
gboolean netmgr_init(GError **error);
void netmgr_deinit(void);

/* Subscriptions to changes of "network mode enabled" (0 off, 1 on) and of "the device has
 * an IP address" (0 or 1). Return the id to give to netmgr_net_mode_unsubscr. */
guint netmgr_net_mode_subscr_enabled(NetmgrNetModeHandler handler, gpointer user_data);
guint netmgr_net_mode_subscr_has_address(NetmgrNetModeHandler handler, gpointer user_data);
void netmgr_net_mode_unsubscr(guint subscription);

/* Watches the network-manager service: appeared runs when it is on the bus (at once when it
 * already is), vanished when it leaves. Returns the id to give to netmgr_unwatch_service. */
guint netmgr_watch_service(GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished,
                           gpointer user_data);
void netmgr_unwatch_service(guint watch);

/* Ask the service for the current value; FALSE with the error set when it cannot answer.
 * The submode is 0 when none is configured. */
gboolean netmgr_net_mode_fetch_enabled(int32_t *value, GError **error);
gboolean netmgr_net_mode_fetch_has_address(int32_t *value, GError **error);
gboolean netmgr_net_mode_fetch_submode(int32_t *value, GError **error);

/* Ask the service to switch network mode on or off. callback runs on the main context
 * with a source object and the result, to be given to the matching _finish. */
void netmgr_net_mode_enable_async(GAsyncReadyCallback callback, gpointer user_data);
gboolean netmgr_net_mode_enable_finish(GObject *source, GAsyncResult *result, GError **error);
void netmgr_net_mode_disable_async(GAsyncReadyCallback callback, gpointer user_data);
gboolean netmgr_net_mode_disable_finish(GObject *source, GAsyncResult *result, GError **error);

G_END_DECLS

#endif
