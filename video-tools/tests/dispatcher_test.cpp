// The dispatcher and the dump convention, through the shipped program.
#include "case_name.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

namespace {

using testsupport::PrintTo;

// Compared whole with the error output of each refused name; the two literals join into one line.
const char invoke_message[] =
    "kiv-util-applet: Invoke 'kiv-channel-ctrl', 'kiv-input-ctrl', 'kiv-mode-ctrl', "
    "'kiv-res-finder' or 'kiv-stream-ctrl'!\n";

struct NameCase {
  const char *argv0;
  bool runs_mode_applet;
};

// Shown in test names and failures in place of the raw bytes.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.argv0; }

class DispatcherName : public testing::TestWithParam<NameCase> {};

// The same option is passed under each name, so the name alone decides between the mode listing
// and the refusal.
TEST_P(DispatcherName, RunsOnlyTheExactCommandName) {
  KivSim sim;
  const auto r = sim.run(GetParam().argv0, {"--print-capture-modes"});
  if (GetParam().runs_mode_applet) {
    EXPECT_TRUE(r.exited_with(0)) << r;
    EXPECT_EQ(r.out, "1080p30,1080p60,2160p30\n");
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_TRUE(r.exited_with(1)) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, invoke_message);
  }
}

// Leading directories are ignored, while a suffix, different letter case, a trailing slash or an
// empty name is refused. The program's own name, kiv-util-applet, runs no applet either.
INSTANTIATE_TEST_SUITE_P(
    Names, DispatcherName,
    testing::Values(NameCase{"kiv-mode-ctrl", true}, NameCase{"/usr/bin/kiv-mode-ctrl", true},
                    NameCase{"./x/kiv-mode-ctrl", true}, NameCase{"kiv-mode-ctrl.sh", false},
                    NameCase{"Kiv-Mode-Ctrl", false}, NameCase{"/usr/bin/kiv-mode-ctrl/", false},
                    NameCase{"kiv-util-applet", false}, NameCase{"", false}));

// "on" is not a number, so std::stol throws, and the expected text is that exception's what()
// string as the standard library words it. The prefix is the dispatcher's name and not the
// applet's, which shows that the exception got past the applet.
TEST(Dispatcher, ReportsAnEscapedExceptionWithStatus1) {
  KivSim sim;
  const auto r = sim.run("kiv-mode-ctrl", {"--set-sobel", "on"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "kiv-util-applet: stol\n");
}

// A platform whose mode info has keys chosen for the key selection cases, among them
// one holding a comma.
const char select_state[] = R"({
  'mode': <{'a': <uint32 1>, 'bbb': <'x'>, 'k1': <1>, 'k2': <2>, 'k3': <3>, 'k4': <4>,
            'k5': <5>, 'k6': <6>, 'k7': <7>, 'k8': <8>, 'k9': <9>, 'k10': <10>, 'k11': <11>,
            'k10,k11': <true>}>
})";

// The args field holds only what follows --dump-info, which the test puts first in each run.
struct SelectCase {
  const char *name;
  std::vector<std::string> args;
  const char *out;
};

class DumpSelect : public testing::TestWithParam<SelectCase> {};

