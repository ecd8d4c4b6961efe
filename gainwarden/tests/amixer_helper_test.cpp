// The codec-mixer plug-in's mixer functions as it exports them, called in-process on the
// simulated codec (audiosource0, which the build's ALSA configuration names) through the
// real alsa-lib. The codec's state file is the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "amixer_helper.h"
#include "files.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace {

using testsupport::StderrCapture;

// Each test starts with its own state file and one open mixer. The tests then compare three
// results of a helper call: its return value, the text it logs and the line left in the state
// file.
class AmixerHelper : public testing::Test {
protected:
  // The state path goes into the environment and the file is filled before the mixer is opened, so
  // that the codec finds these three controls. RX Boost gets two different channel values, 12 and
  // 10, for the test of the front-right warning.
  void SetUp() override {
    setenv("SIM_CODEC_STATE", state_path_.c_str(), 1);
    write_state("CRAM VCE Control = Off\nCRAM RX Boost = 12 10\nCRAM RXIN Gain = 2\n");
    ASSERT_TRUE(amixer_helper_load_mixer("audiosource0", &mixer_));
  }
  void TearDown() override { EXPECT_TRUE(amixer_helper_close_mixer(mixer_)); }

  void write_state(const std::string &text) { testsupport::write_file(state_path_, text); }
  // Reopens the mixer, as the plug-in does for every change, after the state was edited.
  void reload() {
    ASSERT_TRUE(amixer_helper_close_mixer(mixer_));
    // Cleared between close and load, so that a failed load leaves TearDown a null mixer, which
    // the close function accepts, and not one already closed.
    mixer_ = nullptr;
    ASSERT_TRUE(amixer_helper_load_mixer("audiosource0", &mixer_));
  }
  // The value of one control line of the state file.
  std::string state_of(const std::string &control) {
    // The first match wins. An "items CRAM VCE Control = " line holds the same words, so the tests
    // put the value line above it. A missing control gives an empty string.
    std::string text = testsupport::read_file(state_path_);
    size_t at = text.find(control + " = ");
    if (at == std::string::npos)
      return "";
    // Skips the name and the three characters of " = ". From "CRAM RX Boost = 12 10" the result is
    // "12 10", both channels in one string.
    at += control.size() + 3;
    return text.substr(at, text.find('\n', at) - at);
  }

  // Declared before state_path_, whose initializer calls it; members are built in this order.
  testsupport::TempDir dir_{"amixer-helper-test"};
  std::string state_path_ = dir_.file("codec.state");
  snd_mixer_t *mixer_ = nullptr;
};

// Onward stands before On in several lists, so a match by prefix would pick the wrong item. "On,x"
// is cut at the comma and selects On, while "On x" has no such end and matches nothing.
TEST_F(AmixerHelper, EnumItemIsMatchedByItsWholeNameBeforeACommaOrNewline) {
  struct Case {
    const char *items;
    const char *text;
    const char *selected;  // nullptr: no item matches
  } cases[] = {
      {"Off|Onward|On", "On", "On"},   {"Off|Onward|On", "On,x", "On"},
      {"Off|Onward|On", "On\n", "On"}, {"Off|On|Onward", "Onward", "Onward"},
      {"Off|Onward", "On", nullptr},   {"Off|Onward", "On,x", nullptr},
      {"Off|On", "O", nullptr},        {"Off|On", "On x", nullptr},
      {"Off|On", "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.items) + " <- '" + c.text + "'");
    // The value goes back to Off for each case, so a refused text must leave Off behind.
    write_state(std::string("CRAM VCE Control = Off\nitems CRAM VCE Control = ") + c.items + "\n");
    reload();
    // Capturing starts after the reload, which keeps the log down to what the set call writes.
    StderrCapture capture;
    EXPECT_EQ(amixer_helper_set_enum_control(mixer_, "CRAM VCE Control", 0, c.text),
              c.selected != nullptr);
    EXPECT_EQ(state_of("CRAM VCE Control"), c.selected ? c.selected : "Off");
    // The message quotes the text as it was passed, with its comma: "On,x" against "Off|Onward" is
    // logged as 'On,x'.
    EXPECT_EQ(capture.text(),
              c.selected
                  ? ""
                  : "<3>No matching enum item '" + std::string(c.text) +
                        "' found for control 'CRAM VCE Control'\n"
                        "<3>Unable to set enum value for control 'CRAM VCE Control' at index 0\n");
  }
}

TEST_F(AmixerHelper, FailingEnumWriteIsReported) {
  // The fail line makes writes to the named control return an input/output error. On itself is
  // found, so the first log line differs from the one for an unmatched item.
  write_state("CRAM VCE Control = Off\nfail = CRAM VCE Control\n");
  reload();
  StderrCapture capture;
  EXPECT_FALSE(amixer_helper_set_enum_control(mixer_, "CRAM VCE Control", 0, "On"));
  // ALSA's own error first, then the summary.
  EXPECT_EQ(capture.text(),
            "<3>Unable to set enum item 'On' for control 'CRAM VCE Control': Input/output error\n"
            "<3>Unable to set enum value for control 'CRAM VCE Control' at index 0\n");
  EXPECT_EQ(state_of("CRAM VCE Control"), "Off");
}

TEST_F(AmixerHelper, PlaybackDbIsWrittenOnBothChannelsWithinTheRangeOnly) {
  // The state keeps hundredths of a dB: -6.004 would be -600.4 hundredths and is stored as -6.00.
  // The control starts with the single value 2 and ends with one value per channel.
  EXPECT_TRUE(amixer_helper_set_playback_dB(mixer_, "CRAM RXIN Gain", 0, -6.004));
  EXPECT_EQ(state_of("CRAM RXIN Gain"), "-6.00 -6.00");
  // The range's ends are accepted; just outside is refused with nothing written.
  EXPECT_TRUE(amixer_helper_set_playback_dB(mixer_, "CRAM RXIN Gain", 0, 12));
  // This last accepted write leaves -12.00 on both channels, the state that each refused value
  // below must not change.
  EXPECT_TRUE(amixer_helper_set_playback_dB(mixer_, "CRAM RXIN Gain", 0, -12));
  EXPECT_EQ(state_of("CRAM RXIN Gain"), "-12.00 -12.00");
  // Also what no long holds in hundredths, and what is no number at all.
  struct Refused {
    // 1e17 dB would be 1e19 hundredths, above the 9.2e18 that a 64-bit long can hold. NaN compares
    // false with both limits, so a test for "below minimum or above maximum" would not stop it.
    double decibels;
    const char *text;
  } refused[] = {
      {-12.01, "-12.010000"},
      {1e17, "100000000000000000.000000"},
      {-HUGE_VAL, "-inf"},
      {NAN, "nan"},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.text);
    StderrCapture capture;
    EXPECT_FALSE(amixer_helper_set_playback_dB(mixer_, "CRAM RXIN Gain", 0, c.decibels));
    EXPECT_EQ(capture.text(), std::string("<3>Value ") + c.text +
                                  " is out of range for playback dB control CRAM RXIN Gain. "
                                  "Value has to be between -12.000000 and 12.000000\n"
                                  "<3>Unable to set playback dB " +
                                  c.text + " for control 'CRAM RXIN Gain' at index 0\n");
    EXPECT_EQ(state_of("CRAM RXIN Gain"), "-12.00 -12.00");
  }
}

