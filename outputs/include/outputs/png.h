// Pictures as PNG files: an 8-bit RGB image and its encoding.
#pragma once

#include <cstdint>
#include <vector>

namespace outputs {

struct RgbImage {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 3 bytes a pixel
};

// An 8-bit RGB PNG of the image, written by libpng.
std::vector<std::uint8_t> encode_png(const RgbImage& image);

}  // namespace outputs
