// Reading the token file and the config file.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include <camera/guards.hpp>

#include "case_name.hpp"
#include "cloud_service.hpp"
#include "config.hpp"
#include "files.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace {

using namespace translator_test;
using testsupport::CaseName;
using testsupport::PrintTo;
using testsupport::read_file;
using testsupport::write_file;

// A token file that parses, for the tests whose subject is the config file.
const char *const kTokenFile =
    R"({"token": "s3cr3t-t0ken", "endpoint": "https://cloud.example/v2"})";

// Gives each test a folder, a zeroed record and an empty error of its own, so that no case sees
// files or strings left by another. The parameterised suites below derive from it and add only
// their case type.
class ConfigTest : public testing::Test {
protected:
  // Runs after failed parses too, where the record may be partly filled, and after a test that has
  // already cleared it. config_clear therefore has to accept a zeroed record and a second call.
  void TearDown() override { config_clear(&cfg_); }

  std::string path(const char *name) const { return dir_.file(name); }

  // Writes the two files (a null text leaves that file absent) and parses them.
  gboolean parse(const char *token_json, const char *config_json) {
    if (token_json)
      write_file(path("token.json"), token_json);
    if (config_json)
      write_file(path("config.json"), config_json);
    return config_parse(&cfg_, path("token.json").c_str(), path("config.json").c_str(),
                        camera::out(error_));
  }

  testsupport::TempDir dir_{"config-test"};
  testsupport::LogCapture log_;
  TranslatorConfig cfg_{};
  camera::ErrorPtr error_;
};

// The unknown top-level member "theme" has to be ignored, unlike an unknown member inside "audio",
// which ConfigFailure expects to be refused. Every audio value differs from its default, so a
// member that was not read would show.
TEST_F(ConfigTest, ReadsEveryMember) {
  ASSERT_TRUE(parse(kTokenFile, R"({"wearer_language": "de-DE", "theme": "ignored",
      "audio": {"samplerate": 16000, "bitrate": 64000, "volume": 0.5,
                "src_target_object": "Mic", "sink_target_object": "Speaker"}})"))
      << error_->message;
  EXPECT_STREQ(cfg_.token, "s3cr3t-t0ken");
  EXPECT_STREQ(cfg_.endpoint, "https://cloud.example/v2");
  EXPECT_STREQ(cfg_.wearer_language, "de-DE");
  EXPECT_EQ(cfg_.audio.samplerate, 16000);
  EXPECT_EQ(cfg_.audio.bitrate, 64000);
  EXPECT_DOUBLE_EQ(cfg_.audio.volume, 0.5);
  EXPECT_STREQ(cfg_.audio.src_target_object, "Mic");
  EXPECT_STREQ(cfg_.audio.sink_target_object, "Speaker");

  // Clearing must also reset the record: null strings keep the second config_clear in TearDown
  // from freeing them again.
  config_clear(&cfg_);
  EXPECT_EQ(cfg_.token, nullptr);
  EXPECT_EQ(cfg_.audio.sink_target_object, nullptr);
  EXPECT_EQ(cfg_.audio.samplerate, 0);
  EXPECT_EQ(cfg_.audio.volume, 0.0);
}

// A config text and the numbers the record must hold after parsing it.
struct AudioCase {
  const char *name;
  const char *config;
  gint32 samplerate;
  gint32 bitrate;
  double volume;
};

class ConfigAudioDefaults : public ConfigTest, public testing::WithParamInterface<AudioCase> {};

TEST_P(ConfigAudioDefaults, AppliesDefaults) {
  ASSERT_TRUE(parse(kTokenFile, GetParam().config)) << error_->message;
  EXPECT_EQ(cfg_.audio.samplerate, GetParam().samplerate);
  EXPECT_EQ(cfg_.audio.bitrate, GetParam().bitrate);
  EXPECT_DOUBLE_EQ(cfg_.audio.volume, GetParam().volume);
  // No case names a target object, so both must come out as the defaults whatever else "audio"
  // holds.
  EXPECT_STREQ(cfg_.audio.src_target_object, "AudioDevice0Input0.Unprocessed");
  EXPECT_STREQ(cfg_.audio.sink_target_object, "AudioDevice0Output0");
}

// Zero and negative numbers count as not given: a bitrate of -5 becomes 32000 and a volume of 0
// becomes 2.0. An integer volume is taken as a real, and 2147483647, the largest gint32, is kept
// as it is, so there is no upper limit below the type's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAudioDefaults,
    testing::Values(
        AudioCase{"absent", R"({"wearer_language": "en"})", 48000, 32000, 2.0},
        AudioCase{"empty", R"({"wearer_language": "en", "audio": {}})", 48000, 32000, 2.0},
        AudioCase{"integer_volume", R"({"wearer_language": "en", "audio": {"volume": 1}})", 48000,
                  32000, 1.0},
        AudioCase{
            "zero_values",
            R"({"wearer_language": "en", "audio": {"samplerate": 0, "bitrate": 0, "volume": 0}})",
            48000, 32000, 2.0},
        AudioCase{"largest_values",
                  R"({"wearer_language": "en", "audio": {"samplerate": 2147483647,
                      "bitrate": 2147483647}})",
                  2147483647, 2147483647, 2.0},
        AudioCase{
            "negative_values",
            R"({"wearer_language": "en", "audio": {"samplerate": -1, "bitrate": -5, "volume": -0.5}})",
            48000, 32000, 2.0}),
    CaseName());

