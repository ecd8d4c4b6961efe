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
