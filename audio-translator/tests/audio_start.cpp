#include "audio_start.hpp"

#include <filesystem>

namespace translator_test {

testsupport::RunOptions audio_start_options(const testsupport::TempDir &dir,
                                            const std::vector<std::string> &plugins,
                                            bool stand_ins) {
  testsupport::RunOptions options;
  // An empty runtime folder: no PipeWire answers there.
  std::filesystem::create_directory(dir.file("runtime"));
  options.env = {{"XDG_RUNTIME_DIR", dir.file("runtime").string()},
                 {"GST_REGISTRY", dir.file("registry.bin").string()}};
  if (!stand_ins)
    options.env.push_back({"GST_PLUGIN_PATH", std::nullopt});
  if (!plugins.empty()) {
    std::filesystem::create_directory(dir.file("plugins"));
    for (const std::string &plugin : plugins)
      std::filesystem::create_symlink(GST_PLUGINS_DIR "/libgst" + plugin + ".so",
                                      dir.file("plugins") / ("libgst" + plugin + ".so"));
    options.env.push_back({"GST_PLUGIN_SYSTEM_PATH", dir.file("plugins").string()});
  }
  return options;
}

}  // namespace translator_test
