// kiv-stream-ctrl's jobs, stream choice and single-stream steps, through the shipped
// program against a private simulated platform.
#include "case_name.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using testsupport::PrintTo;

// Stream 3 changes on the fly, stream 42 only through its direct setters, stream 41 not
// at all; 50 and 60 are side streams that are never chosen by default.
const char platform[] = R"({
  'streams': <[
    {'id': <uint32 0>, 'debug': <{'buffering.count': <uint32 12>}>},
    {'id': <uint32 3>,
     'info': <{'channel': <uint32 1>, 'resolution': <(uint32 1920, uint32 1080)>,
               'framerate': <30.0>, 'bitrate': <uint32 8000000>}>,
     'settings': <{'format': <uint32 2>, 'identity': <'recording'>, 'dynamic.framerate': <true>,
                   'dynamic.gop': <true>, 'rc.mode': <uint32 1>}>,
     'debug': <{'idd.duration': <int64 3723000000>}>,
     'statistics': <{'bitrate': <uint32 7950000>, 'framerate': <29.97>, 'total_frames': <uint64 111690>}>},
    {'id': <uint32 42>,
     'info': <{'channel': <uint32 3>, 'resolution': <(uint32 640, uint32 360)>,
               'framerate': <15.0>, 'bitrate': <uint32 500000>, 'peers': <uint32 2>}>,
     'settings': <{'format': <uint32 3>, 'identity': <'live'>, 'dynamic.framerate': <false>,
                   'slim.fps_mode': <uint32 1>, 'slim.gop_mode': <uint32 1>, 'rc.mode': <uint32 3>}>,
     'debug': <{'buffering.count': <uint32 2>}>},
    {'id': <uint32 41>, 'info': <@a{sv} {}>,
     'settings': <{'dynamic.framerate': <false>, 'slim.fps_mode': <uint32 0>, 'rc.mode': <uint32 0>}>},
    {'id': <uint32 50>, 'settings': <{'subformat': <'analytics'>}>},
    {'id': <uint32 60>, 'settings': <{'subformat': <'me1'>}>},
    {'id': <uint32 70>}
  ]>,
  'quota': <{'global.soft.limit': <uint32 8>, 'global.buffering.limit': <uint32 2>}>,
  'limit': <{'global.max.streams.limit.encoded': <uint32 8>}>
})";

// One successful run against the test platform. The three suites below share this type, and name
// becomes the test name within its suite.
struct StepCase {
  const char *name;
  std::vector<std::string> args;
  // This is a std::string and not a plain pointer because one case joins a line of its own with
  // stream_42_settings.
  std::string out;
  // The platform calls that the run must have made, one per line and in order, with their
  // arguments. Calls that only read do not appear, so an empty text means that the run changed
  // nothing.
  const char *journal;
};

// The fixture is instantiated three times: Jobs checks which job wins, Choice checks which stream
// is picked, and Steps checks what is done to that stream.
class StreamCtrl : public testing::TestWithParam<StepCase> {};

