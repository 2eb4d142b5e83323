// The number fields: the text each writer hands to the display, read back
// from the bus, for both blanking settings and across the value range.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "display_bus.h"

namespace {

using display_test::Byte;
using display_test::DisplayBus;

struct Writer {
  const char* name;
  void (*write)(std::int32_t, std::uint8_t, std::uint8_t);
  unsigned width;
  bool seven_digits;  // the widths whose leading digit is the conversion's top cell
};

const Writer kUInt32{"LCD_uInt32", LCD_uInt32, 7, true};
const Writer kSInt32{"LCD_sInt32", LCD_sInt32, 8, true};
const Writer kUInt16{"LCD_uInt16", LCD_uInt16, 5, false};
const Writer kSInt16{"LCD_sInt16", LCD_sInt16, 6, false};
const Writer kSInt3DG{"LCD_sInt3DG", LCD_sInt3DG, 4, false};

struct FieldCase {
  const Writer& writer;
  std::int32_t value;
  // Expected text with blanking on and off; nullptr where a magnitude of ten
  // million or more leaves the leading digit of a seven-digit field open.
  const char* blanked;
  const char* plain;
};

const FieldCase kCases[] = {
    {kUInt16, 0, "    0", "00000"},
    {kUInt16, 7, "    7", "00007"},
    {kUInt16, 195, "  195", "00195"},
    {kUInt16, 999, "  999", "00999"},
    {kUInt16, 1000, " 1000", "01000"},
    {kUInt16, 50000, "50000", "50000"},
    {kUInt16, 65535, "65535", "65535"},
    {kUInt16, 100000, "    0", "00000"},
    {kUInt16, 123456, "23456", "23456"},
    {kUInt16, 134217727, "17727", "17727"},
    {kUInt16, 134217728, "    0", "00000"},  // bits 27 and up are not looked at
    {kUInt16, 10000000, "    0", "00000"},
    {kUInt16, -7, "    7", "00007"},
    {kUInt16, INT32_MIN, "    0", "00000"},
    {kUInt16, INT32_MAX, "17727", "17727"},  // 2^31 - 1 = 2^27 - 1 modulo 2^27

    {kSInt16, 0, "     0", " 00000"},
    {kSInt16, -7, "-    7", "-00007"},
    {kSInt16, 65535, " 65535", " 65535"},
    {kSInt16, -65535, "-65535", "-65535"},
    {kSInt16, -134217727, "-17727", "-17727"},
    {kSInt16, INT32_MIN, "-    0", "-00000"},
    {kSInt16, 10000000, "     0", " 00000"},

    {kSInt3DG, 0, "   0", " 000"},
    {kSInt3DG, -5, "-  5", "-005"},
    {kSInt3DG, -999, "-999", "-999"},
    {kSInt3DG, 1000, "   0", " 000"},
    {kSInt3DG, 134217727, " 727", " 727"},
    {kSInt3DG, 134217728, "   0", " 000"},
    {kSInt3DG, INT32_MIN, "-  0", "-000"},

    {kUInt32, 0, "      0", "0000000"},
    {kUInt32, -42, "     42", "0000042"},
    {kUInt32, 100000, " 100000", "0100000"},
    {kUInt32, 9999999, "9999999", "9999999"},
    {kUInt32, 134217728, "      0", "0000000"},
    {kUInt32, INT32_MIN, "      0", "0000000"},
    {kUInt32, 10000000, nullptr, nullptr},
    {kUInt32, 134217727, nullptr, nullptr},
    {kUInt32, 118000000, nullptr, nullptr},  // its top cell ends as the zero byte

    {kSInt32, 0, "       0", " 0000000"},
    {kSInt32, -7, "-      7", "-0000007"},
    {kSInt32, 42, "      42", " 0000042"},
    {kSInt32, -9999999, "-9999999", "-9999999"},
    {kSInt32, INT32_MIN, "-      0", "-0000000"},
    {kSInt32, -10000000, nullptr, nullptr},
    {kSInt32, 134217727, nullptr, nullptr},
    {kSInt32, -118000000, nullptr, nullptr},
};

std::string low_digits(std::int64_t value, unsigned n) {
  std::uint64_t m = static_cast<std::uint64_t>(value < 0 ? -value : value) % (1u << 27);
  std::string s(n, '0');
  for (unsigned i = 0; i < n; ++i, m /= 10) s[n - 1 - i] = static_cast<char>('0' + m % 10);
  return s;
}

TEST(NumberFields, TextPerWriterValueAndBlanking) {
  DisplayBus bus;
  for (const auto& c : kCases) {
    for (const std::uint8_t lzb : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0x80}}) {
      const std::string where = std::string(c.writer.name) + "(" + std::to_string(c.value) + ", 7, " +
                                std::to_string(lzb) + ")";
      bus.forget();
      c.writer.write(c.value, 7, lzb);
      ASSERT_EQ(bus.strobes().size() % 2, 0u) << where;
      const auto bytes = bus.bytes();
      ASSERT_FALSE(bytes.empty()) << where;
      EXPECT_EQ(bytes.front(), (Byte{false, 0x87})) << where << ": the address comes first";
      const std::string text = bus.text();
      EXPECT_EQ(text.size() + 1, bytes.size()) << where << ": all characters after the address";

      const char* want = lzb != 0 ? c.blanked : c.plain;
      if (want != nullptr) {
        EXPECT_EQ(text, want) << where;
        continue;
      }
      // A seven-digit field beyond its range: the six lower digits stay right
      // when the leading cell is sent; a zero byte there ends the text early.
      const bool sign = c.writer.width == 8;
      const std::size_t lead = sign ? 1 : 0;
      if (text.size() == c.writer.width) {
        EXPECT_EQ(text.substr(lead + 1), low_digits(c.value, 6)) << where;
        EXPECT_FALSE(text[lead] >= '0' && text[lead] <= '9') << where << ": leading cell looks like a digit";
      } else {
        EXPECT_EQ(text.size(), lead) << where;
      }
      if (sign) {
        EXPECT_EQ(text.substr(0, 1), c.value < 0 ? "-" : " ") << where;
      }
    }
  }
}

