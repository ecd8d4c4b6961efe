#include "input.hpp"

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

  auto *ctx = g_new0(InputContext, 1);
  ctx->on_start = on_start;
  ctx->on_toggle = on_toggle;
  ctx->user_data = user_data;

  GError *local = nullptr;
  ctx->handle = tav_input_init(&local);
  if (ctx->handle == nullptr) {
    propagate_library_error(err, local, "failed to initialize input context: ");
    input_free(ctx);
    return nullptr;
  }
  ctx->subscription = tav_input_virtual_subscribe(ctx->handle, on_virtual_event, ctx, &local);
  if (ctx->subscription == 0) {
    propagate_library_error(err, local, "failed to subscribe to virtual input events: ");
    input_free(ctx);
    return nullptr;
  }
  return ctx;
}

void input_free(InputContext *ctx) {
  if (ctx == nullptr)
    return;
  if (ctx->subscription != 0)
    tav_input_unsubscribe(ctx->handle, ctx->subscription);
  if (ctx->handle != nullptr)
    tav_input_release(ctx->handle);
  g_free(ctx);
}
