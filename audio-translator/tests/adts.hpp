// Reads the frame headers of an ADTS stream, to check what the capture produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace translator_test {

struct AdtsFrame {
  bool mpeg4;     // the header's MPEG version bit says MPEG-4
  int rate;       // Hz, from the sampling frequency index
  int channels;   // the channel configuration
  size_t length;  // the whole frame, header included
};

// Every frame of data in order, or nothing when data is not a whole number of well-formed
// frames (a cut frame, a missing sync word, a reserved sampling frequency).
std::optional<std::vector<AdtsFrame>> adts_frames(const uint8_t *data, size_t size);

}  // namespace translator_test
