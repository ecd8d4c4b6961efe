// Helpers shared by the library's modules; nothing here is exported.
#pragma once

#include <glib.h>

#include <camera/guards.hpp>

namespace vaultwrap {

// The library's one failure path: a GLib warning without a log domain, naming the step that
// failed, before the null or false result; callers' logs match these texts as written.
// Every diagnostic format starts with "%s": callers embedding the library all see the same
// empty prefix today, and the format stays ready for one.
inline constexpr const char *log_prefix = "";

// A buffer handed to the caller, who releases it with g_free.
using BufferPtr = camera::Owned<guint8, g_free>;

}  // namespace vaultwrap
