#include "avc_instance.hpp"

#include <cstdlib>

void avc_instance_destroy(void *instance) {
  auto *settings = static_cast<avc_settings *>(instance);
  if (!settings)
    return;
  free(settings->calibration);
  free(settings);
}
