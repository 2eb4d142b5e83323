// Application unit interface: board pin labels, priority groupings, the
// tracking loop's state and the routines other units call. Declarations only:
// the pin labels name the drivers' pin masks, which the units that use them
// include.
#pragma once

#include <cstdint>

// Priority groupings as AIRCR.PRIGROUP values: group 0 has no pre-emption bits.
#define NVIC_PRIORITYGROUP_0 0x00000007U
#define NVIC_PRIORITYGROUP_1 0x00000006U
#define NVIC_PRIORITYGROUP_2 0x00000005U
#define NVIC_PRIORITYGROUP_3 0x00000004U
#define NVIC_PRIORITYGROUP_4 0x00000003U

#define HSE_VALUE 8000000U
#define HSE_STARTUP_TIMEOUT 100U

// Board pin labels.
#define PC14_OSC32_IN_Pin LL_GPIO_PIN_14
#define PC14_OSC32_IN_GPIO_Port GPIOC
#define PC15_OSC32_OUT_Pin LL_GPIO_PIN_15
#define PC15_OSC32_OUT_GPIO_Port GPIOC
#define PH0_OSC_IN_Pin LL_GPIO_PIN_0
#define PH0_OSC_IN_GPIO_Port GPIOH
#define PH1_OSC_OUT_Pin LL_GPIO_PIN_1
#define PH1_OSC_OUT_GPIO_Port GPIOH
#define B1_Pin LL_GPIO_PIN_0
#define B1_GPIO_Port GPIOA
#define BOOT1_Pin LL_GPIO_PIN_2
#define BOOT1_GPIO_Port GPIOB
#define LD4_Pin LL_GPIO_PIN_12
#define LD4_GPIO_Port GPIOD
#define LD3_Pin LL_GPIO_PIN_13
#define LD3_GPIO_Port GPIOD
#define LD5_Pin LL_GPIO_PIN_14
#define LD5_GPIO_Port GPIOD
#define LD6_Pin LL_GPIO_PIN_15
#define LD6_GPIO_Port GPIOD
#define SWDIO_Pin LL_GPIO_PIN_13
#define SWDIO_GPIO_Port GPIOA
#define SWCLK_Pin LL_GPIO_PIN_14
#define SWCLK_GPIO_Port GPIOA
#define SWO_Pin LL_GPIO_PIN_3
#define SWO_GPIO_Port GPIOB

// Tracking-loop state, defined in the application unit. The sample tick
// (interrupt-handler unit) is the only writer once it runs; main reads K.
extern int32_t Table[4096];  // one sine cycle, one entry per 16 phase units
extern int32_t ptrTable;     // NCO phase in 1/65536 of a cycle (the table fill's index first)
extern int32_t K;            // frequency word: phase units per sample tick
extern int32_t dK;           // detector output: -1, 0 or +1
extern uint8_t InPat;        // detector pattern: previous and present reference and NCO bits
extern int32_t PortE;        // last reference sample, 0 or 0x8000
extern int32_t f_VCO;        // last NCO bit, 0 or 0x8000

// Display driver and number fields (LCD_cube2x16, compiled as part of the
// application unit).
void delay(int32_t loops);
void LCD_nib(uint8_t nib);
void LCD_char(uint8_t ch);
void LCD_cmd(uint8_t ch);
void LCD_string(const char* str, uint8_t pos);
void LCD_clear(void);
void LCD_init(void);
void Bin2String(int32_t value, uint8_t* ch);
void LCD_uInt32(int32_t value, uint8_t pos, uint8_t LZB);
void LCD_sInt32(int32_t value, uint8_t pos, uint8_t LZB);
void LCD_uInt16(int32_t value, uint8_t pos, uint8_t LZB);
void LCD_sInt16(int32_t value, uint8_t pos, uint8_t LZB);
void LCD_sInt3DG(int32_t value, uint8_t pos, uint8_t LZB);

extern "C" {
void SystemClock_Config(void);
void Error_Handler(void);
}