TEST_P(DumpSelect, PrintsTheSelectedValues) {
  KivSim sim(select_state);
  std::vector<std::string> args{"--dump-info"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = sim.run("kiv-mode-ctrl", args);
  // Status 0 and an empty error output are required in each case, so asking for a key that does
  // not exist is not an error.
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

// A single key prints its bare value; several keys print as a table with types. The column width
// follows the longest requested key even if it is missing: 'a' is padded to fit 'zzzz'. The list
// splits into at most ten pieces, so with eleven keys the tenth piece is "k10,k11", which matches
// the one key containing a comma. JSON output ignores the selection and sorts by bytes, putting
// k10 before k2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpSelect,
    testing::Values(
        SelectCase{"one_key_bare_value", {"--select", "bbb"}, "'x'\n"},
        SelectCase{"one_typed_key_bare_value", {"--select", "a"}, "1\n"},
        SelectCase{
            "two_keys_aligned", {"--select", "a,bbb"}, "'a'   : <uint32 1>\n'bbb' : <'x'>\n"},
        SelectCase{"missing_key_skipped", {"--select", "a,zzzz"}, "'a'    : <uint32 1>\n"},
        SelectCase{"missing_single_key_prints_nothing", {"--select", "zzzz"}, ""},
        SelectCase{"eleven_keys_make_ten_pieces",
                   {"--select", "k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11"},
                   "'k1'      : <1>\n'k2'      : <2>\n'k3'      : <3>\n'k4'      : <4>\n"
                   "'k5'      : <5>\n'k6'      : <6>\n'k7'      : <7>\n'k8'      : <8>\n"
                   "'k9'      : <9>\n'k10,k11' : <true>\n"},
        SelectCase{"json_wins_over_select",
                   {"--select", "a", "--json"},
                   "{\n  \"a\": {\"type\": \"u\", \"value\": 1},\n"
                   "  \"bbb\": {\"type\": \"s\", \"value\": \"x\"},\n"
                   "  \"k1\": {\"type\": \"i\", \"value\": 1},\n"
                   "  \"k10\": {\"type\": \"i\", \"value\": 10},\n"
                   "  \"k10,k11\": {\"type\": \"b\", \"value\": true},\n"
                   "  \"k11\": {\"type\": \"i\", \"value\": 11},\n"
                   "  \"k2\": {\"type\": \"i\", \"value\": 2},\n"
                   "  \"k3\": {\"type\": \"i\", \"value\": 3},\n"
                   "  \"k4\": {\"type\": \"i\", \"value\": 4},\n"
                   "  \"k5\": {\"type\": \"i\", \"value\": 5},\n"
                   "  \"k6\": {\"type\": \"i\", \"value\": 6},\n"
                   "  \"k7\": {\"type\": \"i\", \"value\": 7},\n"
                   "  \"k8\": {\"type\": \"i\", \"value\": 8},\n"
                   "  \"k9\": {\"type\": \"i\", \"value\": 9}\n}\n"}),
    testsupport::CaseName());

// Two channels whose keys differ only in a letter outside ASCII.
const char two_keys_state[] = R"({
  'channel.info': <{'channel.count': <uint32 2>}>,
  'channels': <[
    {'id': <uint32 1>, 'info': <{'key': <'view'>}>, 'settings': <{'enabled': <true>}>,
     'crop.max': <(uint32 64, uint32 48)>, 'crop': <(uint32 0, uint32 0, uint32 64, uint32 48)>,
     'profiles': <{'default:h264': <@a{sv} {}>}>},
    {'id': <uint32 2>, 'info': <{'key': <'vïew'>}>, 'settings': <{'enabled': <false>}>,
     'crop.max': <(uint32 64, uint32 48)>, 'crop': <(uint32 0, uint32 0, uint32 64, uint32 48)>}
  ]>
})";

// An empty journal means that the run must not have changed anything on the platform.
struct TextCase {
  const char *name;
  const char *locale;  // LC_ALL of the run
  const char *applet;
  std::vector<std::string> args;
  int status;
  const char *out;
  const char *err;
  const char *journal;  // the platform's record of the change made
};

class TextValue : public testing::TestWithParam<TextCase> {};

// UTF-8 text reaches the platform unchanged whatever the locale; bytes that are no text
// fail the run instead of counting as a missing value.
TEST_P(TextValue, ReachesThePlatformUnchangedOrFails) {
  KivSim sim(two_keys_state);
  auto options = sim.options();
  // LC_ALL takes precedence over LANG and the other LC_ variables, so the case's locale applies
  // whatever the machine running the tests has set.
  options.env.emplace_back("LC_ALL", GetParam().locale);
  const auto r = sim.run(GetParam().applet, GetParam().args, options);
  EXPECT_TRUE(r.exited_with(GetParam().status)) << r;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().err);
  // For the invalid byte cases this is the check that the run stopped before any change was
  // applied, not just that it returned 1.
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// The key takes four columns on a terminal, as wide as it looks.
const char only_channel_2[] = "\x1b[1mChannel  Key   Enabled  Crop  max_w  max_h\x1b[0m\n"
                              "      2  vïew  no       no       64     48\n";
// The kiv-channel-ctrl cases expect this line without a program name, whereas the kiv-mode-ctrl
// case expects the same sentence after "kiv-mode-ctrl: ".
const char not_text[] = "Invalid byte sequence in conversion input\n";

