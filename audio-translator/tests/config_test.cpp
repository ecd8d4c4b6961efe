// Reading the token file and the config file.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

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

const char *const kTokenFile = R"({"token": "s3cr3t-t0ken", "endpoint": "https://cloud.example/v2"})";

class ConfigTest : public testing::Test {
protected:
  void TearDown() override {
    config_clear(&cfg_);
    g_clear_error(&error_);
  }

  std::string path(const char *name) const { return dir_.file(name); }

  // Writes the two files (a null text leaves that file absent) and parses them.
  gboolean parse(const char *token_json, const char *config_json) {
    if (token_json)
      write_file(path("token.json"), token_json);
    if (config_json)
      write_file(path("config.json"), config_json);
    return config_parse(&cfg_, path("token.json").c_str(), path("config.json").c_str(), &error_);
  }

  testsupport::TempDir dir_{"config-test"};
  testsupport::LogCapture log_;
  TranslatorConfig cfg_{};
  GError *error_ = nullptr;
};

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

  config_clear(&cfg_);
  EXPECT_EQ(cfg_.token, nullptr);
  EXPECT_EQ(cfg_.audio.sink_target_object, nullptr);
  EXPECT_EQ(cfg_.audio.samplerate, 0);
  EXPECT_EQ(cfg_.audio.volume, 0.0);
}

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
  EXPECT_STREQ(cfg_.audio.src_target_object, "AudioDevice0Input0.Unprocessed");
  EXPECT_STREQ(cfg_.audio.sink_target_object, "AudioDevice0Output0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAudioDefaults,
    testing::Values(
        AudioCase{"absent", R"({"wearer_language": "en"})", 48000, 32000, 2.0},
        AudioCase{"empty", R"({"wearer_language": "en", "audio": {}})", 48000, 32000, 2.0},
        AudioCase{"integer_volume", R"({"wearer_language": "en", "audio": {"volume": 1}})",
                  48000, 32000, 1.0},
        AudioCase{"zero_values",
                  R"({"wearer_language": "en", "audio": {"samplerate": 0, "bitrate": 0, "volume": 0}})",
                  48000, 32000, 2.0},
        AudioCase{"negative_values",
                  R"({"wearer_language": "en", "audio": {"samplerate": -1, "bitrate": -5, "volume": -0.5}})",
                  48000, 32000, 2.0}),
    CaseName());

struct FailureCase {
  const char *name;
  const char *token;   // null: no token file
  const char *config;  // null: no config file
  const char *message;
};

class ConfigFailure : public ConfigTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigFailure, FailsWithConfigError) {
  EXPECT_FALSE(parse(GetParam().token, GetParam().config));
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG));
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
        FailureCase{"audio_not_object", kTokenFile, R"({"wearer_language": "en", "audio": 5})",
                    "error unpacking the audio config: Expected object, got integer"}),
    CaseName());

TEST_F(ConfigTest, InvalidConfigJsonCarriesTheParserText) {
  const char *broken = "{\"wearer_language\": \"en\",\n  \"audio\": {]\n}";
  EXPECT_FALSE(parse(kTokenFile, broken));
  json_error_t jerr;
  ASSERT_EQ(json_loads(broken, 0, &jerr), nullptr);
  ASSERT_NE(error_, nullptr);
  EXPECT_EQ(std::string(error_->message), std::string("error loading the config: ") + jerr.text);
  EXPECT_EQ(error_->code, TRANSLATOR_ERROR_CONFIG);
}

TEST_F(ConfigTest, KeepsWhatWasCopiedBeforeAFailure) {
  EXPECT_FALSE(parse(kTokenFile, R"({"wearer_language": "en", "audio": {"bitrate": true}})"));
  // The token file was read; the record owns its strings until config_clear.
  EXPECT_STREQ(cfg_.endpoint, "https://cloud.example/v2");
  EXPECT_EQ(cfg_.wearer_language, nullptr);
}

TEST(TranslatorErrorDomain, IsNamedAndStable) {
  EXPECT_STREQ(g_quark_to_string(TRANSLATOR_ERROR), "translator-error-quark");
  EXPECT_EQ(TRANSLATOR_ERROR, g_quark_from_string("translator-error-quark"));
}

struct PreconditionCase {
  const char *name;
  bool cfg, token_file, cfg_file, error_set;
  const char *expression;
};

class ConfigPrecondition : public ConfigTest, public testing::WithParamInterface<PreconditionCase> {};

TEST_P(ConfigPrecondition, LogsCriticalAndLeavesErrorAlone) {
  const auto &c = GetParam();
  write_file(path("token.json"), kTokenFile);
  write_file(path("config.json"), R"({"wearer_language": "en"})");
  GError *preset = c.error_set ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "earlier")
                               : nullptr;
  GError *err = preset;
  const std::string token_file = path("token.json"), cfg_file = path("config.json");
  EXPECT_FALSE(config_parse(c.cfg ? &cfg_ : nullptr, c.token_file ? token_file.c_str() : nullptr,
                            c.cfg_file ? cfg_file.c_str() : nullptr, &err));
  EXPECT_EQ(err, preset);
  EXPECT_EQ(cfg_.token, nullptr);
  const std::string critical = log_.find("assertion '");
  EXPECT_NE(critical.find(std::string("assertion '") + c.expression + "' failed"),
            std::string::npos)
      << critical;
  g_clear_error(&err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPrecondition,
    testing::Values(
        PreconditionCase{"no_record", false, false, true, false, "cfg != NULL"},
        PreconditionCase{"no_token_file", true, false, false, false, "token_file != NULL"},
        PreconditionCase{"no_cfg_file", true, true, false, false, "cfg_file != NULL"},
        PreconditionCase{"error_already_set", true, true, true, true,
                         "err == NULL || *err == NULL"}),
    CaseName());

}  // namespace
