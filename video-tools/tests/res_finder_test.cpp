// kiv-res-finder through the shipped program, against a private simulated platform.
#include "case_name.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using testsupport::PrintTo;

// Five input channels (channel n is input n with aspect ratio n:1) and five inputs, of
// which the global info announces `inputs`; channel `enabled` is the only enabled one.
std::string five_inputs(unsigned inputs, unsigned enabled = 1) {
  // Both strings grow by one GVariant entry per number, with the comma put in front of each entry
  // except the first, so the finished text has no trailing separator inside its brackets.
  std::string channels, input_list;
  for (unsigned n = 1; n <= 5; n++) {
    const std::string id = std::to_string(n);
    // The id doubles as the first part of the aspect ratio, so a printed ratio names the channel
    // it came from: channel 4 can only answer 4:1. An enabled value of 0 matches no n and leaves
    // all five channels disabled.
    channels += std::string(n > 1 ? ", " : "") + "{'id': <uint32 " + id +
                ">, 'info': <{'type': <'input'>, 'type.id': <uint32 " + id +
                ">, 'aspect_ratio': <(uint32 " + id + ", uint32 1)>}>, 'settings': <{'enabled': <" +
                (n == enabled ? "true" : "false") + ">}>}";
    // The @a{sv} prefix is needed because GVariant text cannot infer the type of an empty
    // dictionary.
    input_list +=
        std::string(n > 1 ? ", " : "") + "{'id': <uint32 " + id + ">, 'info': <@a{sv} {}>}";
  }
  // The input list holds five entries whatever input.count says. With inputs set to 4, channel 5
  // and input 5 still exist but lie above the announced count, so a test can tell a limit taken
  // from the count from one taken from the lists.
  return "{'channel.info': <{'channel.count': <uint32 5>, 'input.count': <uint32 " +
         std::to_string(inputs) + ">}>, 'channels': <[" + channels + "]>, 'inputs': <[" +
         input_list + "]>}";
}

// One run against five_inputs: inputs and enabled shape the platform, args go to the program, and
// out is its whole standard output.
struct InputCase {
  const char *name;
  unsigned inputs;
  unsigned enabled;
  std::vector<std::string> args;
  const char *out;
};

class ResFinderInputNumber : public testing::TestWithParam<InputCase> {};

// The aspect ratio is read from the channel of the input number, so it shows that number.
TEST_P(ResFinderInputNumber, ChoosesTheInputOfTheChannel) {
  KivSim sim(five_inputs(GetParam().inputs, GetParam().enabled));
  const auto r = sim.run("kiv-res-finder", GetParam().args);
  EXPECT_TRUE(r.exited_with(0)) << r;
  // The comparison is exact, so it also pins that the answer has no newline after it.
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

// With four inputs announced, channel 3 answers 3:1, while 5 is above the count and 0 is below the
// first channel, so both fall back to channel 1 and give 1:1. With one input announced, channel 3
// falls back as well. In the last case no -c is given and channel 4 is the only enabled one; 4 is
// within the count, so it is kept and gives 4:1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResFinderInputNumber,
    testing::Values(InputCase{"four_inputs_channel_3", 4, 1, {"-c", "3", "--aspect_ratio"}, "3:1"},
                    InputCase{"four_inputs_channel_5", 4, 1, {"--aspect_ratio", "-c", "5"}, "1:1"},
                    InputCase{"four_inputs_channel_0", 4, 1, {"--aspect_ratio", "-c", "0"}, "1:1"},
                    InputCase{"one_input_channel_3", 1, 1, {"--aspect_ratio", "-c", "3"}, "1:1"},
                    // The default channel counts like a given one.
                    InputCase{"four_inputs_default_channel_4", 4, 4, {"--aspect_ratio"}, "4:1"}),
    testsupport::CaseName());

// A small platform: input channel 1 (16:9, crop up to 1280x720) and a thermal channel 2.
constexpr const char *small_platform = R"({
  'channel.info': <{'channel.count': <uint32 2>, 'input.count': <uint32 2>}>,
  'channels': <[
    {'id': <uint32 1>,
     'info': <{'type': <'input'>, 'type.id': <uint32 1>, 'input.type': <'visual'>,
               'crop.possible': <true>, 'aspect_ratio': <(uint32 16, uint32 9)>}>,
     'settings': <{'enabled': <true>}>,
     'crop.max': <(uint32 1280, uint32 720)>,
     'resolutions': <[(uint32 1920, uint32 1080, @au []), (1280, 720, []), (640, 480, []), (640, 360, [])]>,
     'profiles': <{'default:h264': <{'width': <uint32 1280>, 'height': <uint32 720>}>}>},
    {'id': <uint32 2>,
     'info': <{'type': <'view'>, 'type.id': <uint32 2>, 'input.type': <'thermal'>,
               'crop.possible': <true>, 'aspect_ratio': <(uint32 4, uint32 3)>}>,
     'settings': <{'enabled': <false>}>,
     'resolutions': <[(uint32 1920, uint32 1080, @au []), (1280, 720, []), (640, 480, [])]>}
  ]>,
  'inputs': <[
    {'id': <uint32 1>, 'info': <{'resolution': <(uint32 1920, uint32 1080)>, 'video_type': <uint32 2>}>},
    {'id': <uint32 2>, 'info': <{'resolution': <(uint32 384, uint32 288)>}>}
  ]>
})";

