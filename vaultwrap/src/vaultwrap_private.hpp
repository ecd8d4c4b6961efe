// Helpers shared by the library's modules; nothing here is exported.
#pragma once

namespace vaultwrap {

// Every diagnostic format starts with "%s"; callers embedding the library all see the
// same empty prefix today, and the format stays ready for one.
inline constexpr const char *log_prefix = "";

}  // namespace vaultwrap
