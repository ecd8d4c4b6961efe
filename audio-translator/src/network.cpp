/*
 * Keeps a cached copy of the network manager's state, fed along two paths: a full fetch when the
 * service appears, and a handler each for changes of the enabled and address facts. Both paths
 * store first and then call the state callback with the cached pair. The getters read the cache
 * alone, and the enable and disable requests do not touch it, so a switch shows only once the
 * manager reports it. A tracker starts at network_init, and its last network_unref undoes that
 * setup.
 */
#include "network.hpp"

#include <tav-network-manager.h>

#include <utility>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>

#include "library_error.hpp"

namespace {

const char *bool_text(gboolean value) { return value ? "true" : "false"; }

// The value is stored before the callback runs, so a getter called from inside it already sees the
// change. The address passed along is the last one known, 0 if none has been reported.
void network_enabled_changed_handler(int32_t value, gpointer user_data) {
  auto *ctx = static_cast<Network *>(user_data);
  g_debug("Network enabled state changed: enabled=%d", value);
  ctx->enabled = value;
  if (ctx->state_cb != nullptr)
    ctx->state_cb(value, ctx->has_address, ctx->user_data);
}

void network_has_address_changed_handler(int32_t value, gpointer user_data) {
  auto *ctx = static_cast<Network *>(user_data);
  g_debug("Network address state changed: has_address=%s", bool_text(value));
  ctx->has_address = value;
  if (ctx->state_cb != nullptr)
    ctx->state_cb(ctx->enabled, value, ctx->user_data);
}

// The three facts in order, stopping at the first that cannot be fetched; nothing is
// stored unless all three were.
gboolean network_fetch_values(Network *ctx, GError **err) {
  int32_t enabled = 0;
  int32_t has_address = 0;
  int32_t submode = 0;
  if (!netmgr_net_mode_fetch_enabled(&enabled, err) ||
      !netmgr_net_mode_fetch_has_address(&has_address, err) ||
      !netmgr_net_mode_fetch_submode(&submode, err))
    return FALSE;
  ctx->enabled = enabled;
  ctx->has_address = has_address;
  // Any non-zero submode counts: 0 is stored as 0, 3 as 1. The field is written nowhere else, so
  // its getter answers as of the last successful fetch.
  ctx->submode_configured = submode != 0;
  return TRUE;
}

void netmgr_service_appeared(GDBusConnection *, const char *, const char *, gpointer user_data) {
  auto *ctx = static_cast<Network *>(user_data);
  g_debug("Network manager service appeared, updating network state");
  camera::ErrorPtr error;
  // A failed fetch leaves the earlier values in place and the callback uncalled.
  if (!network_fetch_values(ctx, camera::out(error))) {
    g_warning("Failed to update network state: %s", camera::error_message(error.get()));
    return;
  }
  g_message("Network state: enabled=%d, has_address=%s", ctx->enabled, bool_text(ctx->has_address));
  if (ctx->state_cb != nullptr)
    ctx->state_cb(ctx->enabled, ctx->has_address, ctx->user_data);
}

// The cached facts stay as they were, so the getters go on returning the last known values.
void network_service_vanished(GDBusConnection *, const char *, gpointer) {
  g_debug("Network manager service vanished");
}

using RequestFinish = gboolean (*)(GObject *, GAsyncResult *, GError **);

// The end of an enable or disable request: only a failure is worth a line.
void finish_request(RequestFinish finish, GObject *source, GAsyncResult *async_res,
                    const char *request) {
  g_assert(source);
  g_assert(async_res);
  camera::ErrorPtr error;
  if (!finish(source, async_res, camera::out(error)))
    g_warning("Network %s request failed: %s", request, camera::error_message(error.get()));
}

void network_enable_result(GObject *source, GAsyncResult *async_res, gpointer) {
  finish_request(netmgr_net_mode_enable_finish, source, async_res, "enable");
}

void network_disable_result(GObject *source, GAsyncResult *async_res, gpointer) {
  finish_request(netmgr_net_mode_disable_finish, source, async_res, "disable");
}

void clear_internal(gpointer data) {
  auto *ctx = static_cast<Network *>(data);
  // The handlers hold ctx as a bare pointer, so the subscriptions and the watch must end before
  // its memory goes. An id of 0 means there is nothing to end. The library is released last
  // because these calls still need it.
  for (guint32 *subscription : {&ctx->enabled_subscription, &ctx->address_subscription}) {
    if (*subscription != 0)
      netmgr_net_mode_unsubscr(std::exchange(*subscription, 0));
  }
  if (ctx->service_watch != 0)
    netmgr_unwatch_service(std::exchange(ctx->service_watch, 0));
  netmgr_deinit();
}

}  // namespace

Network *network_init(GError **err) {
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  camera::ErrorPtr local;
  if (!netmgr_init(camera::out(local))) {
    propagate_library_error(err, local.release(), "Failed to initialize network manager library: ");
    return nullptr;
  }
  // No constructor runs on this memory, so Network has to stay a plain struct for which all zeroes
  // is a valid state.
  auto *ctx = static_cast<Network *>(g_atomic_rc_box_alloc0(sizeof(Network)));
  ctx->enabled_subscription = netmgr_net_mode_subscr_enabled(network_enabled_changed_handler, ctx);
  ctx->address_subscription =
      netmgr_net_mode_subscr_has_address(network_has_address_changed_handler, ctx);
  ctx->service_watch = netmgr_watch_service(netmgr_service_appeared, network_service_vanished, ctx);
  return ctx;
}

Network *network_ref(Network *ctx) {
  g_return_val_if_fail(ctx != NULL, nullptr);
  return static_cast<Network *>(g_atomic_rc_box_acquire(ctx));
}

void network_unref(Network *ctx) {
  // clear_internal runs only when the count reaches zero, and GLib frees the memory after it, so
  // it must not free ctx itself.
  if (ctx != nullptr)
    g_atomic_rc_box_release_full(ctx, clear_internal);
}

void network_set_callback(Network *ctx, NetworkStateCb state_cb, gpointer user_data) {
  g_return_if_fail(ctx != NULL);
  g_return_if_fail(state_cb != NULL);
  // The current state is not replayed to a new callback; it first hears of the next report.
  ctx->state_cb = state_cb;
  ctx->user_data = user_data;
}

gboolean network_has_ip_address(Network *ctx) {
  g_return_val_if_fail(ctx != NULL, FALSE);
  return ctx->has_address;
}

gboolean network_net_submode_configured(Network *ctx) {
  g_return_val_if_fail(ctx != NULL, FALSE);
  return ctx->submode_configured;
}

void network_enable(void) { netmgr_net_mode_enable_async(network_enable_result, nullptr); }

void network_disable(void) { netmgr_net_mode_disable_async(network_disable_result, nullptr); }
