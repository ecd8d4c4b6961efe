// Cost of an error set through the library, which forwards to GLib when GLib is in the
// process, against the same call made to GLib directly.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <glib.h>

#include <cstdlib>

namespace {

using SetError = void (*)(GError **, GQuark, int, const char *, ...);
using ErrorFree = void (*)(GError *);

template <class F> F glib_function(const char *name) {
  void *glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  void *function = glib != nullptr ? dlsym(glib, name) : nullptr;
  if (function == nullptr)
    std::abort();
  return reinterpret_cast<F>(function);
}

template <class Set, class Free> void set_and_free(benchmark::State &state, Set set, Free release) {
  const GQuark domain = g_quark_from_static_string("bench-error-quark");
  int i = 0;
  for (auto _ : state) {
    GError *error = nullptr;
    set(&error, domain, 3, "write of %d bytes to '%s' failed", ++i, "segment-0001.mp4");
    benchmark::DoNotOptimize(error);
    release(error);
  }
}

// g_set_error as linked: the library's, which forwards (g_error_free is GLib's in both).
void forwarded(benchmark::State &state) { set_and_free(state, g_set_error, g_error_free); }

void glib_direct(benchmark::State &state) {
  set_and_free(state, glib_function<SetError>("g_set_error"),
               glib_function<ErrorFree>("g_error_free"));
}

}  // namespace

BENCHMARK(forwarded);
BENCHMARK(glib_direct);
BENCHMARK_MAIN();
