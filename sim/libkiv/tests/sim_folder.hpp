// A private simulated platform for one test: a temporary folder holding the state file
// (a copy of the shipped sample, or given text) and the journal, removed afterwards.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class SimFolder {
public:
  // state: GVariant text of the whole platform; empty for a copy of the shipped sample.
  explicit SimFolder(const std::string &state = {}) {
    gchar *dir = g_dir_make_tmp("kiv-sim-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    if (state.empty())
      std::filesystem::copy_file(KIV_SAMPLE_STATE, state_path());
    else
      std::ofstream(state_path()) << state;
  }
  ~SimFolder() { std::filesystem::remove_all(dir_); }
  SimFolder(const SimFolder &) = delete;
  SimFolder &operator=(const SimFolder &) = delete;

  std::string state_path() const { return dir_ + "/platform.state"; }
  std::string journal_path() const { return dir_ + "/journal"; }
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
