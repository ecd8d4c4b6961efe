/*
 * Publishes the translation state and the voice suppression switch over one library connection,
 * kept in a reference-counted box. The setters start asynchronous calls and return without a
 * result. The last unref instead switches suppression off with a blocking call before it releases
 * the connection.
 */
#include "lumo_state.hpp"

#include <camera/error_text.hpp>
#include <camera/guards.hpp>

#include "library_error.hpp"

namespace {

constexpr const char *kEntity = "AUDIO_TRANSLATION";

// The enum value is the index, so the texts must keep the enum's order: LUMO_STATE_CAPTURING is 3
// and gives "CAPTURING". A value of 7 or more logs a critical and gives "DISCONNECTED".
const char *state_to_attr(LumoStateKind state) {
  static constexpr const char *kText[LUMO_STATE_LAST] = {
      "DISCONNECTED", "CONNECTING", "READY", "CAPTURING", "PROCESSING", "FAILED", "ERROR",
  };
  g_return_val_if_fail(state < LUMO_STATE_LAST, kText[LUMO_STATE_DISCONNECTED]);
  return kText[state];
}

// Runs when the last reference goes; GLib frees the box afterwards, so ctx is not freed here.
void clear_internal(gpointer data) {
  auto *ctx = static_cast<LumoState *>(data);
  if (ctx->lumo_lib_ctx == nullptr)
    return;
  camera::ErrorPtr error;
  // A failure is only logged, and the connection is released either way.
  if (!lumo_set_voice_suppress_mode(ctx->lumo_lib_ctx, FALSE, camera::out(error)))
    g_warning("Failed to reset voice suppress mode: %s", camera::error_message(error.get()));
  lumo_release(ctx->lumo_lib_ctx);
  ctx->lumo_lib_ctx = nullptr;
}

}  // namespace

LumoState *lumo_state_init(GError **err) {
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  camera::ErrorPtr local;
  camera::Owned<LumoContext, lumo_release> lib(lumo_init(camera::out(local)));
  if (!lib) {
    propagate_library_error(err, local.release(), "Failed to setup LUMO context: ");
    return nullptr;
  }
  auto *ctx = static_cast<LumoState *>(g_atomic_rc_box_alloc0(sizeof(LumoState)));
  // From here clear_internal releases the connection, no longer the guard.
  ctx->lumo_lib_ctx = lib.release();
  return ctx;
}

LumoState *lumo_state_ref(LumoState *ctx) {
  g_return_val_if_fail(ctx != NULL, nullptr);
  return static_cast<LumoState *>(g_atomic_rc_box_acquire(ctx));
}

void lumo_state_unref(LumoState *ctx) {
  g_return_if_fail(ctx != NULL);
  g_atomic_rc_box_release_full(ctx, clear_internal);
}

void lumo_state_set_async(LumoState *ctx, LumoStateKind state) {
  g_return_if_fail(ctx != NULL);
  g_assert(ctx->lumo_lib_ctx);
  const char *attr = state_to_attr(state);
  g_debug("Setting LUMO state: %s", attr);
  lumo_set_entity_state_attr_async(ctx->lumo_lib_ctx, kEntity, attr, nullptr, nullptr);
}

void lumo_state_set_voice_suppress(LumoState *ctx, gboolean on) {
  g_return_if_fail(ctx != NULL);
  g_assert(ctx->lumo_lib_ctx);
  g_debug("Setting voice suppress mode: %s", on ? "ON" : "OFF");
  lumo_set_voice_suppress_mode_async(ctx->lumo_lib_ctx, on, nullptr, nullptr);
}
