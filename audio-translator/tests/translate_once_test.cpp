// The client in a program of its own, as a developer runs it: what reaches the output
// with every debug message enabled, and the exchange over HTTPS with a trusted certificate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.hpp"
#include "cloud_service.hpp"
#include "files.hpp"
#include "private_mounts.hpp"
#include "process.hpp"
#include "skip.hpp"
#include "temp_dir.hpp"

namespace {

using namespace translator_test;
using testsupport::CaseName;
using testsupport::PrintTo;
using testsupport::ProcessResult;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::RunOptions;
using testsupport::write_file;

const char *const kToken = "tok-0nly-1n-the-header";
const char *const kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

class TranslateOnce : public testing::Test {
protected:
  void SetUp() override {
    const auto recording = make_adts_recording(12);
    write_file(path("recording.aac"), std::string(recording.begin(), recording.end()));
    write_file(path("config.json"), R"({"wearer_language": "es-ES"})");
  }
  std::string path(const std::string &name) const { return dir_.file(name); }

  // The tool's command line against this endpoint, optionally behind a prefix command.
  std::vector<std::string> command(const std::string &endpoint,
                                   std::vector<std::string> prefix = {}) {
    write_file(path("token.json"),
               std::string(R"({"token": ")") + kToken + R"(", "endpoint": ")" + endpoint + "\"}");
    prefix.insert(prefix.end(), {TRANSLATE_ONCE, "--token", path("token.json"), "--config",
                                 path("config.json"), path("recording.aac"), path("reply.wav")});
    return prefix;
  }

  static RunOptions debug_logging() {
    RunOptions options;
    options.env = {{"G_MESSAGES_DEBUG", "all"}};
    options.timeout = std::chrono::seconds(30);
    return options;
  }

  testsupport::TempDir dir_{"translate-once"};
};

struct LogCase {
  const char *name;
  std::vector<std::string> service_options;
  int exit_status;
  const char *in_output;
  const char *service_token = "";  // the token the service insists on (none: any)
};

class TranslateOnceLogs : public TranslateOnce, public testing::WithParamInterface<LogCase> {};

TEST_P(TranslateOnceLogs, NeverPrintsTheToken) {
  CloudService cloud(GetParam().service_options, GetParam().service_token);
  const ProcessResult result = run_process(command(cloud.url() + "/v1"), debug_logging());
  EXPECT_TRUE(result.exited_with(GetParam().exit_status)) << result;
  // Debug lines go to standard output, failures to standard error.
  EXPECT_NE((result.out + result.err).find(GetParam().in_output), std::string::npos) << result;

  // The token did travel, in the header and nowhere else.
  const auto requests = cloud.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto &request : requests)
    EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ((result.out + result.err).find(kToken), std::string::npos) << result;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslateOnceLogs,
    testing::Values(
        LogCase{"success", {}, 0, "Sending translation request for session: '"},
        LogCase{
            "create_rejected",
            {},
            1,
            R"(HTTP request failed: {"error": "invalid or missing bearer token", "authorization": "Bearer ********"})",
            "another"},
        LogCase{"translate_rejected",
                {"--translate-status", "403"},
                1,
                R"(HTTP request failed, response: {"error": "translation failed"})"}),
    CaseName());

// The session and the reply's size are the tool's results: lost on the way out (here on
// a full disk), they fail the run.
TEST_F(TranslateOnce, LostOutputFailsTheRun) {
  CloudService cloud(std::vector<std::string>{});
  const auto result =
      run_process(command(cloud.url() + "/v1", {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}));
  EXPECT_TRUE(result.exited_with(1)) << result;
  EXPECT_NE(result.err.find("translate-once: Cannot write the output"), std::string::npos)
      << result;
}

// Trusting the service's certificate takes a private mount namespace in which the
// system's CA bundle carries it too: neither the program nor the machine is changed.
TEST_F(TranslateOnce, SucceedsOverHttpsOnceTheCertificateIsTrusted) {
  CloudService cloud({"--tls"});
  const auto untrusted = run_process(command(cloud.url() + "/v1"), debug_logging());
  EXPECT_TRUE(untrusted.exited_with(1)) << untrusted;
  EXPECT_NE(untrusted.err.find("Session creation failed: Unacceptable TLS certificate"),
            std::string::npos)
      << untrusted;
  EXPECT_TRUE(cloud.requests().empty());

  write_file(path("bundle.crt"), read_file(kSystemBundle) + read_file(cloud.dir() + "/cert.pem"));
  // The program trusts the service through the system's bundle, seen changed by this
  // process and its children only.
  TESTSUPPORT_NEED_PRIVATE_MOUNTS();
  if (const std::string refused = simmounts::bind(path("bundle.crt"), kSystemBundle);
      !refused.empty())
    GTEST_SKIP() << refused;
  const auto trusted = run_process(command(cloud.url() + "/v1"), debug_logging());
  simmounts::unmount(kSystemBundle);
  EXPECT_TRUE(trusted.exited_with(0)) << trusted;
  EXPECT_TRUE(read_file(path("reply.wav")) == read_file(cloud.dir() + "/reply.wav"));
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/sessions");
  EXPECT_EQ(requests[0].headers.at("x-primary-language"), "es-ES");
  EXPECT_TRUE(requests[1].adts);
  EXPECT_EQ((trusted.out + trusted.err).find(kToken), std::string::npos);
}

}  // namespace
