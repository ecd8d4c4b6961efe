/*
 * Runs the registry program with arguments built from the wanted plug-ins, then gathers in
 * options_ the environment a driver is to be started with. The registry comes first, in the
 * initialiser, because the constructor's body reads the values it reported.
 */
#include "audio_start.hpp"

#include <filesystem>

namespace translator_test {
namespace {

std::vector<std::string> registry_argv(const std::vector<std::string> &plugins, bool stand_ins) {
  std::vector<std::string> argv = {SIM_PRIVATE_REGISTRY};
  if (stand_ins)
    argv.insert(argv.end(), {"--build", CAMERA_BUILD});
  else
    argv.push_back("--without-stand-ins");
  if (!plugins.empty()) {
    std::string names;
    // Joins with commas and no trailing one: "pipewire" and "audio" give "pipewire,audio".
    for (const std::string &plugin : plugins)
      names += (names.empty() ? "" : ",") + plugin;
    argv.insert(argv.end(), {"--system-plugins", names, "--system-plugin-dir", GST_PLUGINS_DIR});
  }
  return argv;
}

}  // namespace

AudioStart::AudioStart(const testsupport::TempDir &dir, const std::vector<std::string> &plugins,
                       bool stand_ins)
    : registry_(registry_argv(plugins, stand_ins)) {
  // An empty runtime folder: no PipeWire answers there.
  std::filesystem::create_directory(dir.file("runtime"));
  options_.env = {{"XDG_RUNTIME_DIR", dir.file("runtime").string()}};
  for (const char *name : {"GST_PLUGIN_PATH", "GST_REGISTRY"})
    options_.env.push_back({name, registry_.value(name)});
  // Restricts the system path only when a list was given, matching --system-plugins above.
  if (!plugins.empty())
    options_.env.push_back({"GST_PLUGIN_SYSTEM_PATH", registry_.value("GST_PLUGIN_SYSTEM_PATH")});
}

}  // namespace translator_test
