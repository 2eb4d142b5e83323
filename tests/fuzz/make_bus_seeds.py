#!/usr/bin/env python3
"""Writes the bus fuzzer's seeds (steps of nine bytes, see bus_fuzzer.cpp)
into corpus/bus_fuzzer/: the firmware's own set-up and ticks, and the
corners that once stopped or slowed board time."""
import os
import struct

BLOCKS = ["TIM5", "PWR", "DAC", "SYSCFG", "EXTI", "GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE", "GPIOH", "RCC",
          "FLASH", "SCS"]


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
    "narrow_and_odd_accesses": write("GPIOD", 0x18, 0xFF, 1) + write("GPIOD", 0x1A, 0xFFFF, 2) +
    write("GPIOD", 0x19, 0xFF, 3) + read("SCS", 0xD00, 1) + read("SCS", 0xF00) + read("TIM5", 0x400) +
    struct.pack("<BBHBI", 5, 0x80, 0, 3, 0x30000000),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "bus_fuzzer")
for name, data in SEEDS.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
