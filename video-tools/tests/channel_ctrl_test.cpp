// kiv-channel-ctrl through the shipped program, against a private simulated platform (a
// copy of the vesk sample unless a case needs its own).
#include "case_name.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace {

using testsupport::PrintTo;

// The sample platform with one injected failure.
std::string sample_failing(const std::string &call, unsigned id) {
  // Appends a 'failures' entry to the sample's state text, which is a dictionary in GVariant's
  // text form. Other channels keep working, since the entry names one call and one channel id.
  KivSim sample;
  std::string state = sample.state();
  // The last brace closes the outer dictionary. It is cut off together with what follows it, and
  // the closing text supplies a new one: {'a': <1>} becomes {'a': <1>, 'failures': ...}. The added
  // text begins with a comma, so the sample must not be empty.
  const auto end = state.rfind('}');
  return state.substr(0, end) + ", 'failures': <[{'call': <'" + call + "'>, 'id': <uint32 " +
         std::to_string(id) + ">, 'message': <'gone'>}]>}";
}

// The header is bold: the first escape sequence turns it on and the second resets it before the
// line feed. Column widths follow the widest cell, so these constants hold for the three sample
// channels together; the tests that list fewer rows spell out their own text.
constexpr const char *list_header =
    "\033[1mChannel  Key    Enabled  Crop  max_w  max_h    x  y     w     h\033[0m\n";
constexpr const char *list_row_1 =
    "      1  input  yes      yes    1920   1080    0  0  1920  1080\n";
// The x of 240 makes that column three wide for the other rows too.
constexpr const char *list_row_2 =
    "      2  view   no       no     1920   1080  240  0  1440  1080\n";
// Neither "crop.possible" nor "crop.static": no window, blank cells of the columns' widths.
constexpr const char *list_row_3 =
    "      3  view   yes      no      640    360                    \n";

