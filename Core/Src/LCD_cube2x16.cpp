// 16x2 character display on a write-only 4-bit bus (PD0-PD3 data, PD6 E,
// PD7 RS), paced by counted busy waits, and the fixed-width number fields.
// Compiled as part of the application unit, which includes this file.

#define LCD_DATA_HI (LL_GPIO_PIN_0 | LL_GPIO_PIN_1 | LL_GPIO_PIN_2 | LL_GPIO_PIN_3)
#define LCD_E LL_GPIO_PIN_6
#define LCD_RS LL_GPIO_PIN_7

#define de1 100    // data set-up before E rises
#define de2 30     // E high time
#define de3 0x550  // after each nibble of a byte

// Runs loops + 1 passes (one for a negative count). The count lives in a
// volatile so that an optimising build performs every pass. The decrement
// wraps in unsigned arithmetic, so the most negative count is one pass too.
void delay(int32_t loops) {
  volatile int32_t count = loops;
  int32_t seen;
  do {
    TONELOCK_WAIT_PASS();
    seen = count;
    count = static_cast<int32_t>(static_cast<uint32_t>(seen) - 1u);
  } while (seen > 0);
}

// Puts a nibble on PD0-PD3 and strobes E; the controller takes it as E falls.
void LCD_nib(uint8_t nib) {
  GPIOD->ODR = GPIOD->ODR & ~LCD_DATA_HI;
  GPIOD->ODR = GPIOD->ODR | nib;
  delay(de1);
  GPIOD->ODR |= LCD_E;
  delay(de2);
  GPIOD->ODR &= ~LCD_E;
}

static void LCD_byte(uint8_t ch) {
  LCD_nib(ch >> 4);
  delay(de3);
  LCD_nib(ch & 0x0F);
  delay(de3);
}

void LCD_char(uint8_t ch) {
  GPIOD->ODR |= LCD_RS;
  LCD_byte(ch);
}

void LCD_cmd(uint8_t ch) {
  GPIOD->ODR &= ~LCD_RS;
  LCD_byte(ch);
}

void LCD_string(const char* str, uint8_t pos) {
  LCD_cmd(0x80 | (pos & 0x7F));
  for (const auto* p = reinterpret_cast<const uint8_t*>(str); *p != 0; ++p) LCD_char(*p);
}

void LCD_clear(void) {
  LCD_cmd(0x01);
  delay(0x10000);
}

// Initialisation by instruction: three 8-bit function sets bring the
// controller into a known state from anywhere, then the switch to 4 bits.
void LCD_init(void) {
  RCC->AHB1ENR |= RCC_AHB1ENR_GPIODEN;
  GPIOD->MODER |= GPIO_MODER_MODER0_0 | GPIO_MODER_MODER1_0 | GPIO_MODER_MODER2_0 | GPIO_MODER_MODER3_0 |
                  GPIO_MODER_MODER6_0 | GPIO_MODER_MODER7_0;
  GPIOD->ODR &= ~(LCD_DATA_HI | LCD_E | LCD_RS);
  LCD_nib(0x3);
  delay(0x28000);
  LCD_nib(0x3);
  delay(0x2000);
  LCD_nib(0x3);
  delay(0x1000);
  LCD_nib(0x2);
  delay(0x1000);
  LCD_cmd(0x28);  // 4-bit bus, two lines, 5x8 dots
  LCD_cmd(0x0C);  // display on, no cursor
  LCD_cmd(0x01);  // clear
  LCD_cmd(0x06);  // increment, no shift
  delay(0x10000);
}

// ---------------------------------------------------------------- number fields

// Sign and seven decimal digits by shift-and-add-3 over bits 26..0 of the
// magnitude. ch[0..6] must be zero on entry; writes ch[0..8].
void Bin2String(int32_t value, uint8_t* ch) {
  const bool negative = value < 0;
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  for (int t = 0; t <= 26; t++) {
    for (int k = 6; k >= 0; k--) ch[k] = static_cast<uint8_t>(ch[k] * 2);
    for (int k = 6; k >= 1; k--) {
      if (ch[k] & 0x10) {
        ch[k - 1] = static_cast<uint8_t>(ch[k - 1] + 1);
        ch[k] &= 0x0F;
      }
    }
    if ((magnitude >> (26 - t)) & 1u) ch[6] = static_cast<uint8_t>(ch[6] + 1);
    if (t < 26) {
      for (int k = 6; k >= 0; k--)
        if (ch[k] > 4) ch[k] = static_cast<uint8_t>(ch[k] + 3);
    }
  }
  for (int k = 6; k >= 0; k--) ch[k + 1] = static_cast<uint8_t>(ch[k] + 0x30);
  ch[8] = 0;
  ch[0] = negative ? '-' : ' ';
}

// Converts, moves the wanted cells (with the terminator) down to the start of
// the field, blanks leading zeros from `first` while the index is at most
// `last`, and sends the field.
static void LCD_field(int32_t value, uint8_t pos, uint8_t LZB, int from, int to, int first, int last) {
  uint8_t ch[10] = {};
  Bin2String(value, ch);
  for (int k = from; k <= 8; k++) ch[k - (from - to)] = ch[k];
  if (LZB != 0) {
    for (int k = first; k <= last && ch[k] == '0'; k++) ch[k] = ' ';
  }
  LCD_string(reinterpret_cast<const char*>(ch), pos);
}

void LCD_uInt32(int32_t value, uint8_t pos, uint8_t LZB) { LCD_field(value, pos, LZB, 1, 0, 0, 5); }
void LCD_sInt32(int32_t value, uint8_t pos, uint8_t LZB) { LCD_field(value, pos, LZB, 8, 8, 1, 6); }
void LCD_uInt16(int32_t value, uint8_t pos, uint8_t LZB) { LCD_field(value, pos, LZB, 3, 0, 0, 3); }
void LCD_sInt16(int32_t value, uint8_t pos, uint8_t LZB) { LCD_field(value, pos, LZB, 3, 1, 1, 4); }
void LCD_sInt3DG(int32_t value, uint8_t pos, uint8_t LZB) { LCD_field(value, pos, LZB, 5, 1, 1, 2); }
