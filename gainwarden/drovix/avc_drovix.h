/* The DSP control service calls of the drovix AVC plug-in, exported beside the frame. */
#ifndef GAINWARDEN_AVC_DROVIX_H
#define GAINWARDEN_AVC_DROVIX_H

#include <stdbool.h>

#include "avc_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls method of the service's object for that device with one JSON text; returns a
 * copy of the reply text for the caller to free, or NULL. */
AVC_EXPORT char *avc_drovix_call(const char *device_id, const char *io_type, const char *io_id,
                                 const char *method, const char *json);
/* Sends the state to the service; true when it replied. */
AVC_EXPORT bool avc_drovix_set_enabled(const char *device_id, const char *io_type,
                                       const char *io_id, bool state);

#ifdef __cplusplus
}
#endif

#endif /* GAINWARDEN_AVC_DROVIX_H */
