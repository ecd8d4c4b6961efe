// A private simulated platform per test, and runs of the shipped program under its names
// against it.
#pragma once

#include "process.hpp"
#include "sim_folder.hpp"

#include <string>
#include <vector>

class KivSim : public SimFolder {
public:
  using SimFolder::SimFolder;

  // Runs the program under the command name (or a path ending in it) with arguments.
  testsupport::ProcessResult run(const std::string &name,
                                 const std::vector<std::string> &args = {}) const {
    return run(name, args, options());
  }

  // The same with options of the caller's (options() and more: environment, input).
  testsupport::ProcessResult run(const std::string &name, const std::vector<std::string> &args,
                                 testsupport::RunOptions options) const {
    std::vector<std::string> argv{KIV_UTIL_APPLET};
    argv.insert(argv.end(), args.begin(), args.end());
    options.argv0 = name;
    return testsupport::run_process(argv, options);
  }

  // The options of every run: this platform, and a time limit.
  testsupport::RunOptions options() const {
    testsupport::RunOptions options;
    options.env = {{"KIV_SIM_STATE", state_path()}, {"KIV_SIM_JOURNAL", journal_path()}};
    options.timeout = std::chrono::seconds(20);
    return options;
  }
};
