/*
 * Turns the device library's virtual input events into calls of two callbacks given by the caller.
 * input_init opens the library, then subscribes with the context itself as the handler's data, so
 * the context must stay alive until input_free has ended the subscription.
 */
#include "input.hpp"

#include <camera/guards.hpp>

#include "library_error.hpp"

namespace {

constexpr guint32 kSessionButton = 2;
constexpr guint32 kMicrophoneButton = 3;

void on_virtual_event(const TavInputVirtualEvent *event, gpointer user_data) {
  auto *ctx = static_cast<InputContext *>(user_data);
  g_assert(event);
  g_assert(ctx);
  // Only the code at the start of the event is ours to read.
  switch (event->code) {
  case kSessionButton:
    if (ctx->on_start != nullptr)
      ctx->on_start(ctx->user_data);
    break;
  case kMicrophoneButton:
    if (ctx->on_toggle != nullptr)
      ctx->on_toggle(ctx->user_data);
    break;
  default:
    break;
  }
}

}  // namespace

InputContext *input_init(InputCallback on_start, InputCallback on_toggle, gpointer user_data,
                         GError **err) {
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  // Zeroed, so that input_free, which the guard runs on an early return, skips a handle or
  // subscription not yet obtained.
  camera::Owned<InputContext, input_free> ctx(g_new0(InputContext, 1));
  // Filled in before subscribing, because the handler reads them from this context.
  ctx->on_start = on_start;
  ctx->on_toggle = on_toggle;
  ctx->user_data = user_data;

  camera::ErrorPtr local;
  ctx->handle = tav_input_init(camera::out(local));
  if (ctx->handle == nullptr) {
    propagate_library_error(err, local.release(), "failed to initialize input context: ");
    return nullptr;
  }
  ctx->subscription =
      tav_input_virtual_subscribe(ctx->handle, on_virtual_event, ctx.get(), camera::out(local));
  if (ctx->subscription == 0) {
    propagate_library_error(err, local.release(), "failed to subscribe to virtual input events: ");
    return nullptr;
  }
  return ctx.release();
}

void input_free(InputContext *ctx) {
  if (ctx == nullptr)
    return;
  // Unsubscribing needs the handle, so it comes before the release.
  if (ctx->subscription != 0)
    tav_input_unsubscribe(ctx->handle, ctx->subscription);
  if (ctx->handle != nullptr)
    tav_input_release(ctx->handle);
  g_free(ctx);
}
