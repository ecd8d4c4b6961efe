/* The input-event library: the device's virtual input events (what its keys and gestures
 * mean, decided by the input service "com.vesk.Input" on the system bus), delivered to
 * subscribers on their main context. */
#ifndef TAV_INPUT_H
#define TAV_INPUT_H

#include <gio/gio.h>
#include <stdint.h>

G_BEGIN_DECLS

typedef struct TavInput TavInput;

/* What a subscriber is told of one virtual event. Always begins with the event code. */
typedef struct TavInputVirtualEvent {
  uint32_t code;
} TavInputVirtualEvent;

/* Runs on the main context that was the thread's default when subscribing. event is valid
 * for the call only. */
typedef void (*TavInputVirtualHandler)(const TavInputVirtualEvent *event, gpointer user_data);

/* Connects to the input service; NULL with the error set when the bus or the service is
 * not there. Release with tav_input_release. */
TavInput *tav_input_init(GError **error);

/* Registers with the input service and calls handler for every virtual event from now on.
 * Returns the subscription's id, or 0 with the error set. */
guint tav_input_virtual_subscribe(TavInput *input, TavInputVirtualHandler handler,
                                  gpointer user_data, GError **error);

/* handler is not called again for this subscription. */
void tav_input_unsubscribe(TavInput *input, guint subscription);

/* Ends every subscription left and disconnects. NULL is accepted. */
void tav_input_release(TavInput *input);

G_END_DECLS

#endif
