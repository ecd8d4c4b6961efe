// Runs the local cloud translation service for one test (sim/cloud/private-cloud): in its
// own temporary folder, on a free loopback port, stopped and removed when the test ends.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "started_piece.hpp"
#include "temp_dir.hpp"

namespace translator_test {

// One request as the service recorded it.
struct CloudRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  int64_t body_length = 0;
  bool adts = false;  // the body is a well-formed ADTS stream

  bool has_header(const std::string &name) const { return headers.count(name) != 0; }
};

class CloudService {
public:
  // options: the service's command-line options (for example "--create-status", "401");
  // token: the bearer token it insists on (none: any), handed over in a file of its folder.
  // Throws std::runtime_error, saying why, when the service does not start.
  explicit CloudService(const std::vector<std::string> &options = {},
                        const std::string &token = "");

  int port() const { return port_; }
  // The service's base URL, "http://127.0.0.1:<port>" or "https://…" with "--tls".
  const std::string &url() const { return url_; }
  // Its state folder: the request log, the certificate (cert.pem) and the reply (reply.wav).
  std::string dir() const { return dir_.path(); }

  std::vector<CloudRequest> requests() const;

  // Stops the service and returns 0 when it ended cleanly (see StartedPiece::stop); the
  // folder stays until destruction.
  int stop() { return service_.stop(); }

private:
  testsupport::TempDir dir_{"cloud-service"};
  testsupport::StartedPiece service_;
  std::string url_;
  int port_;
};

// A recording of `frames` well-formed ADTS frames (AAC-LC, 48 kHz, mono); the payload is
// filler, which is all the service's check and the client need.
std::vector<guint8> make_adts_recording(unsigned frames);

}  // namespace translator_test
