// Guards of the C objects the plug-in's modules own: jansson values, sd-bus connections,
// messages and error records, and text that the C library allocated (asprintf, strdup,
// json_dumps).
#pragma once

#include <jansson.h>
#include <systemd/sd-bus.h>

#include <cstdlib>

#include <camera/guards.hpp>

using JsonPtr = camera::Owned<json_t, json_decref>;
using FreePtr = camera::Owned<char, free>;
// A connection of its own: what is queued on it goes out before it closes.
using BusPtr = camera::Owned<sd_bus, sd_bus_flush_close_unref>;
using BusMessagePtr = camera::Owned<sd_bus_message, sd_bus_message_unref>;
// Frees what a failed call left in a caller-owned error record.
using BusErrorGuard = camera::Owned<sd_bus_error, sd_bus_error_free>;
