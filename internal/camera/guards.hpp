// Ownership guards for C and GLib objects held by C++ code. Header-only and internal:
// never installed, so it is no part of any library's interface.
#pragma once

#include <memory>

#if __has_include(<glib-object.h>)
#include <glib-object.h>
#endif

namespace camera {

// Releases with the C function F; stateless, so a guard is as small as the pointer.
template <auto F> struct Deleter {
  template <class T> void operator()(T *p) const { F(p); }
};

// The one owner of a T released with F; hand it on with .release().
template <class T, auto F> using Owned = std::unique_ptr<T, Deleter<F>>;

// Lends a guard to a C function's T** out-parameter for one call and keeps whatever the
// function leaves there, as passing &p of a plain pointer would:
// call(…, camera::out(error)). The guard is written back at the end of the full
// expression, so read it in the next statement.
template <class Guard> class OutParam {
public:
  explicit OutParam(Guard &guard) : guard_(guard), raw_(guard.release()) {}
  ~OutParam() { guard_.reset(raw_); }
  OutParam(const OutParam &) = delete;
  OutParam &operator=(const OutParam &) = delete;
  operator typename Guard::pointer *() { return &raw_; }

private:
  Guard &guard_;
  typename Guard::pointer raw_;
};
template <class Guard> OutParam<Guard> out(Guard &guard) { return OutParam<Guard>(guard); }

// Modules built against GLib share these; the others (jansson, sd-bus) see only the above.
// GLib's headers come in whenever they are on the include path, so a file that declares
// GError itself (vkerror.h without GLib) must not have them there.
#if __has_include(<glib-object.h>)
using TextPtr = Owned<gchar, g_free>;
using StrvPtr = Owned<gchar *, g_strfreev>;
using ErrorPtr = Owned<GError, g_error_free>;
using VariantPtr = Owned<GVariant, g_variant_unref>;
template <class T> using ObjectPtr = Owned<T, g_object_unref>;
#endif

}  // namespace camera
