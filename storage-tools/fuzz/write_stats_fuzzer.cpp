// Fuzzes the history parser: any text either fails cleanly or parses into entries that
// the writer puts back in a form the parser reads to the same text again.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "write_stats.hpp"

namespace {

// The history text of what @text parses to, or an empty string when it does not parse.
std::string reformat(const std::string &text) {
  GError *error = nullptr;
  GPtrArray *entries = write_stats_parse(text.c_str(), &error);
  if (entries == nullptr) {
    if (error == nullptr || error->message == nullptr ||
        !g_str_has_prefix(error->message, "parse L"))
      abort();
    g_error_free(error);
    return {};
  }
  gchar *formatted = write_stats_format(entries);
  std::string result(formatted);
  g_free(formatted);
  g_ptr_array_unref(entries);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The file is read as one C string, as the parser sees it.
  const std::string text(reinterpret_cast<const char *>(data),
                         strnlen(reinterpret_cast<const char *>(data), size));
  const std::string once = reformat(text);
  if (!once.empty() && reformat(once) != once)
    abort();
  return 0;
}
