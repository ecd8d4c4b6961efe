/* The output gain maximiser of the plug-ins that drive the device's own outputs: every
 * output channel the audio control library reports is set to its highest gain and
 * unmuted through the audio control service. */
#ifndef GAINWARDEN_AVC_GAIN_MAXIMISER_H
#define GAINWARDEN_AVC_GAIN_MAXIMISER_H

#include <stdbool.h>

#include "avc_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True when every element of every output was set; false at the first failure, which
 * ends the walk and leaves the elements already set as they are. */
AVC_EXPORT bool unmute_and_maximized_output_gains(void);

#ifdef __cplusplus
}
#endif

#endif /* GAINWARDEN_AVC_GAIN_MAXIMISER_H */
