// The display pictures: the text box for terminals and the PNG, which zlib
// (an independent decoder) must read back to the same pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/lcd_render.h"

namespace {

TEST(LcdRender, TextBoxFitsEachLineToSixteenColumns) {
  EXPECT_EQ(board::lcd_text_box({"Fin=", "a line much longer than sixteen"}),
            "+----------------+\n"
            "|Fin=            |\n"
            "|a line much long|\n"
            "+----------------+\n");
  EXPECT_EQ(board::lcd_text_box({std::string("\x01\xB0z", 3), ""}),
            "+----------------+\n"
            "|??z             |\n"
            "|                |\n"
            "+----------------+\n");
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(LcdRender, PngDecodesToTheImage) {
  const board::LcdLines lines{" Fin=    999 Hz ", "0123456789-=ABCz"};
  for (const unsigned dot : {1u, 4u, 9u}) {  // 9: more than one stored block
    const auto image = board::lcd_image(lines, dot);
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 3);
    const auto png = board::encode_png(image);

    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    std::vector<std::uint8_t> idat;
    std::vector<std::string> order;
    for (std::size_t at = 8; at < png.size();) {
      ASSERT_LE(at + 12, png.size());
      const std::uint32_t length = be32(png, at);
      ASSERT_LE(at + 12 + length, png.size());
      const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
      const auto crc = crc32(0, png.data() + at + 4, 4 + length);
      EXPECT_EQ(crc, be32(png, at + 8 + length)) << type;
      if (type == "IHDR") {
        EXPECT_EQ(be32(png, at + 8), image.width);
        EXPECT_EQ(be32(png, at + 12), image.height);
      }
      if (type == "IDAT") idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
      order.push_back(type);
      at += 12 + length;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    const std::size_t row = std::size_t{image.width} * 3;
    std::vector<std::uint8_t> raw((row + 1) * image.height);
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK) << "dot " << dot;
    ASSERT_EQ(size, raw.size());
    for (unsigned y = 0; y < image.height; ++y) {
      ASSERT_EQ(raw[y * (row + 1)], 0) << "filter of row " << y;
      ASSERT_TRUE(std::equal(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                             image.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                             raw.begin() + static_cast<std::ptrdiff_t>(y * (row + 1) + 1)))
          << "row " << y;
    }
  }
}

// The glyphs differ where they must: a lit dot count per character tells
// digits, letters, '=', '-' and the blank apart.
TEST(LcdRender, DotMatrixShowsTheCharacters) {
  auto lit_dots = [](char c) {
    const auto image = board::lcd_image({std::string(1, c), ""}, 1);
    const std::uint8_t dark = image.pixels[0] / 2;  // lit dots are darker than half the panel
    unsigned n = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) n += image.pixels[i] < dark;
    return n;
  };
  EXPECT_EQ(lit_dots(' '), 0u);
  EXPECT_EQ(lit_dots('-'), 5u);
  EXPECT_EQ(lit_dots('='), 10u);
  EXPECT_EQ(lit_dots('1'), 10u);
  for (const char c : std::string("0123456789AHFinz")) EXPECT_GT(lit_dots(c), 5u) << c;
}

}  // namespace
