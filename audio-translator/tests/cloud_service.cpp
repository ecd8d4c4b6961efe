#include "cloud_service.hpp"

#include <jansson.h>

#include <camera/guards.hpp>

#include <csignal>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "files.hpp"

namespace translator_test {
namespace {

using JsonPtr = camera::Owned<json_t, json_decref>;

std::string error_text(const camera::ErrorPtr &error) {
  return error ? error->message : "unknown error";
}

}  // namespace

CloudService::CloudService(std::vector<std::string> options) {
  camera::ErrorPtr error;
  std::vector<const char *> argv = {CLOUD_SERVICE_PYTHON, CLOUD_SERVICE_SCRIPT, "--dir",
                                    dir_.path().c_str()};
  for (const auto &option : options)
    argv.push_back(option.c_str());
  argv.push_back(nullptr);
  process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, camera::out(error));
  if (!process_)
    throw std::runtime_error("cannot start the cloud service: " + error_text(error));

  // The service prints "port <n> <url>" once it accepts connections.
  camera::ObjectPtr<GDataInputStream> out(
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_)));
  camera::TextPtr line(
      g_data_input_stream_read_line(out.get(), nullptr, nullptr, camera::out(error)));
  char url[128] = "";
  if (!line || sscanf(line.get(), "port %d %127s", &port_, url) != 2) {
    stop();
    throw std::runtime_error("the cloud service did not start: " + error_text(error));
  }
  url_ = url;
}

CloudService::~CloudService() { stop(); }

int CloudService::stop() {
  if (!process_)
    return -1;
  g_subprocess_send_signal(process_, SIGTERM);
  g_subprocess_wait(process_, nullptr, nullptr);
  const int status =
      g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  g_clear_object(&process_);
  return status;
}

std::vector<CloudRequest> CloudService::requests() const {
  std::vector<CloudRequest> requests;
  std::istringstream log(testsupport::read_file(dir_.file("requests.jsonl")));
  for (std::string line; std::getline(log, line);) {
    json_error_t jerr;
    JsonPtr entry(json_loads(line.c_str(), 0, &jerr));
    if (!entry)
      throw std::runtime_error("unreadable request record: " + line);
    CloudRequest request;
    request.method = json_string_value(json_object_get(entry.get(), "method"));
    request.path = json_string_value(json_object_get(entry.get(), "path"));
    request.body_length = json_integer_value(json_object_get(entry.get(), "body_length"));
    request.adts = json_is_true(json_object_get(entry.get(), "adts"));
    const char *name;
    json_t *value;
    json_object_foreach(json_object_get(entry.get(), "headers"), name, value) {
      request.headers[name] = json_string_value(value);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<guint8> make_adts_recording(unsigned frames) {
  constexpr unsigned kFrameLength = 7 + 24;
  std::vector<guint8> data;
  for (unsigned i = 0; i < frames; ++i) {
    // Sync word, MPEG-4, no CRC; AAC-LC, 48 kHz (index 3), one channel; frame length;
    // buffer fullness 0x7FF (variable rate); one raw data block.
    const guint8 header[7] = {0xFF,
                              0xF1,
                              (1 << 6) | (3 << 2),
                              (1 << 6) | ((kFrameLength >> 11) & 0x03),
                              static_cast<guint8>((kFrameLength >> 3) & 0xFF),
                              static_cast<guint8>(((kFrameLength & 0x07) << 5) | 0x1F),
                              0xFC};
    data.insert(data.end(), header, header + sizeof header);
    data.insert(data.end(), kFrameLength - sizeof header, static_cast<guint8>(i));
  }
  return data;
}

}  // namespace translator_test