TEST(ChannelList, ListsEveryChannelAndOnlyLists) {
  KivSim sim;
  // The list wins over a named channel and every other action.
  const auto r = sim.run("kiv-channel-ctrl", {"-c", "1", "-I", "-l", "-e", "0"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, std::string(list_header) + list_row_1 + list_row_2 + list_row_3);
  EXPECT_EQ(r.err, "");
  // The journal holds the calls that change the platform. Had "-e 0" been carried out, a
  // kiv_channel_set_settings line would stand here.
  EXPECT_EQ(sim.journal(), "");
}

TEST(ChannelList, FilterKeepsMatchingChannels) {
  KivSim sim;
  // The filter is a map in GVariant's text form, given as the argument after -l; further down it
  // is joined to --list with an equals sign.
  auto r = sim.run("kiv-channel-ctrl", {"-l", "{ 'key': <'view'>, 'source': <uint32 1> }"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // With the input row gone, the Key column shrinks from five to four characters.
  EXPECT_EQ(r.out, "\033[1mChannel  Key   Enabled  Crop  max_w  max_h    x  y     w     h\033[0m\n"
                   "      2  view  no       no     1920   1080  240  0  1440  1080\n"
                   "      3  view  yes      no      640    360                    \n");
  // Nothing matches: the header alone, and success.
  r = sim.run("kiv-channel-ctrl", {"--list={ 'key': <'thermal'> }"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // With no row to fill them, the four window columns are missing from the header as well.
  EXPECT_EQ(r.out, "\033[1mChannel  Key  Enabled  Crop  max_w  max_h\033[0m\n");
}

struct ListFailCase {
  const char *call;
  const char *err;  // some of these messages have no line feed of their own
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ListFailCase &c, std::ostream *os) { *os << c.call; }

class ChannelListFailure : public testing::TestWithParam<ListFailCase> {};

// One broken channel must not hide the others: rows 1 and 3 still appear on standard output, and
// the failure shows in the message and in status 1.
TEST_P(ChannelListFailure, DropsTheChannelListsTheOthersAndFails) {
  KivSim sim(sample_failing(GetParam().call, 2));
  const auto r = sim.run("kiv-channel-ctrl", {"-l"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  // Without channel 2's x of 240 the x column is narrower.
  EXPECT_EQ(r.out, "\033[1mChannel  Key    Enabled  Crop  max_w  max_h  x  y     w     h\033[0m\n"
                   "      1  input  yes      yes    1920   1080  0  0  1920  1080\n"
                   "      3  view   yes      no      640    360                  \n");
  EXPECT_EQ(r.err, GetParam().err);
}

// The four platform calls needed for a row, failing one at a time. The line feeds are part of the
// comparison, so the first two messages must end without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelListFailure,
    testing::Values(
        ListFailCase{"kiv_channel_get_settings", "Failed getting channel 2 settings: gone"},
        ListFailCase{"kiv_channel_get_info", "Failed getting channel 2 info: gone"},
        ListFailCase{"kiv_channel_get_crop_max", "Failed getting channel 2 crop-max: gone\n"},
        ListFailCase{"kiv_channel_get_crop", "Failed getting channel 2 crop: gone\n"}),
    testsupport::CaseNameBy<&ListFailCase::call>());

TEST(ChannelList, NoListAtAll) {
  // This state has failures and no channels. The entry carries no id, because the call asks for a
  // list and not for one channel.
  KivSim sim("{'failures': <[{'call': <'kiv_channel_get_filtered'>, 'message': <'down'>}]>}");
  const auto r = sim.run("kiv-channel-ctrl", {"-l"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  // Not even the header appears, unlike a filter that matches nothing, which prints it and
  // succeeds.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to get all channels: down");
}

TEST(ChannelGlobalInfo, WinsOverChannelDumpsAndHonoursTheDumpOptions) {
  KivSim sim;
  auto r = sim.run("kiv-channel-ctrl", {"-I", "--global-info", "-c", "2"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "channel.count: uint32 3\ninput.count: uint32 1\nversion: '3.2.0'\n");
  // Selected keys come in the order asked, version first, whereas the full dump above starts with
  // channel.count. The form changes too: quoted names padded to one width, and values in angle
  // brackets.
  r = sim.run("kiv-channel-ctrl", {"--global-info", "--select", "version,channel.count"});
  EXPECT_EQ(r.out, "'version'       : <'3.2.0'>\n'channel.count' : <uint32 3>\n");

  // The global information comes from the same platform call as a channel's, so failing
  // kiv_channel_get_info is enough to reach this message.
  KivSim failing("{'failures': <[{'call': <'kiv_channel_get_info'>, 'message': <'down'>}]>}");
  r = failing.run("kiv-channel-ctrl", {"--global-info"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "Failed to dump global info: down\n");
}

// Which channel the actions reach: shown by the info action's lines.
struct ChoiceCase {
  const char *name;
  // The program's arguments, without its name.
  std::vector<std::string> args;
  int status;
  const char *out;
  const char *err;
};

class ChannelChoice : public testing::TestWithParam<ChoiceCase> {};

// Compares status and both streams in full, so a case also proves that nothing else was printed.
TEST_P(ChannelChoice, OpensTheNamedOrDefaultChannel) {
  KivSim sim;
  const auto r = sim.run("kiv-channel-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(GetParam().status)) << r;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().err);
}

// "Using channel 1" appears when the program picks the channel itself; the cases that name one do
// not have the line. The number in a description counts within its type and is not an id: "view2"
// is the second view, which is channel 3. "input123" is read as input 12, which then matches no
// channel. The name of 31 letters is one more than the parser takes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelChoice,
    testing::Values(
        ChoiceCase{"default_is_first_enabled_and_announced",
                   {"-i"},
                   0,
                   "Using channel 1\nCrop is possible for channel 1\nMirroring is possible for "
                   "channel 1\nAvailable rotations on channel 1: 0,90,180,270\n",
                   ""},
        ChoiceCase{"by_id",
                   {"-c", "2", "-i"},
                   0,
                   "Crop is not possible for channel 2\nMirroring is not possible for channel 2\n"
                   "Available rotations on channel 2: 0\n",
                   ""},
        // A description selects by channel type and number, and wins over the id.
        ChoiceCase{"desc_input1",
                   {"-c", "3", "-C", "input1", "-i"},
                   0,
                   "Crop is possible for channel 1\nMirroring is possible for channel 1\n"
                   "Available rotations on channel 1: 0,90,180,270\n",
                   ""},
        ChoiceCase{"desc_view2",
                   {"-C", "view2", "-i"},
                   0,
                   "Crop is not possible for channel 3\nMirroring is not possible for channel 3\n"
                   "Available rotations on channel 3: 0\n",
                   ""},
        // Only two digits of the number count.
        ChoiceCase{"desc_number_of_two_digits",
                   {"-C", "input123", "-i"},
                   1,
                   "",
                   "Failed to get channel: No channel matches {'input': <uint32 12>}\n"},
        ChoiceCase{"desc_without_name", {"-C", "12", "-i"}, 1, "", "Invalid channel desc: 12\n"},
        ChoiceCase{"desc_without_number", {"-C", "input"}, 1, "", "Invalid channel desc: input\n"},
        ChoiceCase{"desc_name_of_31",
                   {"-C", "abcdefghijklmnopqrstuvwxyzabcde1"},
                   1,
                   "",
                   "Invalid channel desc: abcdefghijklmnopqrstuvwxyzabcde1\n"},
        ChoiceCase{"unknown_id", {"-c", "7"}, 1, "", "Failed to get channel: No channel 7\n"}),
    testsupport::CaseName());

TEST(ChannelChoice, NoEnabledChannel) {
  // The one channel is disabled, so there is no default to fall back on, although channel 4 exists
  // and could be named.
  KivSim sim("{'channels': <[{'id': <uint32 4>, 'settings': <{'enabled': <false>}>}]>}");
  const auto r = sim.run("kiv-channel-ctrl", {"-i"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No channel id\n");
}

TEST(ChannelDump, DumpsInOrderOfPrecedenceWithTheDumpOptions) {
  KivSim sim;
  auto r = sim.run("kiv-channel-ctrl", {"-c", "1", "-S", "-D", "--select", "buffers.free"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // A single selected key prints its bare value, without the name that appears when several are
  // selected.
  EXPECT_EQ(r.out, "2\n");
  r = sim.run("kiv-channel-ctrl", {"-c", "2", "-S", "--json"});
  // The JSON form keeps the GVariant type beside the value, which is how the framerate of 15 can
  // still be told to be a double.
  EXPECT_EQ(r.out, "{\n  \"enabled\": {\"type\": \"b\", \"value\": false},\n"
                   "  \"framerate\": {\"type\": \"d\", \"value\": 15}\n}\n");
  // A channel without a debug map counts as a failure. The message gives the id 3 that "view2" was
  // resolved to.
  r = sim.run("kiv-channel-ctrl", {"-C", "view2", "-D"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "Failed to dump debug for channel 3: channel 3 has no debug map\n");
}

// The actions that change the platform, and what reached it.
struct ChangeCase {
  const char *name;
  std::vector<std::string> args;
  // The exact journal afterwards: one line, with its line feed.
  const char *journal;
};

class ChannelChange : public testing::TestWithParam<ChangeCase> {};

// Success is silent, so what the action did can be seen in the journal alone. Comparing the whole
// journal also proves that a second action on the same command line was not carried out.
TEST_P(ChannelChange, SendsOneCall) {
  KivSim sim;
  const auto r = sim.run("kiv-channel-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// Several cases give two actions to fix which one wins: crop over framerate, framerate over
// enable, enable over reading a profile, and setting a profile over reading the crop. Window
// options that were not given reach the platform as 0, as in "100, 100, 0, 0". A framerate of 0 is
// still sent, so the program has to tell a given 0 from a missing option. The format h265 arrives
// as the number 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelChange,
    testing::Values(
        // A static window can be moved although the channel cannot crop freely.
        ChangeCase{"crop_on_static_channel",
                   {"-c", "2", "-x", "100", "-y", "100"},
                   "kiv_channel_set_crop(channel 2, 100, 100, 0, 0)\n"},
        ChangeCase{"crop_wins_over_framerate",
                   {"-c", "1", "-w", "640", "-h", "360", "-f", "15"},
                   "kiv_channel_set_crop(channel 1, 0, 0, 640, 360)\n"},
        ChangeCase{"framerate_zero_is_a_request",
                   {"-c", "1", "-f", "0", "-e", "1"},
                   "kiv_channel_set_framerate(channel 1, 0)\n"},
        ChangeCase{"enable_any_nonzero",
                   {"-c", "2", "-e", "2", "-g"},
                   "kiv_channel_set_settings(channel 2, {'enabled': <true>})\n"},
        ChangeCase{"enable_zero_disables",
                   {"-c", "1", "--enable=0"},
                   "kiv_channel_set_settings(channel 1, {'enabled': <false>})\n"},
        ChangeCase{"set_profile",
                   {"-c", "1", "-p", "default", "-t", "h265", "-P",
                    "{ 'bitrate[1]': <uint32 50000000> }", "--get-crop"},
                   "kiv_channel_set_stream_profile(channel 1, 'default', 3, "
                   "{'bitrate[1]': <uint32 50000000>})\n"},
        ChangeCase{"settings_argument",
                   {"-c", "1", "{ 'enabled': <boolean false> }"},
                   "kiv_channel_set_settings(channel 1, {'enabled': <false>})\n"}),
    testsupport::CaseName());

// Each failure ends the run with its own message, status 1 and nothing but the refused
// call in the journal.
struct FailCase {
  const char *name;
  std::vector<std::string> args;
  const char *err;
  // Empty when the program stops before it asks the platform for a change; otherwise the refused
  // call, with the platform's reason after "failed:".
  const char *journal;
};

class ChannelFailure : public testing::TestWithParam<FailCase> {};

// The reason for a refused change shows up twice: in the program's message and in the journal.
// Comparing both proves that the platform's text is passed on unchanged.
TEST_P(ChannelFailure, ReportsOnceWithStatus1) {
  KivSim sim;
  const auto r = sim.run("kiv-channel-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// The cases with an empty journal are refused before a change is requested. Channel 2 shows the
// finer rule: its static window may be moved with -x and -y, but the demo needs a channel that
// crops freely. In the framerate messages the id is printed as eight hexadecimal digits, so 1
// reads 00000001 and -1 reads ffffffff. The last two cases fail while the options are read; the
// bad filter is reported even though -l would otherwise list the channels.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelFailure,
    testing::Values(
        FailCase{"crop_impossible",
                 {"-c", "3", "-x", "100", "-y", "100"},
                 "dptz is not possible on this channel\n",
                 ""},
        FailCase{"demo_needs_free_crop",
                 {"-c", "2", "-d"},
                 "dptz is not possible on this channel\n",
                 ""},
        FailCase{"crop_refused",
                 {"-c", "1", "-x", "5000"},
                 "error: Crop window 0x0 at 5000,0 exceeds 1920x1080\n",
                 "kiv_channel_set_crop(channel 1, 5000, 0, 0, 0) failed: Crop window 0x0 at 5000,0 "
                 "exceeds 1920x1080\n"},
        // The id option's value, which stays -1 when a description named the channel.
        FailCase{"framerate_by_desc",
                 {"-C", "input1", "-f", "-5"},
                 "Failed to set framerate for channel[ffffffff]: Invalid framerate -5\n",
                 "kiv_channel_set_framerate(channel 1, -5) failed: Invalid framerate -5\n"},
        FailCase{"framerate_by_id",
                 {"-c", "1", "-f", "nan"},
                 "Failed to set framerate for channel[00000001]: Invalid framerate nan\n",
                 "kiv_channel_set_framerate(channel 1, nan) failed: Invalid framerate nan\n"},
        FailCase{
            "profile_needs_format", {"-c", "1", "-g"}, "Error: Need format for profile!\n", ""},
        FailCase{"profile_unknown_format",
                 {"-c", "1", "-t", "vp9", "-P"},
                 "Error: Unknown format 'vp9'!\n",
                 ""},
        FailCase{"profile_missing",
                 {"-c", "2", "-p", "night", "-t", "h264", "-g"},
                 "Failed to get settings for profile 'night': No stream profile 'night' for h264\n",
                 ""},
        FailCase{
            "profile_refused",
            {"-c", "1", "-t", "h264", "-P", "{ 'mirror': <1> }"},
            "Failed to set settings for profile 'default': Wrong type for 'mirror': expected 'b', "
            "got 'i'\n",
            "kiv_channel_set_stream_profile(channel 1, 'default', 2, {'mirror': <1>}) failed: "
            "Wrong type for 'mirror': expected 'b', got 'i'\n"},
        FailCase{"resolution_filter_refused",
                 {"-c", "1", "-r", "{ 'select': <'all'> }"},
                 "Print resolutions: Unknown resolution select 'all'\n",
                 ""},
        FailCase{"settings_argument_unparsable",
                 {"-c", "1", "[1]"},
                 "Failed to parse settings argument: 1-2:can not parse as value of type '{sv}'\n",
                 ""},
        FailCase{
            "settings_argument_refused",
            {"-c", "1", "{ 'enabled': <1> }"},
            "Failed to set channel settings: Wrong type for 'enabled': expected 'b', got 'i'\n",
            "kiv_channel_set_settings(channel 1, {'enabled': <1>}) failed: Wrong type for "
            "'enabled': expected 'b', got 'i'\n"},
        FailCase{"option_unknown", {"--bogus"}, "Unknown option --bogus\n", ""},
        FailCase{"option_filter_unparsable",
                 {"-l", "{ 'key': 1 }", "-c", "1"},
                 "9-10:can not parse as value of type 'v'\n",
                 ""}),
    testsupport::CaseName());

// Messages of calls that refuse only through injected failures.
struct InjectedCase {
  // The platform call that is made to fail for channel 1.
  const char *call;
  std::vector<std::string> args;
  const char *err;
};

// Prints the call alone, so cases that share a call look the same here; their index in the test
// name tells them apart.
void PrintTo(const InjectedCase &c, std::ostream *os) { *os << c.call; }

class ChannelInjectedFailure : public testing::TestWithParam<InjectedCase> {};

// The arguments name channel 1, the one that sample_failing breaks, so "gone" must come back
// behind the words of the action that ran into it.
TEST_P(ChannelInjectedFailure, ReportsThePlatformMessage) {
  KivSim sim(sample_failing(GetParam().call, 1));
  const auto r = sim.run("kiv-channel-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// The names carry an index because several cases share a call and GoogleTest requires unique
// names. One call can fail under different actions: kiv_channel_get_settings is reached by the
// dump, by a crop and by the summary, and each words its message in its own way. The message for
// -e ends without a line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelInjectedFailure,
    testing::Values(
        InjectedCase{"kiv_channel_get", {"-c", "1", "-s"}, "Failed to get channel: gone\n"},
        InjectedCase{
            "kiv_channel_get_info", {"-c", "1", "-i"}, "failed to get channel 1 info: gone\n"},
        InjectedCase{
            "kiv_channel_get_info", {"-c", "1", "-I"}, "Failed to dump info for channel 1: gone\n"},
        InjectedCase{"kiv_channel_get_settings",
                     {"-c", "1", "-S"},
                     "Failed to dump settings for channel 1: gone\n"},
        InjectedCase{"kiv_channel_get_settings", {"-c", "1", "-x", "1"}, "error: gone\n"},
        InjectedCase{"kiv_channel_get_crop_max", {"-c", "1", "-d"}, "Demo failed: gone\n"},
        InjectedCase{"kiv_channel_set_crop", {"-c", "1", "-d"}, "Demo failed: gone\n"},
        InjectedCase{"kiv_channel_set_settings",
                     {"-c", "1", "-e", "1"},
                     "Failed to set channel settings: gone"},
        InjectedCase{
            "kiv_channel_get_crop", {"-c", "1", "--get-crop"}, "Failed getting crop: gone\n"},
        InjectedCase{"kiv_channel_get_crop", {"-c", "1"}, "Print settings[1]: gone\n"},
        InjectedCase{"kiv_channel_get_settings", {"-c", "1", "-s"}, "Print settings[1]: gone\n"}),
    testsupport::IndexedCaseNameBy<&InjectedCase::call>());

// The window is 480 wide, a quarter of 1920. Its height of 268 is just under a quarter of 1080,
// and 406 is (1080 - 268) / 2, which centres it vertically.
TEST(ChannelDemo, SweepsAQuarterWindowAcrossTheMiddleThenSetsTheOptions) {
  KivSim sim;
  const auto r = sim.run("kiv-channel-ctrl", {"-c", "1", "-d", "-x", "8"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // 480 by 268 at y 406, x from 0 below 1920 - 480 in steps of 4, then the options' window.
  std::istringstream journal(sim.journal());
  std::string line;
  unsigned x = 0;
  // The order of the two conditions matters. After 360 sweep lines x is 1440; getline then reads
  // one more line before the comparison ends the loop, and that line is checked below as the
  // window from the options.
  while (std::getline(journal, line) && x < 1440) {
    ASSERT_EQ(line, "kiv_channel_set_crop(channel 1, " + std::to_string(x) + ", 406, 480, 268)");
    x += 4;
  }
  // A sweep that ends early leaves x below 1440, so this catches missing steps.
  EXPECT_EQ(x, 1440u);
  EXPECT_EQ(line, "kiv_channel_set_crop(channel 1, 8, 0, 0, 0)");
  // Nothing may follow the options' window.
  EXPECT_FALSE(std::getline(journal, line)) << line;
}

TEST(ChannelResolutions, PrintsOnePerLineInThePlatformsOrder) {
  KivSim sim;
  // -f 5 is given as well, yet the list is printed: reading resolutions wins over setting the
  // framerate.
  auto r = sim.run("kiv-channel-ctrl", {"-c", "1", "-r", "-f", "5"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // The order is not by size, since 1440x1080 comes after 1280x720. Sorting the output in the
  // program would break this.
  EXPECT_EQ(r.out, "1920x1080\n1280x720\n1440x1080\n1024x768\n640x480\n640x360\n");
  r = sim.run("kiv-channel-ctrl",
              {"-c", "1", "-r", "{ 'format': <uint32 3>, 'select': <'minmax'> }"});
  // 'minmax' leaves two lines, the smallest resolution first and the largest second.
  EXPECT_EQ(r.out, "640x360\n1920x1080\n");
  // Nothing passes the filter: nothing printed, and no failure.
  r = sim.run("kiv-channel-ctrl", {"-c", "1", "-r", "{ 'pixel.limit': <uint32 100> }"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "");
}

TEST(ChannelReads, ProfileAndCrop) {
  KivSim sim;
  // No profile is named, so the one called "default" is read.
  auto r = sim.run("kiv-channel-ctrl", {"-c", "1", "-t", "h265", "-g", "--json"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // --json does not apply to the profile: the text dump.
  EXPECT_EQ(r.out,
            "bitrate[1]: uint32 6000000\nheight: uint32 1080\nimage.fit: 'crop'\nmirror: false\n"
            "width: uint32 1920\n");
  // Unlike --json, --select does apply to a profile: two keys remain, in the order asked, width
  // before height.
  r = sim.run("kiv-channel-ctrl", {"-c", "1", "-t", "h264", "-g", "--select", "width,height"});
  EXPECT_EQ(r.out, "'width'  : <uint32 1920>\n'height' : <uint32 1080>\n");
  r = sim.run("kiv-channel-ctrl", {"-c", "2", "--get-crop", "--select", "crop"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // The crop keeps the form of the plain text dump, a name, a colon and a typed value. The tuple
  // holds x, y, width and height.
  EXPECT_EQ(r.out, "crop: (uint32 240, uint32 0, uint32 1440, uint32 1080)\n");
}

TEST(ChannelCropSummary, WithoutActionOrWithSettingsOption) {
  KivSim sim;
  auto r = sim.run("kiv-channel-ctrl", {"-c", "2", "-s"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // The first line marks a channel whose window can be moved but not cropped freely. Channel 1
  // below crops freely and does not have it.
  EXPECT_EQ(r.out,
            "Static viewarea 2\ncrop_max_width:\t 1920\ncrop_max_height: 1080\ncrop_x:\t\t 240\n"
            "crop_y:\t\t 0\ncrop_width:\t 1440\ncrop_height:\t 1080\n");
  // Naming a channel with no action at all prints the same summary as -s.
  r = sim.run("kiv-channel-ctrl", {"-C", "input1"});
  EXPECT_EQ(r.out, "crop_max_width:\t 1920\ncrop_max_height: 1080\ncrop_x:\t\t 0\ncrop_y:\t\t 0\n"
                   "crop_width:\t 1920\ncrop_height:\t 1080\n");
  r = sim.run("kiv-channel-ctrl", {"-c", "3"});
  // Asking about a channel that cannot crop is answered with success. Trying to move its window,
  // as in the case crop_impossible, is a failure.
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "Crop is not possible for channel 3\n");
}

TEST(ChannelCtrl, TwoArgumentsPrintTheHelp) {
  KivSim sim;
  // One argument after the options is a settings map; a second one is a usage error, so neither is
  // applied.
  const auto r = sim.run("kiv-channel-ctrl", {"-c", "1", "{}", "{}"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match at the start alone, so the result 0 means that the text begins
  // with these lines.
  EXPECT_EQ(
      r.err.rfind("Usage:\n  kiv-channel-ctrl [OPTION…]\n\nQuery and control kiv channels\n", 0),
      0u)
      << r.err;
  // The help is searched for single passages, so other options can be added without changing this
  // test. The spaces between the columns are part of the match.
  EXPECT_NE(
      r.err.find("  -c, --channel id        Channel ID (default to the first enabled channel)\n"
                 "  -C, --channel desc      Channel description (e.g. input1, virtual1)\n"),
      std::string::npos);
  EXPECT_NE(r.err.find("  -p, --profile           Profile name (default \"default\")\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("Examples:\n  kiv-channel-ctrl -l\n"), std::string::npos);
  EXPECT_NE(
      r.err.find("  kiv-channel-ctrl -c 1 -p default -t h264 -P \"{ 'image.fit': <'scale'> }\"\n"),
      std::string::npos);
  EXPECT_EQ(sim.journal(), "");
}

}  // namespace