// One question put to small_platform. An empty out means that the run must succeed without
// printing anything.
struct AnswerCase {
  const char *name;
  std::vector<std::string> args;
  const char *out;
};

class ResFinderAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ResFinderAnswer, PrintsTheBareAnswer) {
  // Each case starts its own simulator from the same text, so no case depends on what another one
  // ran.
  KivSim sim(small_platform);
  const auto r = sim.run("kiv-res-finder", GetParam().args);
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

// Several cases pass more than one question to pin the precedence: aspect ratio, then motion, then
// overview, then the list options, then the default resolution. Motion depends on the input: input
// 1 has a video_type and gives 160x120, input 2 has none and gives 80x60. Channel 1 is of type
// input and can crop, so its 1280x720 crop.max removes 1920x1080 from the list, even under the max
// filter. Channel 2 also has crop.possible set but is a view, so it keeps its full list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResFinderAnswer,
    testing::Values(
        AnswerCase{"no_question", {"-c", "1", "ignored"}, ""},
        AnswerCase{"aspect_ratio_wins_over_all",
                   {"--motion", "--overview_res", "-r", "--default_res", "--aspect_ratio"},
                   "16:9"},
        AnswerCase{
            "motion_by_video_type", {"-c", "1", "--motion", "--overview_res", "-r"}, "160x120"},
        AnswerCase{"motion_without_video_type", {"-c", "2", "--motion"}, "80x60"},
        // The largest of the default stream's shape (1280:720 is 16:9).
        AnswerCase{"overview", {"-c", "1", "--overview_res", "-r", "--default_res"}, "1920x1080"},
        AnswerCase{
            "privacy_mask_is_overview", {"-c", "1", "--privacy_mask_resolution"}, "1920x1080"},
        AnswerCase{"overview_thermal_is_the_input", {"-c", "2", "--overview_res"}, "384x288"},
        // An input channel that can crop lists only what the crop can make.
        AnswerCase{"list_on_cropping_input",
                   {"-c", "1", "-r", "--default_res"},
                   "1280x720,640x480,640x360"},
        AnswerCase{"list_on_other_channel",
                   {"-c", "2", "--resolutions_all_codecs"},
                   "1920x1080,1280x720,640x480"},
        // The list options read their value as a filter, as the channel tool does.
        AnswerCase{"list_reads_its_filter", {"-c", "2", "-r", "{'select': <'max'>}"}, "1920x1080"},
        AnswerCase{"all_codecs_reads_its_filter",
                   {"-c", "2", "--resolutions_all_codecs={'aspect_ratio': <'4:3'>}"},
                   "640x480"},
        AnswerCase{"filter_on_cropping_input_keeps_the_crop_rule",
                   {"-c", "1", "--resolutions={'select': <'max'>}"},
                   "1280x720"},
        AnswerCase{"max_ignores_its_value",
                   {"-c", "2", "--max_resolution={ 'format': <uint32 9> }"},
                   "1920x1080"},
        AnswerCase{"later_list_option_wins",
                   {"-c", "2", "--max_resolution", "--resolutions"},
                   "1920x1080,1280x720,640x480"},
        AnswerCase{"default_resolution", {"--default_res", "--json"}, "1280x720"}),
    testsupport::CaseName());

