// The firmware's symbols as host programs and tests reach them.
#pragma once

#include <cstdint>

// Loop state.
extern std::int32_t Table[4096];
extern std::int32_t ptrTable;
extern std::int32_t K;
extern std::int32_t dK;
extern std::uint8_t InPat;
extern std::int32_t PortE;
extern std::int32_t f_VCO;

// The application's main, renamed on the host; it never returns, so a caller
// stops it by throwing from a board hook.
int firmware_main();

// Display driver and number fields.
void delay(std::int32_t loops);
void LCD_nib(std::uint8_t nib);
void LCD_char(std::uint8_t ch);
void LCD_cmd(std::uint8_t ch);
void LCD_string(const char* str, std::uint8_t pos);
void LCD_clear(void);
void LCD_init(void);
void Bin2String(std::int32_t value, std::uint8_t* ch);
void LCD_uInt32(std::int32_t value, std::uint8_t pos, std::uint8_t LZB);
void LCD_sInt32(std::int32_t value, std::uint8_t pos, std::uint8_t LZB);
void LCD_uInt16(std::int32_t value, std::uint8_t pos, std::uint8_t LZB);
void LCD_sInt16(std::int32_t value, std::uint8_t pos, std::uint8_t LZB);
void LCD_sInt3DG(std::int32_t value, std::uint8_t pos, std::uint8_t LZB);

extern "C" {
extern std::uint32_t SystemCoreClock;
void SystemInit(void);
void SystemClock_Config(void);
void Error_Handler(void);
void TIM5_IRQHandler(void);
void HardFault_Handler(void);
}

namespace firmware {
// Puts the firmware's variables back to their power-up values.
void power_on_reset();
// The application unit's private peripheral set-up routines.
void gpio_init();
void tim5_init();
void dac_init();
}  // namespace firmware
