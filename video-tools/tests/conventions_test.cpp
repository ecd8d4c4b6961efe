// The settings text and the default channel rule, called directly against the simulated
// platform (each test names its own state file, which the library loads on its next call).
#include "case_name.hpp"
#include "kiv_util.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using testsupport::PrintTo;

// The typed field is compared with text printed with type annotations, so it holds the printer's
// form: keys sorted and value types spelled out where needed. The entries written as n, d, x, p
// are therefore expected back as d, n, p, x.
struct SettingsCase {
  const char *text;
  const char *typed;  // the map as typed text; empty when parsing must fail
};

// Shown in test names and failures in place of the raw bytes.
void PrintTo(const SettingsCase &c, std::ostream *os) {
  // Bytes outside printable ASCII become octal escapes here, so the invalid UTF-8 cases still give
  // readable test output.
  TextPtr escaped(g_strescape(c.text, nullptr));
  *os << escaped.get();
}

class SettingsText : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsText, ParsesDictionariesWithTheirTypesAndRefusesTheRest) {
  ErrorPtr error;
  MapPtr map(parse_settings_text(GetParam().text, camera::out(error)));
  // An empty typed string selects the failure branch, so a successfully parsed empty map has to be
  // written as "@a{sv} {}" in the table.
  if (*GetParam().typed) {
    ASSERT_TRUE(map) << error->message;
    VariantPtr v(g_variant_ref_sink(kiv_map_to_variant(map.get())));
    // TRUE asks for type annotations. Without them, uint32 3 and a plain 3 would print alike and a
    // lost type would go unnoticed.
    TextPtr text(g_variant_print(v.get(), TRUE));
    EXPECT_STREQ(text.get(), GetParam().typed);
  } else {
    EXPECT_FALSE(map);
    ASSERT_TRUE(error);
    EXPECT_STRNE(error->message, "");
  }
}

// The refused cases cover a value not boxed in <>, an array in place of a dictionary, a missing
// closing brace, container values, and invalid UTF-8 in a key and in a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsText,
    testing::Values(
        SettingsCase{"{ 'key': <'input1'> }", "{'key': <'input1'>}"},
        SettingsCase{"{ 'enabled': <boolean false> }", "{'enabled': <false>}"},
        SettingsCase{"{ 'format': <uint32 3>, 'select': <'minmax'> }",
                     "{'format': <uint32 3>, 'select': <'minmax'>}"},
        SettingsCase{"{ 'n': <3>, 'd': <2.5>, 'x': <int64 -1>, 'p': <(uint32 1, uint32 2)> }",
                     "{'d': <2.5>, 'n': <3>, 'p': <(uint32 1, uint32 2)>, 'x': <int64 -1>}"},
        SettingsCase{"{}", "@a{sv} {}"}, SettingsCase{"{ 'key': 'input1' }", ""},
        SettingsCase{"[ 1, 2 ]", ""}, SettingsCase{"{ 'key': <'input1'> ", ""},
        // The parser takes these, the platform's maps cannot hold them: refused, not dropped.
        SettingsCase{"{ 'list': <[1, 2]> }", ""}, SettingsCase{"{ 'nested': <{'a': <1>}> }", ""},
        SettingsCase{"{ '\372key': <'input0'> }", ""}, SettingsCase{"{ 'key': <'\xc3('> }", ""}),
    testsupport::CaseIndex());

// One slot passes through all three steps, so their order matters: the last check needs the map
// stored by the second.
TEST(SettingsOption, StoresTheParsedMapOrAnEmptyOneAndKeepsTheOldOnFailure) {
  MapPtr slot;
  // Null text counts as success and yields an empty map, not a null one. The null last argument
  // shows that a caller may decline the error.
  ASSERT_TRUE(settings_option_store(nullptr, slot, nullptr));
  ASSERT_TRUE(slot);
  EXPECT_TRUE(kiv_map_empty(slot.get()));

  ASSERT_TRUE(settings_option_store("{ 'key': <'view'> }", slot, nullptr));
  EXPECT_STREQ(kiv_map_get_string(slot.get(), "key", nullptr, ""), "view");

  ErrorPtr error;
  // "[ 1 ]" is well-formed variant text of the wrong type, and it is still expected to be reported
  // in the variant parser's error domain.
  EXPECT_FALSE(settings_option_store("[ 1 ]", slot, camera::out(error)));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->domain == G_VARIANT_PARSE_ERROR) << error->message;
  EXPECT_STREQ(kiv_map_get_string(slot.get(), "key", nullptr, ""), "view");
}

// The final 1 makes setenv overwrite the path left by an earlier test in this process. Call this
// before the library function under test.
void use_platform(const KivSim &sim) { setenv("KIV_SIM_STATE", sim.state_path().c_str(), 1); }