// Both counts of small_platform are 2, so 3 is out of range. Channel 2 has no profile in the
// state, which means that 1280x720 can only come from the default:h264 profile of channel 1.
TEST(ResFinder, ChannelAboveTheCountIsChannel1) {
  KivSim sim(small_platform);
  const auto r = sim.run("kiv-res-finder", {"-c", "3", "--default_res"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "1280x720");
  EXPECT_EQ(r.err, "");
}

TEST(ResFinder, ThermalOverviewNeverReadsTheProfile) {
  std::string state = small_platform;
  // The last closing brace of the text ends the outer dictionary, so inserting in front of it adds
  // one more top-level key.
  state.insert(
      state.rfind('}'),
      ", 'failures': <[{'call': <'kiv_channel_get_stream_profile'>, 'message': <'read'>}]>");
  KivSim sim(state);
  // The profile call is set to fail, so success here shows that the thermal channel got 384x288
  // from its input without making that call.
  auto r = sim.run("kiv-res-finder", {"-c", "2", "--overview_res"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "384x288");
  // The same option on the visual channel must fail. This proves that the injected failure is
  // active and that the first run did not pass by accident.
  r = sim.run("kiv-res-finder", {"-c", "1", "--overview_res"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to get stream profile: read\n");
}

TEST(ResFinder, NoMatchPrintsNothingAndSucceeds) {
  // A default stream whose shape no resolution of the channel has.
  std::string state = small_platform;
  // This text occurs once in small_platform, in the default profile; crop.max writes its 1280
  // without a width key. The changed stream is 1000x720, which is 25:18, while the channel offers
  // only 16:9 and 4:3 sizes.
  const std::string from = "'width': <uint32 1280>";
  state.replace(state.find(from), from.size(), "'width': <uint32 1000>");
  KivSim sim(state);
  const auto r = sim.run("kiv-res-finder", {"-c", "1", "--overview_res"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// There is no name field: call serves both as the injected failure and as the test name, so each
// case needs a different call.
struct FailCase {
  const char *call;  // made to fail with the message "down"
  std::vector<std::string> args;
  const char *err;
};

// GoogleTest finds this overload through the type's namespace and prints the call instead of the
// raw bytes of the struct.
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.call; }

class ResFinderFailure : public testing::TestWithParam<FailCase> {};

TEST_P(ResFinderFailure, ReportsThePlatformMessage) {
  std::string state = small_platform;
  // The failure entry carries no id, so it is not tied to one channel or input.
  state.insert(state.rfind('}'), std::string(", 'failures': <[{'call': <'") + GetParam().call +
                                     "'>, 'message': <'down'>}]>");
  KivSim sim(state);
  const auto r = sim.run("kiv-res-finder", GetParam().args);
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// The arguments are chosen so that the failing call is reached. Without -c the program has to look
// for an enabled channel, which brings in kiv_channel_get_all and kiv_channel_get_settings. With
// -c 1 alone nothing is asked, yet the global info and the input are still read and their failures
// still end the run. The message for kiv_channel_get_all is the one without a newline at its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResFinderFailure,
    testing::Values(
        FailCase{"kiv_channel_get_info", {"-c", "1"}, "Failed to get global channel info: down\n"},
        FailCase{"kiv_channel_get_all", {"-r"}, "Failed to get any channels: down"},
        FailCase{"kiv_channel_get_settings", {"-r"}, "Failed to get channel settings: down\n"},
        FailCase{"kiv_channel_get", {"-c", "1", "-r"}, "Failed to get channel: down\n"},
        FailCase{
            "kiv_channel_get_ex", {"-c", "1", "--aspect_ratio"}, "Failed to get channel: down\n"},
        FailCase{"kiv_input_new", {"-c", "1"}, "Failed to get input: down\n"},
        FailCase{"kiv_input_get_info", {"-c", "1"}, "Failed to get input info: down\n"},
        FailCase{"kiv_channel_get_stream_profile",
                 {"-c", "1", "--default_res"},
                 "Failed to get stream profile: down\n"},
        FailCase{"kiv_channel_get_resolutions",
                 {"-c", "1", "--max_resolution"},
                 "Failed to get resolutions: down\n"}),
    testsupport::CaseNameBy<&FailCase::call>());

TEST(ResFinder, ChannelInfoFailureIsTheChannelsOwn) {
  std::string state = small_platform;
  // The id limits the failure to channel 1. Without it the global info call would fail first and
  // the run would end with the global message, as in the table above.
  state.insert(
      state.rfind('}'),
      ", 'failures': <[{'call': <'kiv_channel_get_info'>, 'id': <uint32 1>, 'message': <'down'>}]>");
  KivSim sim(state);
  const auto r = sim.run("kiv-res-finder", {"-c", "1", "--motion"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "Failed to get channel info: down\n");
}

TEST(ResFinder, NoEnabledChannelAndBadOptions) {
  // An enabled value of 0 disables every channel, so a run without -c has nothing to fall back on.
  KivSim sim(five_inputs(4, 0));
  auto r = sim.run("kiv-res-finder", {"--motion"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No channel id\n");
  r = sim.run("kiv-res-finder", {"-c", "one"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "Cannot parse integer value “one” for -c\n");
  // The filter text is nine characters long, so the reported offset 9 is its end, where the parser
  // still expected a colon or a comma.
  r = sim.run("kiv-res-finder", {"-c", "1", "-r", "{'select'"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "9:expected ':' or ',' to follow dictionary entry key\n");
}

TEST(ResFinder, Help) {
  KivSim sim;
  const auto r = sim.run("kiv-res-finder", {"--help"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_NE(r.out.find("Query resolutions from kiv\n"), std::string::npos) << r.out;
  // The four option lines are searched as one block, which pins their order and column alignment
  // as well as their wording.
  EXPECT_NE(
      r.out.find(
          "  --aspect_ratio                Get aspect ratio\n"
          "  -c, --channel                 Channel ID (default to the first enabled channel)\n"
          "  --default_res                 Get default resolution\n"
          "  --max_resolution              Get max resolution\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Examples:\n  kiv-res-finder -c 1 --resolutions\n"), std::string::npos);
  EXPECT_NE(r.out.find("  kiv-res-finder -c 1 --resolutions_all_codecs\n"), std::string::npos);
}

}  // namespace
