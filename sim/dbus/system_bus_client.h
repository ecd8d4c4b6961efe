/* The stand-in client libraries' way onto the system bus: a connection of their own (so
 * that releasing a library closes it, and a test's private bus going away does not end the
 * process), and the check that a device service is there to talk to. */
#ifndef SIM_SYSTEM_BUS_CLIENT_H
#define SIM_SYSTEM_BUS_CLIENT_H

#include <gio/gio.h>

G_BEGIN_DECLS

/* Marks a client library's own functions: everything else stays inside the library. */
#define SIM_CLIENT_EXPORT __attribute__((visibility("default")))

/* A new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), or NULL with the
 * error set. */
GDBusConnection *sim_system_bus_connect(GError **error);

/* A new connection to the system bus on which the service `name` is present, or NULL with
 * the error set: the bus's own, or "The <what> service <name> is not on the system bus". */
GDBusConnection *sim_system_bus_connect_to_service(const char *name, const char *what,
                                                   GError **error);

/* Sends what is queued and closes the connection, then drops the caller's reference. */
void sim_system_bus_disconnect(GDBusConnection *connection);

G_END_DECLS

#endif
