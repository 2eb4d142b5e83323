// The display pictures: the text box for terminals, the dot matrix glyph by
// glyph, and the PNG, which libpng (a decoder of its own) must read back to
// the same pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "outputs/lcd_render.h"

namespace {

TEST(LcdRender, TextBoxFitsEachLineToSixteenColumns) {
  EXPECT_EQ(outputs::lcd_text_box({"Fin=", "a line much longer than sixteen"}),
            "+----------------+\n"
            "|Fin=            |\n"
            "|a line much long|\n"
            "+----------------+\n");
  EXPECT_EQ(outputs::lcd_text_box({std::string("\x01\xB0z", 3), ""}),
            "+----------------+\n"
            "|??z             |\n"
            "|                |\n"
            "+----------------+\n");
}

// A character cell as the eye reads it: eight rows of five dots, '#' lit.
using Cell = std::array<std::string, 8>;

struct Glyph {
  const char* name;
  char c;
  Cell dots;
};

// The eighth row is the cursor line and stays dark; a character without a
// glyph shows as a block.
const Glyph kGlyphs[] = {
    {"blank", ' ', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {"one", '1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {"equals", '=', {".....", ".....", "#####", ".....", "#####", ".....", ".....", "....."}},
    {"minus", '-', {".....", ".....", ".....", "#####", ".....", ".....", ".....", "....."}},
    {"zero", '0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###.", "....."}},
    {"nine", '9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##..", "....."}},
    {"F", 'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#....", "....."}},
    {"H", 'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "....."}},
    {"z", 'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####", "....."}},
    {"no_glyph", '\x01', {"#####", "#####", "#####", "#####", "#####", "#####", "#####", "....."}},
};

void PrintTo(const Glyph& g, std::ostream* os) { *os << g.name; }

// The dots of the cell at (column, line) of a picture drawn one pixel a dot:
// a margin of 4 dots, cells 5 by 8 dots with one dot between them.
Cell cell_at(const outputs::RgbImage& image, unsigned column, unsigned line) {
  const std::uint8_t dark = image.pixels[0] / 2;  // lit dots are darker than half the panel
  Cell cell;
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned x = 0; x < 5; ++x) {
      const std::size_t px = 4 + 6 * column + x, py = 4 + 9 * line + y;
      cell[y] += image.pixels[(py * image.width + px) * 3] < dark ? '#' : '.';
    }
  }
  return cell;
}

class LcdGlyph : public ::testing::TestWithParam<Glyph> {};

// In the first cell and in the last, with every other cell blank.
TEST_P(LcdGlyph, ShowsItsDotsInAnyCell) {
  const Glyph& g = GetParam();
  const Cell blank = kGlyphs[0].dots;
  const auto first = outputs::lcd_image({std::string(1, g.c), ""}, 1);
  const auto last = outputs::lcd_image({"", std::string(15, ' ') + g.c}, 1);
  for (unsigned line = 0; line < 2; ++line) {
    for (unsigned column = 0; column < 16; ++column) {
      SCOPED_TRACE(::testing::Message() << "line " << line << " column " << column);
      EXPECT_EQ(cell_at(first, column, line), line == 0 && column == 0 ? g.dots : blank);
      EXPECT_EQ(cell_at(last, column, line), line == 1 && column == 15 ? g.dots : blank);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Characters, LcdGlyph, ::testing::ValuesIn(kGlyphs),
                         [](const auto& info) { return std::string(info.param.name); });

// A larger dot is a square of its colour with a line of panel between dots.
TEST(LcdRender, LargerDotsScaleTheSamePicture) {
  const outputs::LcdLines lines{" Fin=    999 Hz ", "0123456789-=ABCz"};
  const auto one = outputs::lcd_image(lines, 1);
  const auto four = outputs::lcd_image(lines, 4);
  ASSERT_EQ(four.width, 4 * one.width);
  ASSERT_EQ(four.height, 4 * one.height);
  const auto pixel = [](const outputs::RgbImage& image, std::size_t x, std::size_t y) {
    const auto* p = &image.pixels[(y * image.width + x) * 3];
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  const auto panel = pixel(one, 0, 0);
  for (std::size_t y = 0; y < four.height; ++y) {
    for (std::size_t x = 0; x < four.width; ++x) {
      const bool gap = x % 4 == 3 || y % 4 == 3;
      ASSERT_EQ(pixel(four, x, y), gap ? panel : pixel(one, x / 4, y / 4)) << x << "," << y;
    }
  }
}

// Decodes with libpng's simplified interface into 8-bit RGB.
bool decode_png(const std::vector<std::uint8_t>& png, outputs::RgbImage& out, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  if (!ok) error = image.message;
  png_image_free(&image);
  return ok;
}

TEST(LcdRender, PngDecodesToTheImage) {
  const outputs::LcdLines lines{" Fin=    999 Hz ", "0123456789-=ABCz"};
  for (const unsigned dot : {1u, 4u, 9u}) {
    SCOPED_TRACE(::testing::Message() << "dot " << dot);
    const auto image = outputs::lcd_image(lines, dot);
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 3);
    outputs::RgbImage decoded;
    std::string error;
    ASSERT_TRUE(decode_png(outputs::encode_png(image), decoded, error)) << error;
    EXPECT_EQ(decoded.width, image.width);
    EXPECT_EQ(decoded.height, image.height);
    EXPECT_TRUE(decoded.pixels == image.pixels);
  }
}

}  // namespace
