// How a driver of the audio pipelines is started to see them fail at start: without
// PipeWire, with a GStreamer registry of its own, and with only some of the system's
// plug-ins or without the simulated device's elements.
#pragma once

#include <string>
#include <vector>

#include "process.hpp"
#include "temp_dir.hpp"

namespace translator_test {

// plugins: the only system plug-ins found, by name ("pipewire" for libgstpipewire.so), or
// every one when empty. stand_ins: whether the simulated device's elements are found.
testsupport::RunOptions audio_start_options(const testsupport::TempDir &dir,
                                            const std::vector<std::string> &plugins,
                                            bool stand_ins);

}  // namespace translator_test
