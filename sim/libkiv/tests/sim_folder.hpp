// A private simulated platform for one test: a temporary folder holding the state file
// (a copy of the shipped sample, or given text) and the journal, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "files.hpp"
#include "temp_dir.hpp"

class SimFolder {
public:
  // state: GVariant text of the whole platform; empty for a copy of the shipped sample.
  explicit SimFolder(const std::string &state = {}) {
    if (state.empty())
      std::filesystem::copy_file(KIV_SAMPLE_STATE, state_path());
    else
      testsupport::write_file(state_path(), state);
  }

  std::string state_path() const { return dir_.file("platform.state"); }
  std::string journal_path() const { return dir_.file("journal"); }
  std::string journal() const { return testsupport::read_file(journal_path()); }
  std::string state() const { return testsupport::read_file(state_path()); }

private:
  testsupport::TempDir dir_{"kiv-sim"};
};