TEST_F(AmixerHelper, MonoControlIsWrittenAndReadOnFrontLeft) {
  write_state("CRAM RXIN Gain = 2\nmono = CRAM RXIN Gain\n");
  reload();
  StderrCapture capture;
  EXPECT_TRUE(amixer_helper_set_playback_dB(mixer_, "CRAM RXIN Gain", 0, -3));
  EXPECT_EQ(state_of("CRAM RXIN Gain"), "-3.00");
  // A newly opened mixer does the reading, so the -3 has to come from the state file and not from
  // values held by the mixer that wrote it.
  reload();
  double gain = 0;
  EXPECT_TRUE(amixer_helper_get_playback_dB(mixer_, "CRAM RXIN Gain", 0, &gain));
  EXPECT_EQ(gain, -3);
  EXPECT_EQ(capture.text(), "");
}

TEST_F(AmixerHelper, ReadGivesFrontLeftAndWarnsWhenFrontRightDiffers) {
  double boost = 0;
  StderrCapture capture;
  // SetUp stored 12 for the left channel and 10 for the right. The read still succeeds with 12,
  // and the difference costs a warning, not a failure.
  EXPECT_TRUE(amixer_helper_get_playback_dB(mixer_, "CRAM RX Boost", 0, &boost));
  EXPECT_EQ(boost, 12);
  EXPECT_EQ(capture.text(),
            "<4>Playback channel Front Left and Front Right does not have the same value. "
            "Selecting channel Front Left with value 12.000000\n");
}

TEST_F(AmixerHelper, MissingControlsAndDevicesAreReported) {
  StderrCapture capture;
  // The 7 is a marker: a failed read must leave the caller's variable as it was.
  double value = 7;
  EXPECT_FALSE(amixer_helper_get_playback_dB(mixer_, "CRAM RXIN Gain", 1, &value));
  EXPECT_FALSE(amixer_helper_set_playback_dB(mixer_, "Master", 0, 0));
  EXPECT_FALSE(amixer_helper_set_enum_control(mixer_, "Master", 2, "On"));
  EXPECT_EQ(value, 7);
  snd_mixer_t *other = nullptr;
  EXPECT_FALSE(amixer_helper_load_mixer("nosuchdevice", &other));
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(amixer_helper_close_mixer(nullptr));
  std::string log = capture.text();
  const std::string expected =
      "<3>Unable to find mixer control 'CRAM RXIN Gain',1\n"
      "<3>Unable to get playback volume for control 'CRAM RXIN Gain' at index 1\n"
      "<3>Unable to find mixer control 'Master',0\n"
      "<3>Unable to set playback dB 0.000000 for control 'Master' at index 0\n"
      "<3>Unable to find mixer control 'Master',2\n"
      "<3>Unable to set enum value for control 'Master' at index 2\n";
  // Compared as a prefix, because the three failed calls give exactly these six lines, while the
  // alsa-lib text that follows them is not fixed by this test.
  EXPECT_EQ(log.substr(0, expected.size()), expected);
  // alsa-lib reports the unknown device on its own lines before ours.
  EXPECT_NE(
      log.find("<3>Failed to attach nosuchdevice to mixer element: No such file or directory\n"),
      std::string::npos)
      << log;
}

}  // namespace
