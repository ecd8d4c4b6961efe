/*
 * Switching off, or a variant without a maximiser, succeeds at once; only an actual failure is
 * logged.
 */
#include "avc_variant.hpp"

#include "avc_log.hpp"

bool avc_variant_maximize_outputs(bool state) {
  if (!state || !avc_variant_ops.maximize_outputs || avc_variant_ops.maximize_outputs())
    return true;
  avc_log(AVC_LOG_ERR, "Failed to maximize output gains after enabling AVC\n");
  return false;
}
