// kiv-input-ctrl through the shipped program, against private simulated platforms of
// both vendors.
#include "case_name.hpp"
#include "files.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

namespace {

using testsupport::PrintTo;

// Runs the shipped program as kiv-input-ctrl against simulated platforms described in GVariant
// text, and compares exit status, stdout, stderr and the journal of platform calls. Table cases
// pair a platform text with arguments and the exact results expected. The plain tests further down
// cover help, events and the rotation wait, which need a FIFO, a clock or a preloaded library.
// Small helpers splice entries into platform texts, and each test makes its own simulators, so
// changes made by one run do not reach another test.
const std::string ambarella = testsupport::read_file(KIV_AMBARELLA_STATE);
// Both texts are loaded during static initialisation. Within one source file that runs from top to
// bottom, so the constants further down can safely splice entries into them.
const std::string vesk = testsupport::read_file(KIV_SAMPLE_STATE);

// A "vesk" platform with one input, 1, of the given fields, and no channels.
std::string vesk_input(const std::string &fields) {
  // The empty channel list carries its type, @aa{sv}, because GVariant text cannot infer the type
  // of an empty array. The caller's fields follow the id inside the same map.
  return "{'system': <{'platform.vendor': <'vesk'>}>, 'channels': <@aa{sv} []>, "
         "'inputs': <[{'id': <uint32 1>, " +
         fields + "}]>}";
}

// The platform text with one more top-level entry.
std::string with(const std::string &platform, const std::string &entry) {
  // The last brace closes the outermost map, so cutting there also drops a trailing newline from a
  // file. The platform must already hold an entry, because the new one is joined with a comma.
  const auto end = platform.rfind('}');
  return platform.substr(0, end) + ", " + entry + "}";
}

// Makes one platform call fail with the message 'no', which the expected error texts then quote.
// With an id the failure is tied to that input; without one the entry names only the call.
std::string failing(const std::string &platform, const char *call, const char *id = nullptr) {
  return with(platform, std::string("'failures': <[{'call': <'") + call + "'>" +
                            (id ? std::string(", 'id': <uint32 ") + id + ">" : "") +
                            ", 'message': <'no'>}]>");
}

// The newline comes after the reset sequence, so expected tables must not add another one after
// the header.
std::string bold(const std::string &line) { return "\033[1m" + line + "\033[0m\n"; }

// One run and its complete expected result; the three texts are compared whole, so an unexpected
// notice fails the case too. The platform is held by pointer, so it must name a string that
// outlives the registered tests, such as the constants in this file.
struct RunCase {
  const char *name;
  const std::string *platform;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::string journal;
};

// The fixture has no state of its own; it only gives the tables below a shared suite to
// instantiate.
class InputCtrl : public testing::TestWithParam<RunCase> {};

// The journal is read after the program has ended. It lists calls in the order they were made, so
// comparing it checks order as well as content.
TEST_P(InputCtrl, DoesWhatWasAskedInOrder) {
  KivSim sim(*GetParam().platform);
  const auto r = sim.run("kiv-input-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(GetParam().status)) << r;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// No inputs are needed here, because the vendor is rejected before any option is looked at.
const std::string other_vendor = "{'system': <{'platform.vendor': <'acme'>}>}";
// The vendor is known but the chip is s2, which separates options tied to the chip from options
// tied to the vendor. The info map is empty and therefore typed.
const std::string ambarella_s2 =
    "{'system': <{'platform.vendor': <'ambarella'>, 'platform.chip': <'s2'>}>,"
    " 'inputs': <[{'id': <uint32 0>, 'info': <@a{sv} {}>}]>}";

// The option set depends on the platform: an unknown vendor ends the run before --bogus is parsed,
// with its message on stdout, and -f is unknown on vesk. Numbers may be hexadecimal, so 0x2
// becomes 2, and the nickname dol2 becomes 1. Parsing finishes before the actions: in the last
// case -s comes ahead of the bad nickname dol9, yet the journal stays empty. Without -i, the vesk
// runs act on input 1.
INSTANTIATE_TEST_SUITE_P(
    Platforms, InputCtrl,
    testing::Values(
        RunCase{"unknown_platform_before_parsing",
                &other_vendor,
                {"--bogus"},
                1,
                "Unknown platform acme!\n",
                "",
                ""},
        RunCase{"vesk_has_no_framerate",
                &vesk,
                {"-s", "-f", "25"},
                1,
                "",
                "kiv-input-ctrl: Unknown option -f\n",
                ""},
        RunCase{"vesk_test_palette_on_input_1",
                &vesk,
                {"-q"},
                0,
                "",
                "",
                "kiv_input_set_palette(input 1, {'blue': <uint32 1>, 'green': <uint32 2>, "
                "'red': <uint32 0>})\n"},
        RunCase{
            "vesk_settings",
            &vesk,
            {"--video-type", "0x2", "-w", "dol2"},
            0,
            "",
            "",
            "kiv_input_set_settings(input 1, {'video_type': <uint32 2>, 'wdr_mode': <uint32 1>})\n"},
        RunCase{"active_vin_only_on_s6lm",
                &ambarella_s2,
                {"--active-vin", "1"},
                1,
                "",
                "kiv-input-ctrl: Unknown option --active-vin\n",
                ""},
        RunCase{"unknown_wdr_nickname_stops_before_any_action",
                &ambarella,
                {"-s", "-w", "dol9", "-p"},
                1,
                "",
                "kiv-input-ctrl: invalid WDR mode dol9\n",
                ""}),
    testsupport::CaseName());

// The only input has id 2, so a key ending in 2 must come from the chosen id. Its info allows user
// encoding, which makes -u take effect instead of printing a notice.
const std::string ambarella_input_2 =
    "{'system': <{'platform.vendor': <'ambarella'>}>, 'inputs': <[{'id': <uint32 2>, "
    "'info': <{'user_encode.possible': <true>}>, 'settings': <@a{sv} {}>}]>}";

// Settings are gathered into one map, journalled in key order. Active VIN 010 is octal and gives
// 8, rotation x gives 0, and unset is sent as 4294967295. Option order matters for rotation: -i 1
// before -t 90 yields the key rotation_input1, while -t 90 before -i 1 keeps the plain key and
// only redirects the call. A sensor offset needs both halves; -x 5, -t 90, -y 6 sends the rotation
// alone first, then the same map again with the offset (5, 6) added.
INSTANTIATE_TEST_SUITE_P(
    Settings, InputCtrl,
    testing::Values(
        RunCase{
            "every_ambarella_setting",
            &ambarella,
            {"-f", "25", "--max-framerate", "30", "--limit-framerate", "29.5", "--active-vin",
             "010", "-a", "2", "-w", "external", "--sensor-rotation", "180", "--input-rotation",
             "x"},
            0,
            "",
            "",
            "kiv_input_set_settings(input 0, {'active_vin': <uint32 8>, 'framerate': <25.0>, "
            "'framerate.limit': <29.5>, 'framerate.max': <30.0>, 'rotation': <uint32 0>, "
            "'sensor_rotation': <uint32 180>, 'warp.enabled': <true>, 'wdr_mode': <uint32 5>})\n"},
        RunCase{"rotation_on_input_0",
                &ambarella,
                {"-t", "90"},
                0,
                "",
                "",
                "kiv_input_set_settings(input 0, {'rotation': <uint32 90>})\n"},
        RunCase{"input_before_rotation_names_it",
                &ambarella,
                {"-i", "1", "-t", "90"},
                0,
                "",
                "",
                "kiv_input_set_settings(input 1, {'rotation_input1': <uint32 90>})\n"},
        RunCase{"both_rotation_keys_name_the_input",
                &ambarella_input_2,
                {"-i", "2", "--sensor-rotation", "180", "-t", "90", "-u", "3"},
                0,
                "",
                "",
                "kiv_input_set_settings(input 2, {'debug.user_encode.enabled': <true>, "
                "'rotation_input2': <uint32 90>, 'sensor_rotation2': <uint32 180>})\n"},
        RunCase{"input_after_rotation_only_chooses_where_it_goes",
                &ambarella,
                {"-t", "90", "-i", "1"},
                0,
                "",
                "",
                "kiv_input_set_settings(input 1, {'rotation': <uint32 90>})\n"},
        RunCase{"settings_the_input_cannot_honour_are_skipped_with_a_notice",
                &ambarella,
                {"-i", "1", "-w", "dol2", "--sensor-rotation", "180", "-u", "1", "-w", "unset"},
                0,
                "Wdr set to 1 not possible when sensor.control is disabled\n"
                "Sensor rotation not possible when sensor.control is disabled\n"
                "User encode enable is not possible\n",
                "",
                "kiv_input_set_settings(input 1, {'wdr_mode': <uint32 4294967295>})\n"},
        RunCase{"sensor_offset_needs_both", &ambarella, {"-x", "5"}, 0, "", "", ""},
        RunCase{"sensor_offset_applies_the_whole_map_again",
                &ambarella,
                {"-x", "5", "-t", "90", "-y", "6"},
                0,
                "sensor offset: xy[5,6]\n",
                "",
                "kiv_input_set_settings(input 0, {'rotation': <uint32 90>})\n"
                "kiv_input_set_settings(input 0, {'rotation': <uint32 90>, 'sensor.offset': "
                "<(uint32 5, uint32 6)>})\n"},
        RunCase{"sensor_offset_not_possible",
                &ambarella,
                {"-i", "1", "-x", "5", "-y", "6"},
                1,
                "",
                "kiv-input-ctrl: No sensor offset on input: 1\n",
                ""}),
    testsupport::CaseName());

// Columns are right-aligned except the last, which is padded to the width of Crop. That is why
// "yes" and "no" are followed by spaces that must stay.
const std::string ambarella_table = bold("Input  Running  Resolution  MaxFps  Rotation  Crop") +
                                    "    0  yes       2560x1440   29.97        90  yes \n"
                                    "    1  no          640x480       9         0  no  \n";
// The listing asks for channels, so this is the call to break, although the tool's message speaks
// of inputs.
const std::string list_fails = failing(ambarella, "kiv_channel_get_filtered");
// Only input 0 is affected, so the case can show that input 1 still gets its row.
const std::string settings_fail = failing(ambarella, "kiv_input_get_settings", "0");
const std::string info_fails = failing(ambarella, "kiv_input_get_info", "1");
// No id is given, so the case does not depend on which input is asked first.
const std::string rotation_fails = failing(ambarella, "kiv_input_get_rotation");
// The platform does have input 1; it is the channel list that is empty, and the listing then
// prints its header and no row.
const std::string no_inputs = vesk_input("'info': <@a{sv} {}>");

// The listing comes before the start action, and a failed listing ends with 255 without starting
// anything. An input whose settings or info cannot be read loses its row while the other one is
// still printed. An unreadable rotation is milder: input 0 shows 0 instead of 90 and the status
// stays 0. A filter must parse as a GVariant of type {sv}-entries, so [1] is refused with the
// parser's own message.
INSTANTIATE_TEST_SUITE_P(
    Listing, InputCtrl,
    testing::Values(
        RunCase{"then_starts_the_selected_input",
                &ambarella,
                {"-i", "1", "-l", "-s"},
                0,
                ambarella_table,
                "",
                "kiv_input_start(input 1)\n"},
        RunCase{
            "filter_text_is_parsed", &ambarella, {"--list={'x': <1>}"}, 0, ambarella_table, "", ""},
        RunCase{"malformed_filter",
                &ambarella,
                {"--list=[1]"},
                1,
                "",
                "kiv-input-ctrl: 1-2:can not parse as value of type '{sv}'\n",
                ""},
        RunCase{"no_inputs_prints_the_header",
                &no_inputs,
                {"-l"},
                0,
                bold("Input  Running  Resolution  MaxFps  Rotation  Crop"),
                "",
                ""},
        RunCase{
            "query_fails", &list_fails, {"-l", "-s"}, 255, "", "Failed to get all inputs: no", ""},
        RunCase{"settings_of_one_input_fail",
                &settings_fail,
                {"-l", "-s"},
                255,
                bold("Input  Running  Resolution  MaxFps  Rotation  Crop") +
                    "    1  no          640x480       9         0  no  \n",
                "failed to get input 0 settings",
                ""},
        RunCase{"info_of_one_input_fails",
                &info_fails,
                {"-l"},
                255,
                bold("Input  Running  Resolution  MaxFps  Rotation  Crop") +
                    "    0  yes       2560x1440   29.97        90  yes \n",
                "failed to get input 1 info",
                ""},
        RunCase{"unreadable_rotation_shows_0",
                &rotation_fails,
                {"-l"},
                0,
                bold("Input  Running  Resolution  MaxFps  Rotation  Crop") +
                    "    0  yes       2560x1440   29.97         0  yes \n"
                    "    1  no          640x480       9         0  no  \n",
                "",
                ""}),
    testsupport::CaseName());

// Makes --wait-started fail, so the -s that goes with it must not reach the journal.
const std::string not_started = with(ambarella, "'started': <false>");
const std::string crop_fails = failing(ambarella, "kiv_input_get_crop");
const std::string start_fails = failing(ambarella, "kiv_input_start");
const std::string apply_fails = failing(ambarella, "kiv_input_set_settings");
// Only sensor_name2 exists. Printing all sensors skips the gap and prints b, whereas printing the
// single sensor insists on sensor_name0.
const std::string no_sensor_names =
    "{'system': <{'platform.vendor': <'ambarella'>}>, 'inputs': <[{'id': <uint32 0>, "
    "'info': <{'sensor_name2': <'b'>}>}]>}";

// Actions run in a fixed order whatever the argument order: -s before -p still stops first, and
// the crop is printed before sensor names requested earlier. Dumps go settings, info, palette,
// rotation; 'red' is padded to the width of 'wdr_mode', although they come from different maps.
// With --json the rotation dump prints both keys even though --select names one. A refused call is
// journalled with its message and ends the run, so a refused -t 90 leaves -s undone. An unknown
// input gives the same error with or without a setting to parse.
INSTANTIATE_TEST_SUITE_P(
    Actions, InputCtrl,
    testing::Values(
        RunCase{"stop_start_and_wait_in_order",
                &ambarella,
                {"--wait-started", "-s", "-i", "1", "-p"},
                0,
                "",
                "",
                "kiv_input_stop(input 1)\nkiv_input_start(input 1)\n"},
        RunCase{"prints_in_order",
                &ambarella,
                {"--print-all-sensors", "--print-sensor", "-R", "x", "-r", "x", "--get-crop"},
                0,
                "crop.wh: (uint32 2560, uint32 1440)\ncrop.xy: (uint32 0, uint32 0)\n"
                "2560x1440\n1440x2560\nimx678\nimx678\nimx678\n",
                "",
                ""},
        RunCase{"dumps_in_order",
                &vesk,
                {"--dump-rotation", "-P", "-I", "-S", "--select", "default,red,wdr_mode,running"},
                0,
                "'wdr_mode' : <uint32 0>\n'running'  : <true>\n'red'      : <uint32 0>\n"
                "'default'  : <uint32 0>\n",
                "",
                ""},
        RunCase{"json_dump",
                &ambarella,
                {"--dump-rotation", "--json", "--select", "default"},
                0,
                "{\n  \"available\": {\"type\": \"s\", \"value\": \"0,90,180,270\"},\n"
                "  \"default\": {\"type\": \"u\", \"value\": 90}\n}\n",
                "",
                ""},
        RunCase{"only_named_sensors", &no_sensor_names, {"--print-all-sensors"}, 0, "b\n", "", ""},
        RunCase{"missing_first_sensor_name",
                &no_sensor_names,
                {"--print-all-sensors", "--print-sensor"},
                1,
                "",
                "kiv-input-ctrl: Error: 'sensor_name0' not in info map\n",
                ""},
        RunCase{"crop_failure_reported_twice",
                &crop_fails,
                {"--get-crop", "-r", "x"},
                1,
                "",
                "Failed getting input 0 crop: no\nkiv-input-ctrl: no\n",
                ""},
        RunCase{"system_not_started",
                &not_started,
                {"--wait-started", "-s"},
                1,
                "",
                "kiv-input-ctrl: The system did not start\n",
                ""},
        RunCase{"start_refused",
                &start_fails,
                {"-s", "-r", "x"},
                1,
                "",
                "kiv-input-ctrl: no\n",
                "kiv_input_start(input 0) failed: no\n"},
        RunCase{"settings_refused",
                &apply_fails,
                {"-t", "90", "-s"},
                1,
                "",
                "kiv-input-ctrl: no\n",
                "kiv_input_set_settings(input 0, {'rotation': <uint32 90>}) failed: no\n"},
        RunCase{
            "unknown_input", &ambarella, {"-i", "7"}, 1, "", "kiv-input-ctrl: No input 7\n", ""},
        RunCase{"unknown_input_while_parsing",
                &ambarella,
                {"-i", "7", "-t", "90"},
                1,
                "",
                "kiv-input-ctrl: No input 7\n",
                ""},
        RunCase{"events_on_input_0",
                &ambarella,
                {"--wait-events", "-r", "x"},
                1,
                "",
                "kiv-input-ctrl: No rotation on input: 0\n",
                ""}),
    testsupport::CaseName());

// A plain TEST may reuse the name InputCtrl because the parameterised suites are registered with a
// prefix, such as Platforms/InputCtrl, so the two do not share a suite.
TEST(InputCtrl, HelpShowsThePlatformOptionsAndKeepsDebugOptionsApart) {
  KivSim sim(ambarella);
  const auto help = sim.run("kiv-input-ctrl", {"--help"});
  EXPECT_TRUE(help.exited_with(0)) << help;
  // The whole line is matched, so the list of WDR nicknames, their order and the column padding
  // are all pinned.
  EXPECT_NE(
      help.out.find("  -w, --wdr-mode=KivWdrMode(linear, dol2, dol3, lce, hdr-x2, external, unset)"
                    "     Input WDR mode\n"),
      std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("  -u, --user-encode-enabled "), std::string::npos);
  EXPECT_NE(help.out.find("  --help-debug "), std::string::npos);
  // The list option is left out of the general help but does appear under --help-main, which the
  // last check here confirms.
  EXPECT_EQ(help.out.find("--list"), std::string::npos);
  EXPECT_EQ(help.out.find("--print-sensor"), std::string::npos);

  const auto debug = sim.run("kiv-input-ctrl", {"--help-debug"});
  EXPECT_TRUE(debug.exited_with(0)) << debug;
  EXPECT_NE(debug.out.find("Debug options\n"), std::string::npos) << debug.out;
  for (const char *entry : {"-S, --dump-settings", "-I, --dump-info", "--select", "--json",
                            "--print-sensor", "--print-all-sensors", "--dump-rotation"})
    EXPECT_NE(debug.out.find(entry), std::string::npos) << entry;
  // The options shown depend on the platform: this one offers no palette dump, while the vesk dump
  // case above reads 'red' from a palette.
  EXPECT_EQ(debug.out.find("--dump-palette"), std::string::npos);

  const auto main = sim.run("kiv-input-ctrl", {"--help-main"});
  EXPECT_NE(main.out.find("  -l, --list "), std::string::npos) << main.out;
}

// A closed event source ends the wait with status 1 once the two queued events are printed, so
// --get-crop after it prints nothing.
TEST(InputEvents, EachEventIsDumpedUntilThePlatformHasNoMore) {
  KivSim sim(
      vesk_input("'info': <@a{sv} {}>, 'events.closed': <true>, 'events': "
                 "<[{'rotation': <uint32 90>}, {'rotation': <uint32 180>, 'mirror': <true>}]>"));
  const auto r = sim.run("kiv-input-ctrl", {"--wait-events", "--get-crop"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  // Keys within an event come out sorted, so mirror precedes rotation although the platform text
  // has them the other way round.
  EXPECT_EQ(r.out, "rotation: uint32 90\nmirror: true\nrotation: uint32 180\n");
  EXPECT_EQ(r.err, "kiv-input-ctrl: No pending event on input 1\n");
}

TEST(InputEvents, WaitsForLiveEventsOnTheDescriptor) {
  // This simulator is never run; it only lends its private folder as a place for the FIFO.
  KivSim sim(vesk);
  const std::string fifo = sim.state_path() + ".events";
  // The FIFO has to exist before the tool starts and before the writer opens it, since O_WRONLY
  // alone creates nothing. Without it the rest of the test is pointless, hence the fatal
  // assertion.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A second simulator is needed because the platform text must contain the FIFO path, which is
  // known only after the first one exists.
  KivSim live(vesk_input("'info': <@a{sv} {}>, 'events.fifo': <'" + fifo + "'>"));
  // The writer opens once the tool has opened the FIFO; the tool has to wait for the
  // second event, and ends when the writer hangs up.
  std::thread writer([&] {
    // Opening a FIFO for writing blocks until a reader has it open, which is what lines the two
    // sides up without a separate signal.
    const int fd = open(fifo.c_str(), O_WRONLY);
    // A fatal assertion returns only from the lambda, so the main thread still reaches the join.
    ASSERT_GE(fd, 0);
    // The newline ends the event; the platform text of one event takes one line.
    const std::string first = "{'rotation': <uint32 270>}\n";
    const std::string second = "{'rotation': <uint32 0>}\n";
    EXPECT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // The pause leaves time for the first event to be consumed, so the second one arrives while
    // the tool is waiting rather than being read along with the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    // Closing the only writer hangs up the FIFO, which ends the tool's wait with the "No pending
    // event" error expected below.
    close(fd);
  });
  const auto r = live.run("kiv-input-ctrl", {"--wait-events"});
  // The thread uses fifo by reference, so it must finish before the test's locals are destroyed.
  writer.join();
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "rotation: uint32 270\nrotation: uint32 0\n");
  EXPECT_EQ(r.err, "kiv-input-ctrl: No pending event on input 1\n");
}

// Runs with GLib's pause replaced by a recorder, so the wait's pauses are counted, not
// waited for.
testsupport::ProcessResult run_with_sleep_recorder(const KivSim &sim,
                                                   const std::vector<std::string> &args,
                                                   const std::string &sleep_log) {
  // The first element is the program file to execute; argv0 below is the name it sees itself
  // called by, which selects the command.
  std::vector<std::string> argv{KIV_UTIL_APPLET};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.argv0 = "kiv-input-ctrl";
  // The variable may be unset, in which case an empty text is used. The extra flag is appended
  // after a colon, so settings from the surrounding test run are kept.
  const char *asan = getenv("ASAN_OPTIONS");
  // A sanitizer runtime wants to come first among the preloaded libraries; the recorder
  // needs no checking of its own.
  options.env = {{"KIV_SIM_STATE", sim.state_path()},
                 {"KIV_SIM_JOURNAL", sim.journal_path()},
                 {"LD_PRELOAD", KIV_SLEEP_RECORDER},
                 {"KIV_TEST_SLEEP_LOG", sleep_log},
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  options.timeout = std::chrono::seconds(20);
  return testsupport::run_process(argv, options);
}

// Builds an input whose rotation reads take values off the front of the sequence and fall back to
// the default, 90, once it is empty. The sequence is typed @au so that [] is accepted. The running
// flag decides whether the tool finds the input started.
std::string rotation_platform(const std::string &sequence, bool running) {
  return vesk_input("'info': <{'running': <" + std::string(running ? "true" : "false") +
                    ">}>, "
                    "'rotation': <{'default': <uint32 90>}>, 'rotation.sequence': <@au " +
                    sequence +
                    ">, "
                    "'palette': <@a{sv} {}>");
}

// The value that would end the wait sits at place 101, so one read too many would turn the timeout
// into a success.
TEST(InputRotation, GivesUpAfter100AttemptsA100msApartWithStatus255) {
  std::string hundred_zeros = "[0";
  // The text already holds one zero, so counting from 1 to 99 adds the other 99.
  for (int i = 1; i < 100; i++)
    hundred_zeros += ", 0";
  KivSim sim(rotation_platform(hundred_zeros + ", 90]", true));
  // The log lies beside the journal and thus belongs to this simulator alone.
  const std::string sleep_log = sim.journal_path() + ".sleeps";
  const auto r = run_with_sleep_recorder(sim, {"--wait-rotation", "90", "-q"}, sleep_log);
  EXPECT_TRUE(r.exited_with(255)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Timed out waiting for rotation 90\n");
  std::string hundred_pauses;
  for (int i = 0; i < 100; i++)
    hundred_pauses += "100000\n";
  // The recorder logs microseconds, so 100000 is 100 ms. There are as many pauses as reads, which
  // means the tool also pauses after the last failed attempt; really waiting would take 10
  // seconds.
  EXPECT_EQ(testsupport::read_file(sleep_log), hundred_pauses);
  // Exactly 100 reads: the value after them is still there, and the palette was not set.
  EXPECT_NE(sim.state().find("'rotation.sequence': <[uint32 90]>"), std::string::npos)
      << sim.state();
  EXPECT_EQ(sim.journal(), "");
}

// The reads give 0, then 180, then the default 90. Two mismatches mean two pauses of 100 ms, and
// only then is the palette set.
TEST(InputRotation, ReallyWaitsUntilTheRotationChanges) {
  KivSim sim(rotation_platform("[0, 180]", true));
  // A steady clock cannot jump when the system time is adjusted.
  const auto started = std::chrono::steady_clock::now();
  const auto r = sim.run("kiv-input-ctrl", {"--wait-rotation", "90", "-q"});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(r.exited_with(0)) << r;
  // Only a lower bound is checked, because starting the process adds an unknown amount of time.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_EQ(sim.journal(),
            "kiv_input_set_palette(input 1, {'blue': <uint32 1>, 'green': <uint32 2>, "
            "'red': <uint32 0>})\n");
}

// The stopped input would report the wanted 90 by default, so the failure can come only from its
// not running.
TEST(InputRotation, FailedReadsAndAStoppedInputEndTheWait) {
  KivSim stopped(rotation_platform("[]", false));
  auto r = stopped.run("kiv-input-ctrl", {"--wait-rotation", "90"});
  EXPECT_TRUE(r.exited_with(255)) << r;
  // The first message has no newline of its own, so the two run together on one line.
  EXPECT_EQ(r.err, "Failed to wait for input started: Input 1 is not running"
                   "Timed out waiting for rotation 90\n");

  // Waiting for 0 shows that a failed read is not mistaken for rotation 0, the value the listing
  // prints in that situation.
  KivSim unreadable(failing(rotation_platform("[]", true), "kiv_input_get_default_rotation"));
  r = unreadable.run("kiv-input-ctrl", {"--wait-rotation", "0"});
  EXPECT_TRUE(r.exited_with(255)) << r;
  EXPECT_EQ(r.err, "Failed to get default rotation: no\nTimed out waiting for rotation 0\n");
}

}  // namespace