TEST_P(StreamCtrl, RunsTheChosenJobAndChangesOnlyWhatItShould) {
  // A new simulator for each case means that the journal holds only this run's calls and that
  // earlier changes cannot leak into the expected output.
  KivSim sim(platform);
  const auto r = sim.run("kiv-stream-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, GetParam().out);
  // Comparing the whole journal catches extra calls as well as absent ones. A job that wrongly
  // went on to a later step would show up here even if its output were right.
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// The dump lists keys in alphabetical order, not in the order of the platform text, where format
// comes first. Several cases compare against it, so a change to the settings of stream 42 has to
// be repeated here.
const char stream_42_settings[] =
    "dynamic.framerate: false\nformat: uint32 3\nidentity: 'live'\nrc.mode: uint32 3\n"
    "slim.fps_mode: uint32 1\nslim.gop_mode: uint32 1\n";

// The cases pile up options to pin the order debug list, list, quota, limit, stream. The empty
// journals show that -f 10 was never applied. Stream 3 is listed with 29.97 and 7950000 from its
// statistics, not 30 and 8000000 from its info; stream 42 has no statistics and shows its info.
// Stream 3 has debug data without buffering.count, so its count prints as 0. A value of 0 counts
// as given for --q_buffering and --l_max_raw. A soft quota of -1 wraps to 4294967295, which is
// 2^32 - 1.
INSTANTIATE_TEST_SUITE_P(
    Jobs, StreamCtrl,
    testing::Values(
        StepCase{"debug_list_wins_over_everything",
                 {"-l", "--q_soft", "5", "-i", "3", "-f", "10", "-D"},
                 "\033[1mId      BufCount  us  Bytes  Framerate\033[0m\n"
                 "0x0003         0   0      0          0\n0x002a         2   0      0          0\n",
                 ""},
        StepCase{
            "list_wins_over_quota_and_stream",
            {"--q_hard", "5", "-i", "42", "-f", "10", "-l"},
            "\033[1mChannel  Id      Resolution  Format  Framerate  Bitrate  Peers  Identity \033[0m\n"
            "      1  0x0003   1920x1080  h264        29.97  7950000      0  recording\n"
            "      3  0x002a     640x360  h265           15   500000      2  live     \n",
            ""},
        StepCase{"quota_buffering_zero_is_a_quota_job",
                 {"--q_buffering", "0", "--l_max_raw", "1"},
                 "global.buffering.limit: uint32 0\nglobal.soft.limit: uint32 8\n",
                 "kiv_stream_set_quota({'global.buffering.limit': <uint32 0>})\n"},
        StepCase{"negative_quota_in_twos_complement",
                 {"--q_soft", "-1", "--q_hard", "7"},
                 "global.buffering.limit: uint32 2\nglobal.hard.limit: uint32 7\n"
                 "global.soft.limit: uint32 4294967295\n",
                 "kiv_stream_set_quota({'global.hard.limit': <uint32 7>, 'global.soft.limit': "
                 "<uint32 4294967295>})\n"},
        StepCase{
            "max_raw_zero_is_a_limit_job",
            {"--l_max_raw", "0"},
            "global.max.streams.limit.encoded: uint32 8\nglobal.max.streams.limit.raw: uint32 0\n",
            "kiv_stream_set_limit({'global.max.streams.limit.raw': <uint32 0>})\n"}),
    testsupport::CaseName());

// Without -i the highest eligible id wins. Stream 70 is higher but has no settings, 60 and 50 are
// excluded by their subformat, so 42 is taken and announced in hexadecimal as 2a. An id that is
// given is not announced. The number may be written in C style: 0x2a is 2*16+10 and 052 is 5*8+2,
// both 42. Text that is no number acts as id 0, which is accepted together with -d and shows the
// debug data of the global stream.
INSTANTIATE_TEST_SUITE_P(
    Choice, StreamCtrl,
    testing::Values(
        // Quota soft 0 is not given: the stream job runs and dumps the chosen settings.
        StepCase{"largest_eligible_stream_and_soft_quota_zero",
                 {"--q_soft", "0"},
                 std::string("Using stream id: 2a\n") + stream_42_settings,
                 ""},
        StepCase{"hexadecimal_id", {"-i", "0x2a", "-S"}, stream_42_settings, ""},
        StepCase{"decimal_id", {"-i", "42", "-S"}, stream_42_settings, ""},
        StepCase{"octal_id", {"-i", "052"}, stream_42_settings, ""},
        StepCase{"non_number_with_debug_is_the_global_stream",
                 {"-i", "foo", "-d"},
                 "buffering.count: uint32 12\n",
                 ""}),
    testsupport::CaseName());

// Framerate and GOP go in as settings when the dynamic flag is true, and through the direct setter
// when the slim mode is 1. Bitrate and qp.i use the direct setter under rc.mode 3 and a setting
// otherwise. A forced keyframe attaches first and then ends the run, so -b 1000 leaves no journal
// line. Most changes suppress the default settings dump, but -z does not. Dumps come as debug,
// settings, info whatever the argument order, and --json overrides --select. Stream 41 has empty
// info, so -p prints only the header, without a Peers column.
INSTANTIATE_TEST_SUITE_P(
    Steps, StreamCtrl,
    testing::Values(
        StepCase{"dynamic_framerate_goes_in_as_a_setting",
                 {"-i", "3", "-f", "0"},
                 "",
                 "kiv_stream_set_settings(stream 3, {'framerate': <0.0>})\n"},
        StepCase{"slim_framerate_uses_the_direct_setter",
                 {"-i", "42", "-f", "12.5"},
                 "",
                 "kiv_stream_set_framerate(stream 42, 12.5)\n"},
        StepCase{"keyframe_ends_the_run_before_the_bitrate",
                 {"-i", "3", "-f", "25", "--force-keyframe", "-b", "1000"},
                 "",
                 "kiv_stream_set_settings(stream 3, {'framerate': <25.0>})\n"
                 "kiv_stream_attach(stream 3, NULL)\nkiv_stream_force_key_frame(stream 3)\n"},
        StepCase{"gop_dynamic_and_slim",
                 {"-i", "3", "-g", "60"},
                 "",
                 "kiv_stream_set_settings(stream 3, {'gop_length': <uint32 60>})\n"},
        StepCase{"gop_slim_mode",
                 {"-i", "42", "--gop_length", "60"},
                 "",
                 "kiv_stream_set_gop_length(stream 42, 60)\n"},
        StepCase{"bitrate_under_rc_mode_3_uses_the_direct_setter",
                 {"-i", "42", "-b", "1000"},
                 "",
                 "kiv_stream_set_bitrate(stream 42, 1000)\n"},
        StepCase{"bitrate_otherwise_as_a_setting",
                 {"-i", "3", "-b", "1000"},
                 "",
                 "kiv_stream_set_settings(stream 3, {'bitrate': <uint32 1000>})\n"},
        StepCase{"qp_i_under_rc_mode_3_uses_the_direct_setter_and_prints_nothing",
                 {"-i", "42", "-q", "20"},
                 "",
                 "kiv_stream_set_qp(stream 42, 20)\n"},
        StepCase{"qp_values_as_settings",
                 {"-i", "3", "-q", "20", "-Q", "21", "-w", "22"},
                 "",
                 "kiv_stream_set_settings(stream 3, {'qp.i': <uint32 20>})\n"
                 "kiv_stream_set_settings(stream 3, {'qp.p': <uint32 21>})\n"
                 "kiv_stream_set_settings(stream 3, {'qp.b': <uint32 22>})\n"},
        StepCase{"slim_strength_then_the_settings_dump",
                 {"-i", "41", "-z", "5"},
                 "dynamic.framerate: false\nrc.mode: uint32 0\nslim.fps_mode: uint32 0\n"
                 "slim.strength: uint32 5\n",
                 "kiv_stream_set_settings(stream 41, {'slim.strength': <uint32 5>})\n"},
        StepCase{
            "print_and_debug_print_the_row_only",
            {"-i", "42", "-p", "-d"},
            "\033[1mChannel  Id      Resolution  Format  Framerate  Bitrate  Peers  Identity\033[0m\n"
            "      3  0x002a     640x360  h265           15   500000      2  live    \n",
            ""},
        StepCase{"print_without_all_maps_prints_the_header",
                 {"-i", "41", "-p"},
                 "\033[1mChannel  Id  Resolution  Format  Framerate  Bitrate  Identity\033[0m\n",
                 ""},
        StepCase{"dumps_debug_settings_info_in_order_as_json_over_select",
                 {"-i", "42", "-I", "-S", "-d", "--select", "identity", "--json"},
                 "{\n  \"buffering.count\": {\"type\": \"u\", \"value\": 2}\n}\n"
                 "{\n  \"dynamic.framerate\": {\"type\": \"b\", \"value\": false},\n"
                 "  \"format\": {\"type\": \"u\", \"value\": 3},\n"
                 "  \"identity\": {\"type\": \"s\", \"value\": \"live\"},\n"
                 "  \"rc.mode\": {\"type\": \"u\", \"value\": 3},\n"
                 "  \"slim.fps_mode\": {\"type\": \"u\", \"value\": 1},\n"
                 "  \"slim.gop_mode\": {\"type\": \"u\", \"value\": 1}\n}\n"
                 "{\n  \"bitrate\": {\"type\": \"u\", \"value\": 500000},\n"
                 "  \"channel\": {\"type\": \"u\", \"value\": 3},\n"
                 "  \"framerate\": {\"type\": \"d\", \"value\": 15},\n"
                 "  \"peers\": {\"type\": \"u\", \"value\": 2},\n"
                 "  \"resolution\": {\"type\": \"(uu)\", \"value\": [640, 360]}\n}\n",
                 ""},
        StepCase{"selected_keys",
                 {"-i", "42", "-S", "--select", "identity,rc.mode"},
                 "'identity' : <'live'>\n'rc.mode'  : <uint32 3>\n",
                 ""},
        StepCase{"settings_argument_with_extra_prints_total_frames",
                 {"-i", "3", "-e", "{'bitrate': <uint32 2000000>}"},
                 "total_frames: 111690\n",
                 "kiv_stream_set_settings(stream 3, {'bitrate': <uint32 2000000>})\n"},
        StepCase{"settings_argument_after_qp_b",
                 {"-i", "3", "-w", "30", "{'x': <1>}"},
                 "",
                 "kiv_stream_set_settings(stream 3, {'qp.b': <uint32 30>})\n"
                 "kiv_stream_set_settings(stream 3, {'x': <1>})\n"}),
    testsupport::CaseName());

// The choice is announced even when the run then changes something and dumps nothing. The bitrate
// goes through the direct setter because the chosen stream 42 has rc.mode 3.
TEST(StreamCtrl, WithoutAnIdTakesTheLargestEligibleStreamAndSaysSo) {
  KivSim sim(platform);
  const auto r = sim.run("kiv-stream-ctrl", {"-b", "1000"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "Using stream id: 2a\n");
  EXPECT_EQ(sim.journal(), "kiv_stream_set_bitrate(stream 42, 1000)\n");
}

// One run that must end with status 1. Unlike StepCase it can bring its own platform text, because
// most failures have to be planted in the state.
struct FailCase {
  const char *name;
  // Must not be null, since the test reads its first character to tell an empty text from a real
  // one.
  const char *state;  // empty for the test platform
  std::vector<std::string> args;
  // The whole standard error, compared exactly. The quota and limit messages end in two newlines
  // and the others in one, so the difference has to be kept in the table.
  const char *err;
  // A change that the platform refused is still recorded, with "failed:" and the message after it.
  // Successful calls made before the failure stay in the list too, which shows how far the run
  // got.
  const char *journal;
};

// Kept apart from StreamCtrl because the parameter type and the expected status differ.
class StreamCtrlFailure : public testing::TestWithParam<FailCase> {};

// Builds the test platform with one call set to fail with the message "no". With an id only the
// call for that stream fails; with a null id the failure is not tied to a stream. The id is passed
// as text because it is pasted straight into the GVariant string.
std::string failing(const char *call, const char *id = nullptr) {
  std::string state = platform;
  // Drops the closing brace of the outer dictionary so that another key can follow; the returned
  // text puts it back at the end. This relies on the platform text ending exactly with that brace,
  // with no newline or space after it.
  state.pop_back();
  return state + ", 'failures': <[{'call': <'" + call + "'>" +
         (id ? std::string(", 'id': <uint32 ") + id + ">" : "") + ", 'message': <'no'>}]>}";
}

TEST_P(StreamCtrlFailure, ReportsInItsOwnFormatWithStatus1) {
  // Both branches are turned into std::string so that the conditional has a single type. An empty
  // state selects the shared platform, so cases that fail because of their arguments need not
  // repeat it.
  KivSim sim(*GetParam().state ? std::string(GetParam().state) : std::string(platform));
  const auto r = sim.run("kiv-stream-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, GetParam().err);
  // On a failure the journal matters as much as the message: it shows that the steps after the
  // failing one were not carried out.
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// The table keeps only the c_str() pointers, so these strings live at namespace scope and outlast
// every test. Calling failing() inside the table would leave pointers to destroyed temporaries.
// This one serves -l, -D and the default choice of a stream, which all read the full stream list
// and report the same message.
const std::string list_fails = failing("kiv_stream_get_all");
// With the setter failing the journal line is marked as failed, and the quota is not printed.
const std::string quota_set_fails = failing("kiv_stream_set_quota");
// The quota is read back for printing only after it was set, so this failure comes with a journal
// line for a successful change. The limit pair below works the same way.
const std::string quota_get_fails = failing("kiv_stream_get_quota");
const std::string limit_set_fails = failing("kiv_stream_set_limit");
const std::string limit_get_fails = failing("kiv_stream_get_limit");
// Limited to id 0, so that the failure hits the fetch of the global stream, which has a message of
// its own.
const std::string global_fails = failing("kiv_stream_get", "0");
// The framerate, GOP, bitrate and qp.i steps and the settings dump all read the settings of the
// stream. The same failure therefore serves five cases, and the qp.i step is the one that words it
// differently, as stream info with the id.
const std::string settings_fail = failing("kiv_stream_get_settings", "42");
const std::string debug_fails = failing("kiv_stream_get_debug", "42");
const std::string info_fails = failing("kiv_stream_get_info", "42");
// No id is given because the cases use it on both stream 3 and stream 42. It covers each step that
// writes a setting: framerate, GOP and bitrate share one message, while slim strength, the qp
// values and the settings argument have their own.
const std::string set_settings_fails = failing("kiv_stream_set_settings");
// This and the GOP, bitrate and qp setters below are reached through stream 42, whose slim modes
// of 1 and rc.mode of 3 select the direct calls.
const std::string set_framerate_fails = failing("kiv_stream_set_framerate");
const std::string set_gop_fails = failing("kiv_stream_set_gop_length");
const std::string set_bitrate_fails = failing("kiv_stream_set_bitrate");
const std::string set_qp_fails = failing("kiv_stream_set_qp");
// When attaching fails the keyframe is not requested, so the journal ends with the failed attach.
const std::string attach_fails = failing("kiv_stream_attach");
// Here the attach has already succeeded and stays in the journal in front of the failed request.
const std::string keyframe_fails = failing("kiv_stream_force_key_frame");
// The statistics are read for -e after the settings argument was applied, so the run fails
// although the change has gone through.
const std::string statistics_fail = failing("kiv_stream_get_dynamic_statistics");

// The first failing step ends the run: framerate_as_setting also passes -b 2, yet no bitrate call
// is recorded. Stream 41 has dynamic.framerate false and slim.fps_mode 0, so neither way of
// changing it is open and it is blocked before any call. In {'x': 1} the range 6-7 covers the 1,
// which has to be written <1> to be a variant. Stream 5 has no settings and is not eligible, while
// stream 3 in the last case has an empty settings dictionary and is chosen without -i.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCtrlFailure,
    testing::Values(
        FailCase{
            "parse",
            "",
            {"-g", "x"},
            "kiv-stream-ctrl: Failed to parse options: Cannot parse integer value “x” for -g\n",
            ""},
        FailCase{"list",
                 list_fails.c_str(),
                 {"-l"},
                 "kiv-stream-ctrl: Failed to get all streams: no\n",
                 ""},
        FailCase{"debug_list",
                 list_fails.c_str(),
                 {"-D"},
                 "kiv-stream-ctrl: Failed to get all streams: no\n",
                 ""},
        FailCase{"choice",
                 list_fails.c_str(),
                 {"-S"},
                 "kiv-stream-ctrl: Failed to get all streams: no\n",
                 ""},
        FailCase{"quota_set",
                 quota_set_fails.c_str(),
                 {"--q_soft", "1"},
                 "kiv-stream-ctrl: Failed to set quota: no\n\n",
                 "kiv_stream_set_quota({'global.soft.limit': <uint32 1>}) failed: no\n"},
        FailCase{"quota_get",
                 quota_get_fails.c_str(),
                 {"--q_hard", "1"},
                 "kiv-stream-ctrl: Failed to get quota: no\n\n",
                 "kiv_stream_set_quota({'global.hard.limit': <uint32 1>})\n"},
        FailCase{
            "limit_set",
            limit_set_fails.c_str(),
            {"--l_max_encoded", "1"},
            "kiv-stream-ctrl: Failed to set max stream limit: no\n\n",
            "kiv_stream_set_limit({'global.max.streams.limit.encoded': <uint32 1>}) failed: no\n"},
        FailCase{"limit_get",
                 limit_get_fails.c_str(),
                 {"--l_max_encoded", "1"},
                 "kiv-stream-ctrl: Failed to get limit: no\n\n",
                 "kiv_stream_set_limit({'global.max.streams.limit.encoded': <uint32 1>})\n"},
        FailCase{"no_stream_id", "", {"-i", "foo", "-S"}, "kiv-stream-ctrl: No stream id\n", ""},
        FailCase{"no_eligible_stream",
                 "{'streams': <[{'id': <uint32 5>}]>}",
                 {},
                 "kiv-stream-ctrl: No stream id\n",
                 ""},
        FailCase{"global_stream",
                 global_fails.c_str(),
                 {"-i", "0", "-d"},
                 "kiv-stream-ctrl: Failed fetching the global stream: no\n",
                 ""},
        FailCase{"unknown_stream",
                 "",
                 {"-i", "7"},
                 "kiv-stream-ctrl: Failed to get stream 7: No stream 7\n",
                 ""},
        FailCase{"framerate_blocked",
                 "",
                 {"-i", "41", "-f", "0"},
                 "kiv-stream-ctrl: Blocked updating framerate for stream: 41\n",
                 ""},
        FailCase{"gop_blocked",
                 "",
                 {"-i", "41", "-g", "1"},
                 "kiv-stream-ctrl: Blocked updating gop for stream: 41\n",
                 ""},
        FailCase{"framerate_settings",
                 settings_fail.c_str(),
                 {"-i", "42", "-f", "1"},
                 "kiv-stream-ctrl: Failed to get stream settings: no\n",
                 ""},
        FailCase{"gop_settings",
                 settings_fail.c_str(),
                 {"-i", "42", "-g", "1"},
                 "kiv-stream-ctrl: Failed to get stream settings: no\n",
                 ""},
        FailCase{"bitrate_settings",
                 settings_fail.c_str(),
                 {"-i", "42", "-b", "1"},
                 "kiv-stream-ctrl: Failed to get stream settings: no\n",
                 ""},
        FailCase{"qp_i_settings",
                 settings_fail.c_str(),
                 {"-i", "42", "-q", "1"},
                 "kiv-stream-ctrl: Failed to get stream info 42: no\n",
                 ""},
        FailCase{"settings_dump",
                 settings_fail.c_str(),
                 {"-i", "42"},
                 "kiv-stream-ctrl: Failed to get stream settings: no\n",
                 ""},
        FailCase{"debug_dump",
                 debug_fails.c_str(),
                 {"-i", "42", "-d", "-S"},
                 "kiv-stream-ctrl: Failed to get stream debug: no\n",
                 ""},
        FailCase{"info_dump",
                 info_fails.c_str(),
                 {"-i", "42", "-I"},
                 "kiv-stream-ctrl: Failed to get stream info: no\n",
                 ""},
        FailCase{"framerate_as_setting",
                 set_settings_fails.c_str(),
                 {"-i", "3", "-f", "1", "-b", "2"},
                 "kiv-stream-ctrl: set_settings failed for stream 3: no\n",
                 "kiv_stream_set_settings(stream 3, {'framerate': <1.0>}) failed: no\n"},
        FailCase{"gop_as_setting",
                 set_settings_fails.c_str(),
                 {"-i", "3", "-g", "1"},
                 "kiv-stream-ctrl: set_settings failed for stream 3: no\n",
                 "kiv_stream_set_settings(stream 3, {'gop_length': <uint32 1>}) failed: no\n"},
        FailCase{"bitrate_as_setting",
                 set_settings_fails.c_str(),
                 {"-i", "3", "-b", "1"},
                 "kiv-stream-ctrl: set_settings failed for stream 3: no\n",
                 "kiv_stream_set_settings(stream 3, {'bitrate': <uint32 1>}) failed: no\n"},
        FailCase{"framerate_direct",
                 set_framerate_fails.c_str(),
                 {"-i", "42", "-f", "1"},
                 "kiv-stream-ctrl: set_framerate failed for stream 42: no\n",
                 "kiv_stream_set_framerate(stream 42, 1) failed: no\n"},
        FailCase{"gop_direct",
                 set_gop_fails.c_str(),
                 {"-i", "42", "-g", "1"},
                 "kiv-stream-ctrl: set_gop_length failed for stream 42: no\n",
                 "kiv_stream_set_gop_length(stream 42, 1) failed: no\n"},
        FailCase{"bitrate_direct",
                 set_bitrate_fails.c_str(),
                 {"-i", "42", "-b", "1"},
                 "kiv-stream-ctrl: set_bitrate failed for stream 42: no\n",
                 "kiv_stream_set_bitrate(stream 42, 1) failed: no\n"},
        FailCase{"attach",
                 attach_fails.c_str(),
                 {"-i", "42", "--force-keyframe"},
                 "kiv-stream-ctrl: attach failed for stream 42: no\n",
                 "kiv_stream_attach(stream 42, NULL) failed: no\n"},
        FailCase{
            "keyframe",
            keyframe_fails.c_str(),
            {"-i", "42", "--force-keyframe"},
            "kiv-stream-ctrl: force_key_frame failed for stream 42: no\n",
            "kiv_stream_attach(stream 42, NULL)\nkiv_stream_force_key_frame(stream 42) failed: no\n"},
        FailCase{"slim_strength",
                 set_settings_fails.c_str(),
                 {"-i", "42", "-z", "1"},
                 "kiv-stream-ctrl: Failed to set slim-strength for stream 42: no\n",
                 "kiv_stream_set_settings(stream 42, {'slim.strength': <uint32 1>}) failed: no\n"},
        FailCase{"qp_i_direct",
                 set_qp_fails.c_str(),
                 {"-i", "42", "-q", "1"},
                 "kiv-stream-ctrl: Failed to set qp.i for stream 42: no\n",
                 "kiv_stream_set_qp(stream 42, 1) failed: no\n"},
        FailCase{"qp_i_as_setting",
                 set_settings_fails.c_str(),
                 {"-i", "3", "-q", "1"},
                 "kiv-stream-ctrl: Failed to set qp.i for stream 3: no\n",
                 "kiv_stream_set_settings(stream 3, {'qp.i': <uint32 1>}) failed: no\n"},
        FailCase{"qp_p",
                 set_settings_fails.c_str(),
                 {"-i", "3", "-Q", "1"},
                 "kiv-stream-ctrl: Failed to set qp.p for stream 3: no\n",
                 "kiv_stream_set_settings(stream 3, {'qp.p': <uint32 1>}) failed: no\n"},
        FailCase{"qp_b",
                 set_settings_fails.c_str(),
                 {"-i", "3", "-w", "1"},
                 "kiv-stream-ctrl: Failed to set qp.b for stream 3: no\n",
                 "kiv_stream_set_settings(stream 3, {'qp.b': <uint32 1>}) failed: no\n"},
        FailCase{
            "settings_argument_parse",
            "",
            {"-i", "3", "{'x': 1}"},
            "kiv-stream-ctrl: Failed to parse settings argument: 6-7:can not parse as value of type 'v'\n",
            ""},
        FailCase{"settings_argument_refused",
                 set_settings_fails.c_str(),
                 {"-i", "3", "{'x': <1>}"},
                 "kiv-stream-ctrl: Failed to set stream settings: no\n",
                 "kiv_stream_set_settings(stream 3, {'x': <1>}) failed: no\n"},
        FailCase{"statistics",
                 statistics_fail.c_str(),
                 {"-i", "3", "-e", "{'x': <1>}"},
                 "kiv-stream-ctrl: Failed to get dynamic statistics: no\n",
                 "kiv_stream_set_settings(stream 3, {'x': <1>})\n"},
        FailCase{"unknown_statistics_key",
                 "{'streams': <[{'id': <uint32 3>, 'settings': <@a{sv} {}>,"
                 " 'statistics': <{'frames': <uint64 1>}>}]>}",
                 {"-e", "{'x': <1>}"},
                 "kiv-util-applet: total_frames\n",
                 "kiv_stream_set_settings(stream 3, {'x': <1>})\n"}),
    testsupport::CaseName());

// The program takes at most one settings argument. A second one is answered with the help text on
// standard error and status 1, while standard output stays empty.
TEST(StreamCtrl, TwoPlainArgumentsPrintTheHelpAsAFailure) {
  KivSim sim(platform);
  const auto r = sim.run("kiv-stream-ctrl", {"-i", "42", "{'a': <1>}", "{'b': <2>}"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the text begins with the program prefix and the usage line.
  EXPECT_EQ(r.err.rfind("kiv-stream-ctrl: Usage:\n  kiv-stream-ctrl [OPTION…] "
                        "\"{ 'key': <type value>, ... >}\"\n\nQuery and control active streams\n",
                        0),
            0u)
      << r.err;
  // The option text is compared as the program prints it, spelling included, so a correction there
  // has to be made here as well.
  EXPECT_NE(r.err.find("  -z, --slim_strength     Stream slim-streangth\n"
                       "  --force-keyframe        Force keyframe\n"),
            std::string::npos);
  // The examples are matched as one block, from the blank line before the heading to the blank
  // line after the last example, which fixes their order.
  EXPECT_NE(
      r.err.find(
          "\nExamples:\n  kiv-stream-ctrl -l\n  kiv-stream-ctrl -i 42\n"
          "  kiv-stream-ctrl -i 42 -p\n"
          "  kiv-stream-ctrl -i 42 \"{ 'framerate': <uint32 15>, 'bitrate': <uint32 2000000> }\"\n"
          "  kiv-stream-ctrl \"{ 'compression': <uint32 0> }\"\n\n"),
      std::string::npos)
      << r.err;
  // Neither of the two settings arguments may have been applied before the count was refused.
  EXPECT_EQ(sim.journal(), "");
}

}  // namespace
