// Helpers shared by the library's tests: captured GLib log lines, hexadecimal text,
// owned GLib buffers and a private folder.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <camera/guards.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vaultwrap_test {

using camera::TextPtr;
using BufferPtr = camera::Owned<guint8, g_free>;
using Bytes = std::vector<guint8>;

// Collects what the library logs, as "LEVEL text" lines (WARNING, CRITICAL, MESSAGE),
// from construction to destruction.
class LogCapture {
public:
  LogCapture() { g_log_set_default_handler(&LogCapture::handle, this); }
  ~LogCapture() { g_log_set_default_handler(g_log_default_handler, nullptr); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  const std::vector<std::string> &lines() const { return lines_; }
  std::vector<std::string> lines_of(const char *level) const {
    std::vector<std::string> out;
    for (const auto &line : lines_)
      if (line.starts_with(std::string(level) + " "))
        out.push_back(line.substr(strlen(level) + 1));
    return out;
  }

private:
  static void handle(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer self) {
    const char *name = (level & G_LOG_LEVEL_CRITICAL)  ? "CRITICAL"
                       : (level & G_LOG_LEVEL_WARNING) ? "WARNING"
                       : (level & G_LOG_LEVEL_MESSAGE) ? "MESSAGE"
                                                       : "OTHER";
    std::string line = std::string(name) + " " + message;
    if (domain != nullptr)
      line += std::string(" [domain ") + domain + "]";
    static_cast<LogCapture *>(self)->lines_.push_back(line);
  }
  std::vector<std::string> lines_;
};

inline Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<guint8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string to_hex(const guint8 *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

inline std::string to_hex(const Bytes &bytes) {
  return to_hex(bytes.data(), bytes.size());
}

// A private folder, removed with its files.
class TempDir {
public:
  TempDir() {
    TextPtr path(g_dir_make_tmp("vaultwrap-test-XXXXXX", nullptr));
    path_ = path.get();
  }
  ~TempDir() {
    if (GDir *dir = g_dir_open(path_.c_str(), 0, nullptr)) {
      while (const gchar *name = g_dir_read_name(dir))
        g_unlink((path_ + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(path_.c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

}  // namespace vaultwrap_test
