#include "outputs/png.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace outputs {

std::vector<std::uint8_t> encode_png(const RgbImage& image) {
  if (image.pixels.size() != std::size_t{image.width} * image.height * 3)
    throw std::logic_error("PNG: the pixels do not fill the image");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  // libpng says first how many bytes it needs, then writes them.
  png_alloc_size_t size = 0;
  const auto write = [&](void* out) {
    return png_image_write_to_memory(&png, out, &size, 0, image.pixels.data(), 0, nullptr) != 0;
  };
  if (!write(nullptr)) throw std::runtime_error(std::string("PNG: ") + png.message);
  std::vector<std::uint8_t> out(size);
  if (!write(out.data())) throw std::runtime_error(std::string("PNG: ") + png.message);
  out.resize(size);
  return out;
}

}  // namespace outputs
