/*
 * Walks an ADTS stream from header to header, using each frame's length field to find the next
 * one, and returns nothing at the first header that fails a check.
 */
#include "adts.hpp"

namespace translator_test {

std::optional<std::vector<AdtsFrame>> adts_frames(const uint8_t *data, size_t size) {
  // Sampling frequency index -> Hz; 13 to 15 are reserved.
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  std::vector<AdtsFrame> frames;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 7)
      return std::nullopt;
    const uint8_t *h = data + pos;
    // 12-bit sync word, then the version bit, layer 0 and the protection bit.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
      return std::nullopt;
    const unsigned frequency_index = (h[2] >> 2) & 0x0F;
    if (frequency_index >= std::size(kRates))
      return std::nullopt;
    const size_t header_length = (h[1] & 0x01) ? 7 : 9;
    // Thirteen bits over three bytes: low bits 0 in h[3], h[4] = 0x20 and h[5] = 0x7F give 256 + 3
    // = 259.
    const size_t length = ((h[3] & 0x03u) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (length < header_length || length > size - pos)
      return std::nullopt;
    frames.push_back(
        {(h[1] & 0x08) == 0, kRates[frequency_index], ((h[2] & 0x01) << 2) | (h[3] >> 6), length});
    // The length is at least a header and at most what is left, so the walk advances and cannot
    // pass size. Empty data gives an empty vector.
    pos += length;
  }
  return frames;
}

}  // namespace translator_test
