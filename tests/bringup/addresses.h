// Device addresses of the registers the bring-up tests watch on the bus,
// from the chip's table of blocks and the models' register tables.
#pragma once

#include <cstdint>

#include "board/stm32f407_blocks.h"

namespace bringup::addr {

using board::register_address;

constexpr std::uint32_t kRccCr = register_address("RCC", "CR"), kRccPllcfgr = register_address("RCC", "PLLCFGR"),
                        kRccCfgr = register_address("RCC", "CFGR"), kRccAhb1enr = register_address("RCC", "AHB1ENR"),
                        kRccApb1enr = register_address("RCC", "APB1ENR"), kRccApb2enr = register_address("RCC", "APB2ENR");
constexpr std::uint32_t kFlashAcr = register_address("FLASH", "ACR"), kPwrCr = register_address("PWR", "CR");
constexpr std::uint32_t kSyscfgExticr1 = register_address("SYSCFG", "EXTICR1");
constexpr std::uint32_t kExtiImr = register_address("EXTI", "IMR"), kExtiEmr = register_address("EXTI", "EMR"),
                        kExtiRtsr = register_address("EXTI", "RTSR"), kExtiFtsr = register_address("EXTI", "FTSR");
constexpr std::uint32_t kGpioa = board::block("GPIOA").base, kGpiob = board::block("GPIOB").base,
                        kGpioc = board::block("GPIOC").base, kGpiod = board::block("GPIOD").base,
                        kGpioe = board::block("GPIOE").base, kGpioh = board::block("GPIOH").base;
constexpr std::uint32_t kModer = board::GpioPort::kRegisters.offset("MODER"),
                        kOtyper = board::GpioPort::kRegisters.offset("OTYPER"),
                        kOspeedr = board::GpioPort::kRegisters.offset("OSPEEDR"),
                        kPupdr = board::GpioPort::kRegisters.offset("PUPDR"),
                        kOdr = board::GpioPort::kRegisters.offset("ODR"), kBsrr = board::GpioPort::kRegisters.offset("BSRR");
constexpr std::uint32_t kTim5 = board::block("TIM5").base;
constexpr std::uint32_t kTim5Cr1 = register_address("TIM5", "CR1"), kTim5Cr2 = register_address("TIM5", "CR2"),
                        kTim5Smcr = register_address("TIM5", "SMCR"), kTim5Dier = register_address("TIM5", "DIER"),
                        kTim5Sr = register_address("TIM5", "SR"), kTim5Egr = register_address("TIM5", "EGR"),
                        kTim5Psc = register_address("TIM5", "PSC"), kTim5Arr = register_address("TIM5", "ARR");
constexpr std::uint32_t kDac = board::block("DAC").base;
constexpr std::uint32_t kDacCr = register_address("DAC", "CR"), kDacSwtrigr = register_address("DAC", "SWTRIGR"),
                        kDacDhr12r1 = register_address("DAC", "DHR12R1"), kDacDhr12r2 = register_address("DAC", "DHR12R2");
constexpr std::uint32_t kSysTickCtrl = register_address("SysTick", "CTRL"),
                        kSysTickLoad = register_address("SysTick", "LOAD"),
                        kSysTickVal = register_address("SysTick", "VAL");
// The priority byte of TIM5's line, in the NVIC's priority words.
constexpr std::uint32_t kNvicIser1 = register_address("NVIC", "ISER1"),
                        kNvicIp50 = register_address("NVIC", "IPR0") + board::irq_line("TIM5");
constexpr std::uint32_t kScbAircr = register_address("SCB", "AIRCR");

}  // namespace bringup::addr
