// libFuzzer target of the configuration reader. An input is the token file and the config
// file, separated by the first NUL byte; both are handed to config_parse as files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <camera/guards.hpp>

#include "config.hpp"

namespace {

// An anonymous in-memory file holding data, and a path that opens it.
struct MemoryFile {
  MemoryFile(const uint8_t *data, size_t size) : fd(memfd_create("fuzz-input", 0)) {
    if (fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size))
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  ~MemoryFile() {
    if (fd >= 0)
      close(fd);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;

  int fd;
  char path[64] = "";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto *separator = static_cast<const uint8_t *>(memchr(data, 0, size));
  const size_t token_size = separator ? static_cast<size_t>(separator - data) : size;
  MemoryFile token(data, token_size);
  MemoryFile config(separator ? separator + 1 : data, separator ? size - token_size - 1 : 0);
  if (!token.path[0] || !config.path[0])
    return 0;

  TranslatorConfig cfg{};
  camera::ErrorPtr error;
  if (config_parse(&cfg, token.path, config.path, camera::out(error))) {
    // A successful read leaves no field unset and no value the recorder could not use.
    if (!cfg.token || !cfg.endpoint || !cfg.wearer_language || !cfg.audio.src_target_object ||
        !cfg.audio.sink_target_object || cfg.audio.samplerate <= 0 || cfg.audio.bitrate <= 0 ||
        !(cfg.audio.volume > 0.0))
      __builtin_trap();
  } else if (!error || error->domain != TRANSLATOR_ERROR ||
             error->code != TRANSLATOR_ERROR_CONFIG) {
    __builtin_trap();
  }
  config_clear(&cfg);
  return 0;
}
