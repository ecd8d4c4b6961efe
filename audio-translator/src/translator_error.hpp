// The error domain that every module of the translator raises its own errors in. Where a
// failure is GIO's own kind (a cancelled request, a component that could not be made), the
// module uses GIO's domain instead and says so where it does.
#pragma once

#include <glib.h>

#define TRANSLATOR_ERROR (translator_error_quark())

enum TranslatorError {
  TRANSLATOR_ERROR_CONFIG = 1,    // token or config file cannot be loaded or unpacked
  TRANSLATOR_ERROR_PIPELINE = 2,  // a GStreamer element or pipeline failed
  TRANSLATOR_ERROR_BUSY = 3,      // playback already in progress
  TRANSLATOR_ERROR_PROTOCOL = 4,  // the cloud exchange cannot be made or understood
  TRANSLATOR_ERROR_HTTP = 5,      // the cloud service answered with a non-2xx status
};

GQuark translator_error_quark(void);
