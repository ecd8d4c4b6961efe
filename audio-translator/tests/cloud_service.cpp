/*
 * Starts the cloud service in a temporary folder, takes its URL and port from the values it
 * reports, and turns its request log back into records a test can check. The log is read afresh on
 * each call, so a test sees the requests written so far. Also builds ADTS audio for tests to send.
 */
#include "cloud_service.hpp"

#include <jansson.h>

#include <camera/guards.hpp>

#include <sstream>
#include <stdexcept>

#include "files.hpp"

namespace translator_test {
namespace {

using JsonPtr = camera::Owned<json_t, json_decref>;

std::vector<std::string> starter_argv(const testsupport::TempDir &dir,
                                      const std::vector<std::string> &options,
                                      const std::string &token) {
  std::vector<std::string> argv = {SIM_PRIVATE_CLOUD, "--dir", dir.path().string()};
  if (!token.empty()) {
    testsupport::write_file(dir.file("token"), token);
    argv.insert(argv.end(), {"--token-file", dir.file("token").string()});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace

// dir_ is declared before service_, so the folder exists when the token file is written into it,
// and it outlives the service on destruction.
CloudService::CloudService(const std::vector<std::string> &options, const std::string &token)
    : service_(starter_argv(dir_, options, token)), url_(service_.value("CLOUD_URL")),
      port_(std::stoi(service_.value("CLOUD_PORT"))) {}

std::vector<CloudRequest> CloudService::requests() const {
  std::vector<CloudRequest> requests;
  std::istringstream log(testsupport::read_file(dir_.file("requests.jsonl")));
  // One JSON object per line; a line that does not parse, even a blank one, throws instead of
  // being skipped.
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
  // 7 header bytes and 24 of payload make 31, which the length bits below spell as 0, 3 and 7:
  // bytes 3 to 5 become 0x40, 0x03 and 0xFF.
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
    // The filler is the frame's index cut to 8 bits, so frame 256 is filled with 0 again.
    data.insert(data.end(), kFrameLength - sizeof header, static_cast<guint8>(i));
  }
  return data;
}

}  // namespace translator_test