TEST(NumberFields, ConversionLeavesSignSevenDigitsAndTerminator) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  const Case cases[] = {{0, " 0000000"}, {9999999, " 9999999"}, {12345, " 0012345"}, {-1, "-0000001"},
                        {INT32_MIN, "-0000000"}};
  for (const auto& c : cases) {
    std::uint8_t ch[10] = {};
    ch[9] = 0xA5;
    Bin2String(c.value, ch);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ch)), c.text) << c.value;
    EXPECT_EQ(ch[8], 0) << c.value;
    EXPECT_EQ(ch[9], 0xA5) << c.value << ": cell 9 written";
  }
}

// Every input, from end to end of the range in coarse steps and around the
// edges, converts without a fault (the sanitizer build watches) and sends at
// most the field's width.
TEST(NumberFields, NoInputFaultsOrOverrunsTheField) {
  DisplayBus bus;
  const Writer* writers[] = {&kUInt32, &kSInt32, &kUInt16, &kSInt16, &kSInt3DG};
  auto check = [&](std::int32_t v) {
    for (const Writer* w : writers) {
      for (const std::uint8_t lzb : {std::uint8_t{0}, std::uint8_t{1}}) {
        bus.forget();
        w->write(v, 0, lzb);
        ASSERT_LE(bus.text().size(), w->width) << w->name << "(" << v << ")";
      }
    }
  };
  for (std::int64_t v = INT32_MIN; v <= INT32_MAX; v += 49'999'991) check(static_cast<std::int32_t>(v));
  for (const std::int32_t edge : {INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 0, 1, 9'999'999, 10'000'000,
                                  (1 << 27) - 1, 1 << 27, -(1 << 27)})
    check(edge);
}

}  // namespace
