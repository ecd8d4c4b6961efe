// kiv-mode-ctrl through the shipped program, against a private simulated platform.
#include "case_name.hpp"
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using testsupport::PrintTo;

// Checks the program run as kiv-mode-ctrl: how options become one map for the platform, how bad
// numbers and platform failures end a run, and what the dumps and help texts print. Parameterised
// suites carry argument lists with the expected journal or error text, while the plain tests cover
// behaviour that needs several runs or its own platform text. The tool is judged from outside, by
// exit status, output and journal, or by a later run against the same simulator.
struct ApplyCase {
  const char *name;
  std::vector<std::string> args;
  const char *journal;  // what reached the platform
};

// Separate fixtures keep the case types apart, since a parameterised suite has a single parameter
// type.
class ModeApply : public testing::TestWithParam<ApplyCase> {};

// Success is silent on both streams, so the journal is the only evidence of what was applied. A
// second apply call would add a line and fail the comparison.
TEST_P(ModeApply, AppliesOneMapWithAllEntries) {
  KivSim sim;
  const auto r = sim.run("kiv-mode-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// Both --auto and --set-view-mode write the key view, so the later one wins. Numbers are read in
// the manner of std::stol: " +7abc" skips the space, takes 7, stops at the letter and counts as
// true. 4294967296 is 2 to the power 32, whose low half is 0, hence false; -1 becomes 4294967295.
// Without options no apply call is made at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeApply,
    testing::Values(
        ApplyCase{"no_options_apply_nothing", {}, ""},
        ApplyCase{"later_view_mode_wins_over_auto",
                  {"--auto", "--set-view-mode", "quad"},
                  "kiv_mode_apply({'view': <'quad'>})\n"},
        ApplyCase{"later_auto_wins_over_view_mode",
                  {"-v", "quad", "-a"},
                  "kiv_mode_apply({'view': <'auto'>})\n"},
        ApplyCase{"numbers_as_booleans",
                  {"-A", "2", "-s", "0", "-O", " +7abc", "-L", "5"},
                  "kiv_mode_apply({'alps': <true>, 'low_latency': <true>, 'overlays': <true>, "
                  "'sobel': <false>})\n"},
        // Only the low 32 bits of the number count.
        ApplyCase{"low_32_bits",
                  {"--set-alps", "4294967296", "--set-alps-channels", "-1"},
                  "kiv_mode_apply({'alps': <false>, 'alps.channels': <uint32 4294967295>})\n"},
        ApplyCase{"low_latency_zero_is_off",
                  {"--set-low-latency", "0"},
                  "kiv_mode_apply({'low_latency': <false>})\n"},
        ApplyCase{"texts_unchanged",
                  {"-c", "1080p60", "-R", "anything goes", "--set-view-mode=single"},
                  "kiv_mode_apply({'capture_mode': <'1080p60'>, 'raw': <'anything goes'>, "
                  "'view': <'single'>})\n"}),
    testsupport::CaseName());

// The err text is the complete stderr, including the name of whichever part reported the error.
struct FailCase {
  const char *name;
  std::vector<std::string> args;
  const char *err;
};

class ModeBadNumber : public testing::TestWithParam<FailCase> {};

// Number errors carry the prefix kiv-util-applet rather than kiv-mode-ctrl, because they are
// reported by the dispatcher and not by the command's own error handling.
TEST_P(ModeBadNumber, EndsThroughTheDispatcherWithNothingApplied) {
  KivSim sim;
  const auto r = sim.run("kiv-mode-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  // Options are collected first and applied later, so a valid -v quad ahead of the bad number
  // leaves no trace.
  EXPECT_EQ(sim.journal(), "");
}

// The message is just the name of the conversion function, so text that is no number, an empty
// value and a number too large for 64 bits all read alike. Low latency goes through stoul, the
// others through stol.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeBadNumber,
    testing::Values(
        FailCase{"sobel_on", {"-v", "quad", "--set-sobel", "on"}, "kiv-util-applet: stol\n"},
        FailCase{"alps_out_of_range", {"-A", "99999999999999999999"}, "kiv-util-applet: stol\n"},
        FailCase{"low_latency_text", {"-L", "yes", "-a"}, "kiv-util-applet: stoul\n"},
        FailCase{"alps_channels_empty", {"--set-alps-channels="}, "kiv-util-applet: stol\n"}),
    testsupport::CaseName());

// The dump is requested first but still shows the new values, because changes are applied before
// anything is printed.
TEST(ModeCtrl, DumpsTheInfoAfterTheChanges) {
  KivSim sim;
  const auto r = sim.run("kiv-mode-ctrl", {"-I", "-v", "quad", "--select", "view,alps", "-A", "1"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // Selected keys come out in the order given to --select, here view before alps, whereas the
  // journal sorts them.
  EXPECT_EQ(r.out, "'view' : <'quad'>\n'alps' : <true>\n");
  EXPECT_EQ(sim.journal(), "kiv_mode_apply({'alps': <true>, 'view': <'quad'>})\n");
}

// Both runs use the same simulator, whose state carries the change from one process to the next.
TEST(ModeCtrl, ChangesPersistForTheNextRun) {
  KivSim sim;
  ASSERT_TRUE(sim.run("kiv-mode-ctrl", {"-c", "2160p30"}).exited_with(0));
  const auto r = sim.run("kiv-mode-ctrl", {"--dump-info", "--select", "capture_mode"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  // With a single selected key the value is printed alone, without its name.
  EXPECT_EQ(r.out, "'2160p30'\n");
}

TEST(ModeCtrl, DumpsTextJsonAndCaptureModes) {
  KivSim sim(
      R"({'mode': <{'view': <'auto'>, 'available_capture_modes': <'a,b'>, 'n': <uint16 7>}>})");
  auto r = sim.run("kiv-mode-ctrl", {"-I"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "available_capture_modes: 'a,b'\nn: uint16 7\nview: 'auto'\n");
  // The capture modes are printed as plain text even with --json, which affects only the info
  // dump.
  r = sim.run("kiv-mode-ctrl", {"-C", "--json"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "a,b\n");
  // With both requested, the info map comes first and the capture modes follow the closing brace.
  r = sim.run("kiv-mode-ctrl", {"-I", "-C", "--json"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, "{\n  \"available_capture_modes\": {\"type\": \"s\", \"value\": \"a,b\"},\n"
                   "  \"n\": {\"type\": \"q\", \"value\": 7},\n"
                   "  \"view\": {\"type\": \"s\", \"value\": \"auto\"}\n}\na,b\n");
}

// Each platform failure is reported with the platform's message, and nothing after it runs.
struct PlatformFailCase {
  const char *name;
  // Spliced into the platform text as is, so it must match the name of the platform call exactly.
  const char *failing_call;
  std::vector<std::string> args;
  // An apply that was refused is still journalled, with its message; failures to create the handle
  // or read the info leave the journal empty.
  const char *journal;
};

class ModePlatformFailure : public testing::TestWithParam<PlatformFailCase> {};

TEST_P(ModePlatformFailure, ReportsTheMessageWithStatus1) {
  // The mode map gives the tool something to work on, so the injected failure is the only thing
  // that can stop the run.
  const std::string state =
      std::string("{'mode': <{'view': <'auto'>}>, 'failures': <[{'call': <'") +
      GetParam().failing_call + "'>, 'message': <'platform says no'>}]>}";
  KivSim sim(state);
  const auto r = sim.run("kiv-mode-ctrl", GetParam().args);
  EXPECT_TRUE(r.exited_with(1)) << r;
  // After a refused apply the requested -I dump must not appear.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv-mode-ctrl: platform says no\n");
  EXPECT_EQ(sim.journal(), GetParam().journal);
}

// The mode handle is needed even without options, so its failure shows up in an otherwise empty
// run. Printing the capture modes depends on the info call, which is why -C fails when that call
// does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModePlatformFailure,
    testing::Values(
        PlatformFailCase{"no_mode_handle_without_options", "kiv_mode_new", {}, ""},
        PlatformFailCase{"no_mode_handle_while_parsing", "kiv_mode_new", {"-a", "-v", "x"}, ""},
        PlatformFailCase{"apply_refused",
                         "kiv_mode_apply",
                         {"-a", "-I"},
                         "kiv_mode_apply({'view': <'auto'>}) failed: platform says no\n"},
        PlatformFailCase{"info_unreadable", "kiv_mode_get_info", {"-C"}, ""}),
    testsupport::CaseName());

// Unlike number errors, these carry the command's own name.
TEST(ModeCtrl, ReportsParseErrorsInItsOwnFormat) {
  KivSim sim;
  auto r = sim.run("kiv-mode-ctrl", {"--bogus"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "kiv-mode-ctrl: Unknown option --bogus\n");
  r = sim.run("kiv-mode-ctrl", {"-a", "-v"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "kiv-mode-ctrl: Missing argument for -v\n");
  // The journal covers both runs: the valid -a ahead of the incomplete -v was not applied either.
  EXPECT_EQ(sim.journal(), "");
}

// No failure is injected here; the simulator itself rejects the mode, so the tool passes the name
// on unchecked.
TEST(ModeCtrl, UnsupportedCaptureModeIsRefusedByThePlatform) {
  KivSim sim;
  const auto r = sim.run("kiv-mode-ctrl", {"-c", "8k120", "-a"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.err, "kiv-mode-ctrl: Unsupported capture mode '8k120'\n");
}

TEST(ModeCtrl, DebugOptionsStayOutOfTheMainHelp) {
  KivSim sim;
  const auto main_help = sim.run("kiv-mode-ctrl", {"--help"});
  EXPECT_TRUE(main_help.exited_with(0)) << main_help;
  // The padding and the newline are part of the match, so a change in column width shows up here.
  EXPECT_NE(main_help.out.find("  -v, --set-view-mode           Set view mode\n"),
            std::string::npos);
  EXPECT_NE(main_help.out.find("  --set-alps-channels           Set ALPS channels\n"),
            std::string::npos);
  EXPECT_NE(main_help.out.find("  --help-debug                  Options for dumping info map\n"),
            std::string::npos);
  EXPECT_EQ(main_help.out.find("--dump-info"), std::string::npos);
  EXPECT_EQ(main_help.out.find("--json"), std::string::npos);

  const auto debug_help = sim.run("kiv-mode-ctrl", {"--help-debug"});
  EXPECT_TRUE(debug_help.exited_with(0)) << debug_help;
  // The heading and all four options are matched as one block, which also pins their order and
  // that nothing stands between them.
  EXPECT_NE(debug_help.out.find("Debug options\n  -I, --dump-info               Dump info map\n"
                                "  -C, --print-capture-modes     Print all capture modes\n"
                                "  --select                      Specify keys to print values for "
                                "(separated by commas)\n"
                                "  --json                        Use json as dump format\n"),
            std::string::npos)
      << debug_help.out;
  EXPECT_EQ(debug_help.out.find("--set-view-mode"), std::string::npos);
}

}  // namespace
