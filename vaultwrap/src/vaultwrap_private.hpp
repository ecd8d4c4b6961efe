// Helpers shared by the library's modules; nothing here is exported.
#pragma once

#include <memory>

namespace vaultwrap {

// Every diagnostic format starts with "%s"; callers embedding the library all see the
// same empty prefix today, and the format stays ready for one.
inline constexpr const char *log_prefix = "";

template <auto F> struct Deleter {
  template <class T> void operator()(T *p) const { F(p); }
};

}  // namespace vaultwrap
