// Owners of the GLib and library objects the library's own code holds.
#pragma once

#include "kiv.h"

#include <memory>

namespace kivsim {

template <auto F> struct Deleter {
  template <class T> void operator()(T *p) const { F(p); }
};
using VariantPtr = std::unique_ptr<GVariant, Deleter<g_variant_unref>>;
using MapPtr = std::unique_ptr<KivMap, Deleter<g_object_unref>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<g_error_free>>;
using TextPtr = std::unique_ptr<gchar, Deleter<g_free>>;

}  // namespace kivsim