// The texts of the two files and the whole error message they must lead to.
struct FailureCase {
  const char *name;
  const char *token;   // null: no token file
  const char *config;  // null: no config file
  const char *message;
};

class ConfigFailure : public ConfigTest, public testing::WithParamInterface<FailureCase> {};

// All these failures share one domain and code, so only the message tells which check refused the
// input; hence the exact comparison.
TEST_P(ConfigFailure, FailsWithConfigError) {
  EXPECT_FALSE(parse(GetParam().token, GetParam().config));
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG));
  EXPECT_STREQ(error_->message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFailure,
    testing::Values(
        FailureCase{"no_token_file", nullptr, R"({"wearer_language": "en"})",
                    "error loading the token config"},
        FailureCase{"token_not_json", "token: x", R"({"wearer_language": "en"})",
                    "error loading the token config"},
        // The config file is not looked at once the token file failed: its own fault
        // (here: it does not exist) goes unreported.
        FailureCase{"token_without_endpoint", R"({"token": "t"})", nullptr,
                    "error unpacking the token config"},
        FailureCase{"token_not_string", R"({"token": 7, "endpoint": "https://x"})", nullptr,
                    "error unpacking the token config"},
        FailureCase{"no_wearer_language", kTokenFile, R"({"audio": {}})",
                    "error unpacking the config: Object item not found: wearer_language"},
        FailureCase{"misspelt_audio_member", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"sampelrate": 16000}})",
                    "error unpacking the audio config: 1 object item(s) left unpacked: sampelrate"},
        FailureCase{"samplerate_string", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"samplerate": "48000"}})",
                    "error unpacking the audio config: Expected integer, got string"},
        FailureCase{"samplerate_real", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"samplerate": 48000.0}})",
                    "error unpacking the audio config: Expected integer, got real"},
        FailureCase{"volume_string", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"volume": "loud"}})",
                    "error unpacking the audio config: Expected real or integer, got string"},
        // Refused whole rather than cut to 32 bits (4294967296 would become 0, then the
        // default).
        FailureCase{"samplerate_too_big", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"samplerate": 2147483648}})",
                    "error unpacking the audio config: samplerate 2147483648 is out of range"},
        FailureCase{"bitrate_wraps_to_zero", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"bitrate": 4294967296}})",
                    "error unpacking the audio config: bitrate 4294967296 is out of range"},
        FailureCase{"bitrate_too_small", kTokenFile,
                    R"({"wearer_language": "en", "audio": {"bitrate": -2147483649}})",
                    "error unpacking the audio config: bitrate -2147483649 is out of range"},
        // A control character would end or split the Authorization header.
        FailureCase{"token_with_line_break",
                    R"({"token": "t0k\r\nX-Injected: 1", "endpoint": "https://x"})", nullptr,
                    "error unpacking the token config: the token holds a control character"},
        FailureCase{"token_with_tab", R"({"token": "t0k\tn", "endpoint": "https://x"})", nullptr,
                    "error unpacking the token config: the token holds a control character"},
        FailureCase{"token_with_delete", R"({"token": "t0k\u007f", "endpoint": "https://x"})",
                    nullptr,
                    "error unpacking the token config: the token holds a control character"},
        FailureCase{"audio_not_object", kTokenFile, R"({"wearer_language": "en", "audio": 5})",
                    "error unpacking the audio config: Expected object, got integer"}),
    CaseName());

// An endpoint and whether the parser must take it.
struct EndpointCase {
  const char *name;
  const char *endpoint;
  bool accepted;
};

class ConfigEndpoint : public ConfigTest, public testing::WithParamInterface<EndpointCase> {};

// Plain http would carry the bearer token in the clear: only to this device.
TEST_P(ConfigEndpoint, TakesPlainHttpOnlyForThisDevice) {
  const std::string token =
      std::string(R"({"token": "t", "endpoint": ")") + GetParam().endpoint + "\"}";
  EXPECT_EQ(parse(token.c_str(), R"({"wearer_language": "en"})"), GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_STREQ(cfg_.endpoint, GetParam().endpoint);
    return;
  }
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG));
  EXPECT_STREQ(error_->message,
               "error unpacking the token config: an http endpoint would send the token in the "
               "clear; use https (http is accepted only for a loopback address)");
  // A refused endpoint must not stay in the record, where a caller could still use it.
  EXPECT_EQ(cfg_.endpoint, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigEndpoint,
    testing::Values(EndpointCase{"https", "https://cloud.example/v2", true},
                    EndpointCase{"loopback_v4", "http://127.0.0.1:8080/v1", true},
                    EndpointCase{"loopback_v4_net", "http://127.8.9.1/v1", true},
                    EndpointCase{"loopback_v6", "http://[::1]:8080/v1", true},
                    EndpointCase{"localhost", "http://LocalHost/v1", true},
                    EndpointCase{"http_remote", "http://cloud.example/v2", false},
                    EndpointCase{"http_upper_case", "HTTP://cloud.example/v2", false},
                    EndpointCase{"http_private_address", "http://10.0.0.1/v2", false},
                    EndpointCase{"http_no_host", "http:///v2", false},
                    // Not a URL: the client refuses it when it builds the request.
                    EndpointCase{"not_a_url", "cloud example", true}),
    CaseName());