TEST(DefaultChannel, TakesTheFirstEnabledChannelInListOrder) {
  // Channel 7 is disabled and channel 4 has no 'enabled' key, which counts as not enabled. Channel
  // 9 wins over channel 2, so list position decides, not the lowest id.
  KivSim sim(R"({'channels': <[
    {'id': <uint32 7>, 'settings': <{'enabled': <false>}>},
    {'id': <uint32 4>, 'settings': <@a{sv} {}>},
    {'id': <uint32 9>, 'settings': <{'enabled': <true>}>},
    {'id': <uint32 2>, 'settings': <{'enabled': <true>}>}]>})");
  use_platform(sim);
  testsupport::StderrCapture err;
  EXPECT_EQ(choose_default_channel(), 9u);
  EXPECT_EQ(err.text(), "");
}

// The err text is matched whole, including whether it ends in a newline.
struct DefaultFailCase {
  const char *name;
  const char *state;
  const char *err;
};

class DefaultChannelFailure : public testing::TestWithParam<DefaultFailCase> {};

TEST_P(DefaultChannelFailure, ReportsAndChoosesNothing) {
  KivSim sim(GetParam().state);
  use_platform(sim);
  testsupport::StderrCapture err;
  EXPECT_EQ(choose_default_channel(), std::nullopt);
  EXPECT_EQ(err.text(), GetParam().err);
}

// In the last case channel 1 is readable but disabled and reading channel 2 fails. Only the read
// failure is expected, with no "No channel id" after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultChannelFailure,
    testing::Values(
        DefaultFailCase{"none_enabled",
                        "{'channels': <[{'id': <uint32 1>, 'settings': <{'enabled': <false>}>}]>}",
                        "No channel id\n"},
        DefaultFailCase{"no_channels", "{'channels': <@aa{sv} []>}", "No channel id\n"},
        DefaultFailCase{
            "list_fails",
            "{'failures': <[{'call': <'kiv_channel_get_all'>, 'message': <'bus down'>}]>}",
            "Failed to get any channels: bus down"},
        DefaultFailCase{"settings_fail_for_one",
                        "{'channels': <[{'id': <uint32 1>, 'settings': <{'enabled': <false>}>},"
                        " {'id': <uint32 2>, 'settings': <{'enabled': <true>}>}]>,"
                        " 'failures': <[{'call': <'kiv_channel_get_settings'>, 'id': <uint32 2>,"
                        " 'message': <'gone'>}]>}",
                        "Failed to get channel settings: gone\n"}),
    testsupport::CaseName());

TEST(FailureReport, PrintsTheMessageWithTheErrorTextOrUnknownErrorAndReturnsOne) {
  testsupport::StderrCapture err;
  const ErrorPtr error(
      g_error_new_literal(kiv_error_quark(), kiv_error_code_not_supported, "no such thing"));
  // The given arguments fill the first placeholders and the error's message fills the last one.
  EXPECT_EQ(report_failure(error.get(), "Failed on channel {} ({}): {}\n", 7u, "view"), 1);
  EXPECT_STREQ(error->message, "no such thing");
  const ErrorPtr none;
  EXPECT_EQ(report_failure(none.get(), "Failed: {}"), 1);
  EXPECT_EQ(report_failure("; channel {} is {}\n", 7u, "gone"), 1);
  // The second format has no newline, so the third message continues on the same line.
  EXPECT_EQ(
      err.text(),
      "Failed on channel 7 (view): no such thing\nFailed: Unknown error; channel 7 is gone\n");
}

// The block as the platform lays it out: a 64-bit count, then 32-bit width, height pairs.
TEST(ResolutionsBlock, ReadsThePairsInOrderAndReleasesTheBlock) {
  // The last height is the largest 32-bit unsigned value, which would show up any signed or
  // narrower handling.
  const guint32 pairs[] = {1920, 1080, 640, 360, 1, 4294967295u};
  // The block comes from g_malloc and is never freed by the test, because kiv_resolutions_take
  // takes it over. It holds 8 bytes of count and 24 bytes of pairs.
  auto *block = static_cast<unsigned char *>(g_malloc(sizeof(guint64) + sizeof pairs));
  const guint64 count = 3;
  memcpy(block, &count, sizeof count);
  memcpy(block + sizeof count, pairs, sizeof pairs);
  const std::vector<KivSize> sizes = kiv_resolutions_take(block);
  // This must be an ASSERT: with more than three sizes, the loop below would read past the end of
  // pairs.
  ASSERT_EQ(sizes.size(), 3u);
  for (size_t i = 0; i < sizes.size(); i++) {
    EXPECT_EQ(sizes[i].width, pairs[2 * i]) << i;
    EXPECT_EQ(sizes[i].height, pairs[2 * i + 1]) << i;
  }
  EXPECT_TRUE(kiv_resolutions_take(nullptr).empty());
}

}  // namespace
