// A private simulated platform per test: a state file (the shipped sample or given text)
// and a journal in a temporary folder, and runs of the shipped program under its names.
#pragma once

#include "process.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class KivSim {
public:
  // state: GVariant text of the whole platform; empty for a copy of the shipped sample.
  explicit KivSim(const std::string &state = {}) {
    gchar *dir = g_dir_make_tmp("kiv-sim-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    if (state.empty())
      std::filesystem::copy_file(KIV_SAMPLE_STATE, state_path());
    else
      std::ofstream(state_path()) << state;
  }
  ~KivSim() { std::filesystem::remove_all(dir_); }
  KivSim(const KivSim &) = delete;
  KivSim &operator=(const KivSim &) = delete;

  std::string state_path() const { return dir_ + "/platform.state"; }
  std::string journal_path() const { return dir_ + "/journal"; }

  // Runs the program under the command name (or a path ending in it) with arguments.
  testsupport::ProcessResult run(const std::string &name, const std::vector<std::string> &args = {}) const {
    std::vector<std::string> argv{KIV_UTIL_APPLET};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.argv0 = name;
    options.env = {{"KIV_SIM_STATE", state_path()}, {"KIV_SIM_JOURNAL", journal_path()}};
    options.timeout = std::chrono::seconds(20);
    return testsupport::run_process(argv, options);
  }

  std::string journal() const { return read(journal_path()); }
  std::string state() const { return read(state_path()); }

private:
  static std::string read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};
