// Linked into the test programs that run GStreamer: the encoder stand-in is found through a
// registry of the tests' own (sim/gst/private-registry), set before the first test so that
// every pipeline of the program (and every program it starts) sees it. The registry stays
// in the build tree, so that one plug-in scan serves every run.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "started_piece.hpp"

namespace {

class AudioTestEnvironment : public testing::Environment {
public:
  void SetUp() override {
    try {
      registry_ = std::make_unique<testsupport::StartedPiece>(std::vector<std::string>{
          SIM_PRIVATE_REGISTRY, "--build", CAMERA_BUILD, "--dir", AUDIO_TEST_GST_REGISTRY_DIR});
    } catch (const std::runtime_error &error) {
      FAIL() << error.what();
    }
    for (const char *name : {"GST_PLUGIN_PATH", "GST_REGISTRY"})
      env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, registry_->value(name)));
  }

  void TearDown() override {
    env_.clear();
    registry_.reset();
  }

private:
  std::unique_ptr<testsupport::StartedPiece> registry_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

testing::Environment *const audio_test_environment =
    testing::AddGlobalTestEnvironment(new AudioTestEnvironment);

}  // namespace
