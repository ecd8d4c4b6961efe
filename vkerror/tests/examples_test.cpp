// The four example programs, run as they are shipped.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "case_name.hpp"
#include "process.hpp"

namespace {

using testsupport::PrintTo;

using testsupport::run_process;
using testsupport::RunOptions;

// Compared with the whole of standard output, so the order of the lines, the absence of extra ones
// and the final newline all count.
const std::string kExpectedLines = "[1:1] g_error_new_literal\n"
                                   "[1:2] g_error_new 42\n"
                                   "[1:3] g_set_error_literal\n"
                                   "[1:4] g_set_error 13\n"
                                   "[1:5] error_initial\n"
                                   "[1:6] error_reused\n"
                                   "[1:7] error_match\n"
                                   "[1:8] manual\n";

std::string example_path(const std::string &name) {
  return std::string(VKERROR_EXAMPLES_DIR) + "/" + name;
}

struct Example {
  const char *name;
  // Whether the second test must see the library bind to GLib; the expected output is the same
  // either way.
  bool forwards_to_glib;
};

class VkErrorExample : public testing::TestWithParam<Example> {};

TEST_P(VkErrorExample, PrintsTheEightLinesAndNothingElse) {
  auto result = run_process({example_path(GetParam().name)});
  EXPECT_TRUE(result.exited_with(0)) << result;
  EXPECT_EQ(result.out, kExpectedLines);
  EXPECT_EQ(result.err, "");
}

// The dynamic linker's binding trace shows where each call went: the program's calls
// must reach the library, and the library must reach GLib exactly when GLib is linked.
TEST_P(VkErrorExample, CallsReachTheLibraryAndGLibOnlyWhenLinked) {
  RunOptions options;
  // With this setting glibc's dynamic linker writes each symbol binding to standard error, so this
  // test searches result.err instead of expecting it to be empty.
  options.env = {{"LD_DEBUG", "bindings"}};
  auto result = run_process({example_path(GetParam().name)}, options);
  ASSERT_TRUE(result.exited_with(0)) << result;

  for (const char *symbol : {"g_error_new_literal", "g_error_new", "g_set_error_literal",
                             "g_set_error", "g_clear_error", "g_error_matches"}) {
    // The closing quote makes the name match whole: a binding of g_set_error_literal cannot pass
    // for one of g_set_error.
    std::string to_library = "/libvkerror.so.1 [0]: normal symbol `" + std::string(symbol) + "'";
    EXPECT_NE(result.err.find(to_library), std::string::npos) << symbol << " bypasses the library";
  }

  // Here the library is the side that looks a symbol up. It finds GLib's functions with dlsym on
  // the first call that needs them, and those lookups appear in the trace too.
  const std::regex library_to_glib(R"(libvkerror\.so\.1 \[0\] to \S*/libglib-2\.0\.so\.0 )");
  const bool library_reached_glib = std::regex_search(result.err, library_to_glib);
  EXPECT_EQ(library_reached_glib, GetParam().forwards_to_glib);
}

INSTANTIATE_TEST_SUITE_P(AllFour, VkErrorExample,
                         testing::Values(Example{"vkerror-example-scoped-glib", true},
                                         Example{"vkerror-example-scoped", false},
                                         Example{"vkerror-example-plain-glib", true},
                                         Example{"vkerror-example-plain", false}),
                         [](const auto &param_info) {
                           std::string name = param_info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so vkerror-example-plain becomes vkerror_example_plain.
                           for (char &c : name)
                             if (c == '-')
                               c = '_';
                           return name;
                         });

}  // namespace