// The bytes \xe4, \xef and \xe9 each start a multi-byte UTF-8 sequence that is not continued,
// which makes the text invalid. Some literals are split after the escape because a following d or
// e would be read as another hex digit. The filter for 'vïew' must list channel 2 alone, since
// channel 1 has the plain 'view'. Invalid bytes are tried under both locales, as the C locale must
// not let them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextValue,
    testing::Values(
        TextCase{"mode_view_c_locale",
                 "C",
                 "kiv-mode-ctrl",
                 {"-v", "quäd"},
                 0,
                 "",
                 "",
                 "kiv_mode_apply({'view': <'quäd'>})\n"},
        TextCase{"mode_view_utf8_locale",
                 "C.UTF-8",
                 "kiv-mode-ctrl",
                 {"-v", "quäd"},
                 0,
                 "",
                 "",
                 "kiv_mode_apply({'view': <'quäd'>})\n"},
        TextCase{"mode_view_not_text",
                 "C.UTF-8",
                 "kiv-mode-ctrl",
                 {"-v", "qu\xe4"
                        "d"},
                 1,
                 "",
                 "kiv-mode-ctrl: Invalid byte sequence in conversion input\n",
                 ""},
        TextCase{"list_filter_c_locale",
                 "C",
                 "kiv-channel-ctrl",
                 {"-l", "{'key': <'vïew'>}"},
                 0,
                 only_channel_2,
                 "",
                 ""},
        TextCase{"list_filter_not_text",
                 "C.UTF-8",
                 "kiv-channel-ctrl",
                 {"-l", "{'key': <'v\xef"
                        "ew'>}"},
                 1,
                 "",
                 not_text,
                 ""},
        TextCase{
            "profile_c_locale",
            "C",
            "kiv-channel-ctrl",
            {"-c", "1", "-t", "h264", "-P", "{'image.fit': <'scalé'>}"},
            0,
            "",
            "",
            "kiv_channel_set_stream_profile(channel 1, 'default', 2, {'image.fit': <'scalé'>})\n"},
        TextCase{"profile_not_text",
                 "C.UTF-8",
                 "kiv-channel-ctrl",
                 {"-c", "1", "-t", "h264", "-P", "{'image.fit': <'scal\xe9'>}"},
                 1,
                 "",
                 not_text,
                 ""},
        TextCase{"resolutions_filter_not_text",
                 "C",
                 "kiv-channel-ctrl",
                 {"-c", "1", "-r", "{'select': <'m\xe4x'>}"},
                 1,
                 "",
                 not_text,
                 ""}),
    testsupport::CaseName());

// Each case names a command that prints a result, because the failure can only show when there is
// something to write.
struct OutputCase {
  const char *name;
  const char *applet;
  std::vector<std::string> args;
};

class OutputLost : public testing::TestWithParam<OutputCase> {};

// A result that does not reach its destination (here a full disk) is a failure.
TEST_P(OutputLost, FailsWithAMessage) {
  KivSim sim;
  const std::string applet = GetParam().applet;
  // The shell is needed only to redirect standard output to /dev/full, where writes fail for lack
  // of space. The path after the script becomes "$0" and the case's arguments become "$@", so they
  // need no quoting. With exec the applet replaces the shell. It is started under its own name
  // from the directory of KIV_UTIL_APPLET, since the dispatcher goes by that name.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                std::filesystem::path(KIV_UTIL_APPLET).parent_path() / applet};
  // The arguments must come after the applet's path; placed earlier, the first of them would be
  // taken as "$0" and executed.
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = testsupport::run_process(argv, sim.options());
  EXPECT_TRUE(r.exited_with(1)) << r;
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. Whatever follows the fixed words is left open, and a failure prints the full error text.
  EXPECT_EQ(r.err.rfind(applet + ": Cannot write the output", 0), 0u) << r.err;
}

// There is one printing command for each of the five names listed in invoke_message, so an applet
// added there needs a case here too.
INSTANTIATE_TEST_SUITE_P(Cases, OutputLost,
                         testing::Values(OutputCase{"mode_info", "kiv-mode-ctrl", {"-I"}},
                                         OutputCase{"channel_list", "kiv-channel-ctrl", {"-l"}},
                                         OutputCase{"resolutions", "kiv-res-finder", {"-r"}},
                                         OutputCase{"stream_list", "kiv-stream-ctrl", {"-l"}},
                                         OutputCase{"input_list", "kiv-input-ctrl", {"-l"}}),
                         testsupport::CaseName());

}  // namespace
