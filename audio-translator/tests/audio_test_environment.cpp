// Linked into the test programs that run GStreamer: the encoder stand-in is found through a
// plug-in folder and a registry of the tests' own, set before main so that every pipeline
// of the program (and every program it starts) sees them.
#include <glib.h>

namespace {

struct AudioTestEnvironment {
  AudioTestEnvironment() {
    g_setenv("GST_PLUGIN_PATH", SIM_GST_PLUGIN_PATH, TRUE);
    g_setenv("GST_REGISTRY", AUDIO_TEST_GST_REGISTRY, TRUE);
  }
} audio_test_environment;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Leaks that are not ours, named as narrowly as their stacks allow:
// - GStreamer makes more quarks than GLib's first quark table holds, and GLib leaves the
//   old table behind on purpose (lookups read it without a lock). It was made while GLib
//   initialised, which only the full unwinder sees through GLib's frames.
// - Debian 12's GStreamer PipeWire plug-in leaks a copy of its buffer pool's configuration
//   whenever pipewiresink negotiates.
// The sanitizer runtime looks these up in the program, so they must be visible to it.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:_dl_init\n"
         "leak:libgstpipewire.so\n";
}
#endif