// Takes the expected text from Jansson itself by parsing the same broken string, so the test does
// not depend on the wording of the installed library.
TEST_F(ConfigTest, InvalidConfigJsonCarriesTheParserText) {
  const char *broken = "{\"wearer_language\": \"en\",\n  \"audio\": {]\n}";
  EXPECT_FALSE(parse(kTokenFile, broken));
  json_error_t jerr;
  // A null result also means there is no JSON value to release.
  ASSERT_EQ(json_loads(broken, 0, &jerr), nullptr);
  ASSERT_NE(error_, nullptr);
  EXPECT_EQ(std::string(error_->message), std::string("error loading the config: ") + jerr.text);
  EXPECT_EQ(error_->code, TRANSLATOR_ERROR_CONFIG);
}

// The audio section fails here because bitrate is a boolean. The endpoint is already stored by
// then, but wearer_language is not, although the file has it: the parser must copy it only once
// the audio members have passed. TearDown releases the strings that were kept.
TEST_F(ConfigTest, KeepsWhatWasCopiedBeforeAFailure) {
  EXPECT_FALSE(parse(kTokenFile, R"({"wearer_language": "en", "audio": {"bitrate": true}})"));
  // The token file was read; the record owns its strings until config_clear.
  EXPECT_STREQ(cfg_.endpoint, "https://cloud.example/v2");
  EXPECT_EQ(cfg_.wearer_language, nullptr);
}

// A quark is the same number for the same string throughout a process, so looking the name up must
// give the domain back. Code that finds the domain by its name relies on this.
TEST(TranslatorErrorDomain, IsNamedAndStable) {
  EXPECT_STREQ(g_quark_to_string(TRANSLATOR_ERROR), "translator-error-quark");
  EXPECT_EQ(TRANSLATOR_ERROR, g_quark_from_string("translator-error-quark"));
}

// The flags say which arguments are real; a false one is passed as null. error_set passes an error
// that is already filled, and expression is the condition the critical message must quote.
struct PreconditionCase {
  const char *name;
  bool cfg, token_file, cfg_file, error_set;
  const char *expression;
};

class ConfigPrecondition : public ConfigTest,
                           public testing::WithParamInterface<PreconditionCase> {};

// Both files are valid, so nothing but the broken precondition can make the call fail. Such a call
// is a programming error: it is reported in the log, which log_ captures, and not through err.
TEST_P(ConfigPrecondition, LogsCriticalAndLeavesErrorAlone) {
  const auto &c = GetParam();
  write_file(path("token.json"), kTokenFile);
  write_file(path("config.json"), R"({"wearer_language": "en"})");
  // preset keeps ownership throughout. Without error_set it is null, and the comparison after the
  // call then demands that err is still null.
  camera::ErrorPtr preset(
      c.error_set ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "earlier") : nullptr);
  // A plain pointer, so that the test sees whether the call set or replaced the error.
  GError *err = preset.get();
  const std::string token_file = path("token.json"), cfg_file = path("config.json");
  EXPECT_FALSE(config_parse(c.cfg ? &cfg_ : nullptr, c.token_file ? token_file.c_str() : nullptr,
                            c.cfg_file ? cfg_file.c_str() : nullptr, &err));
  EXPECT_EQ(err, preset.get());
  // Shows that the call gave up before it read the token file, which would have filled this
  // member.
  EXPECT_EQ(cfg_.token, nullptr);
  const std::string critical = log_.find("assertion '");
  EXPECT_NE(critical.find(std::string("assertion '") + c.expression + "' failed"),
            std::string::npos)
      << critical;
}

// The rows also fix the order of the checks. "no_record" passes a null token file as well, yet cfg
// must be the one reported; "no_token_file" passes a null config file too, yet token_file must be
// named. Reordering the checks would break these rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPrecondition,
    testing::Values(PreconditionCase{"no_record", false, false, true, false, "cfg != NULL"},
                    PreconditionCase{"no_token_file", true, false, false, false,
                                     "token_file != NULL"},
                    PreconditionCase{"no_cfg_file", true, true, false, false, "cfg_file != NULL"},
                    PreconditionCase{"error_already_set", true, true, true, true,
                                     "err == NULL || *err == NULL"}),
    CaseName());

}  // namespace
