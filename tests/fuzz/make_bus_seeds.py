#!/usr/bin/env python3
"""Writes the bus fuzzer's seeds (steps of nine bytes, see bus_fuzzer.cpp)
into corpus/bus_fuzzer/: the firmware's own set-up and ticks, and the
corners that once stopped or slowed board time."""
import os
import struct

BLOCKS = ["TIM2", "TIM3", "TIM4", "TIM5", "TIM6", "TIM7", "TIM12", "TIM13", "TIM14", "WWDG", "IWDG", "USART2",
          "USART3", "UART4", "UART5", "PWR", "DAC", "TIM1", "TIM8", "USART1", "USART6", "SYSCFG", "EXTI", "TIM9",
          "TIM10", "TIM11", "GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE", "GPIOH", "CRC", "RCC", "FLASH", "DMA1", "DMA2",
          "ITM", "DWT", "FPB", "SCS", "TPIU", "DBGMCU"]


def write(block, offset, value, size=4):
    return struct.pack("<BBHBI", 0, BLOCKS.index(block), offset, size - 1, value)


def read(block, offset, size=4):
    return struct.pack("<BBHBI", 5, BLOCKS.index(block), offset, size - 1, 0)


def wait(cycles):
    return struct.pack("<BBHBI", 8, 0, 0, 0, cycles)


def next_event():
    return struct.pack("<BBHBI", 9, 0, 0, 0, 0)


def clock_168mhz():
    return (write("FLASH", 0x00, 5) + write("PWR", 0x00, 1 << 14) + write("RCC", 0x00, 0x00010083) +
            write("RCC", 0x04, (1 << 22) | (336 << 6) | 8) + write("RCC", 0x04, (1 << 22) | (336 << 6) | 8) +
            write("RCC", 0x00, 0x01010083) + write("RCC", 0x08, (4 << 13) | (5 << 10) | 2) + read("RCC", 0x08))


def tim5_ticking():
    return (write("RCC", 0x40, 1 << 3) + write("SCS", 0x100 + 4, 1 << 18) + write("TIM5", 0x2C, 840) +
            write("TIM5", 0x28, 0) + write("TIM5", 0x14, 1) + write("TIM5", 0x0C, 1) + write("TIM5", 0x00, 1))


def pwm_and_serial():
    # TIM4 channel 1 in PWM mode 1 on PD12, TIM6 triggering the DAC, USART2
    # sending and receiving, the watchdogs started, the cycle counter on.
    return (write("RCC", 0x30, 1 << 3) + write("RCC", 0x40, (1 << 2) | (1 << 4) | (1 << 11) | (1 << 17) | (1 << 29)) +
            write("GPIOD", 0x00, 2 << 24) + write("GPIOD", 0x24, 2 << 16) + write("TIM4", 0x2C, 99) +
            write("TIM4", 0x34, 25) + write("TIM4", 0x18, 6 << 4) + write("TIM4", 0x20, 1) +
            write("TIM4", 0x0C, 2) + write("TIM4", 0x00, 1) + write("DAC", 0x00, 5) + write("DAC", 0x08, 1234) +
            write("TIM6", 0x2C, 49) + write("TIM6", 0x04, 2 << 4) + write("TIM6", 0x00, 1) +
            write("USART2", 0x08, 139) + write("USART2", 0x0C, 0x20EC) + write("USART2", 0x04, 0x55) +
            write("IWDG", 0x00, 0xCCCC) + write("WWDG", 0x04, 0x27F) + write("WWDG", 0x00, 0xFF) +
            write("SCS", 0xDFC, 1 << 24) + write("DWT", 0x00, 1) + write("ITM", 0xFB0, 0xC5ACCE55) +
            write("ITM", 0xE80, 1) + write("ITM", 0xE00, 1) + write("ITM", 0x00, 0x41, 1) +
            b"".join(next_event() + read("TIM4", 0x10) + write("TIM4", 0x10, 0) + read("USART2", 0x00) +
                     read("DWT", 0x04) for _ in range(6)))


def systick_1ms():
    return write("SCS", 0x14, 167999) + write("SCS", 0x18, 0) + write("SCS", 0x10, 5)


SEEDS = {
    "firmware_setup_and_ticks": clock_168mhz() + systick_1ms() + tim5_ticking() + b"".join(
        next_event() + read("TIM5", 0x10) + write("TIM5", 0x10, 0) + write("GPIOE", 0x18, 1 << 8) +
        write("DAC", 0x08, 2048) for _ in range(4)),
    "pll_wrong_configurations": write("RCC", 0x04, 8) + write("RCC", 0x00, 0x01000083) + write("RCC", 0x08, 2) +
    wait(1000) + write("RCC", 0x00, 0x00000083) + write("RCC", 0x04, 0x7FC1) + write("RCC", 0x00, 0x01000083) +
    write("RCC", 0x08, 2) + next_event(),
    "clock_in_use_switched_off": clock_168mhz() + write("RCC", 0x00, 0) + wait(100) + write("RCC", 0x08, 1) +
    write("RCC", 0x00, 0) + next_event(),
    "timer_counting_down": tim5_ticking() + write("TIM5", 0x00, 0x11) + wait(10),
    "pwm_serial_watchdogs_and_trace": pwm_and_serial(),
    "dma_stream_enabled": write("DMA2", 0x10 + 3 * 0x18 + 0x04, 16) + write("DMA2", 0x10 + 3 * 0x18, 1),
    "narrow_and_odd_accesses": write("GPIOD", 0x18, 0xFF, 1) + write("GPIOD", 0x1A, 0xFFFF, 2) +
    write("GPIOD", 0x19, 0xFF, 3) + read("SCS", 0xD00, 1) + read("SCS", 0xF00) + read("TIM5", 0x400) +
    struct.pack("<BBHBI", 5, 0x80, 0, 3, 0x30000000),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "bus_fuzzer")
for name, data in SEEDS.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
