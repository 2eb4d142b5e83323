// The firmware's own routines on a fresh host board, with the sample-timer
// interrupt delivered as the core would take it, and hooks to watch the bus
// and to stop the never-ending main.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "board/stm32f407_blocks.h"
#include "hostboard/firmware.h"
#include "hostboard/host_board.h"
#include "interrupts.h"

namespace bringup {

struct Stop {};  // thrown from a hook to leave the firmware's main

class FirmwareBoard : public ::testing::Test {
 protected:
  // More passes without a register access than any display wait makes: the
  // readout loop's own wait.
  static constexpr std::uint64_t kRefreshWaitSeen = 1'000'000;

  FirmwareBoard() : interrupts(chip().nvic) {
    firmware::power_on_reset();
    interrupts.handle(board::irq_line("TIM5"), TIM5_IRQHandler);
    board.on_access([this](const hostboard::BusAccess& access) {
      passes_at_access_ = board.wait_passes();
      if (on_access) on_access(access);
      interrupts.take_pending();
    });
    board.on_wait_pass([this](std::uint64_t passes) {
      if (passes - passes_at_access_ == kRefreshWaitSeen && in_refresh_wait) in_refresh_wait(++refreshes_);
    });
  }

  board::Stm32f407& chip() { return board.chip(); }
  std::uint32_t read(std::uint32_t address, unsigned size = 4) { return chip().bus().read(address, size); }
  void write(std::uint32_t address, std::uint32_t value, unsigned size = 4) {
    chip().bus().write(address, value, size);
  }

  // Runs the firmware's main until a hook throws Stop.
  void run_main() {
    try {
      firmware_main();
    } catch (const Stop&) {
    }
  }

  hostboard::HostBoard board;
  InterruptDelivery interrupts;
  // Sees each access before any interrupt it releases is taken.
  std::function<void(const hostboard::BusAccess&)> on_access;
  // Called once inside each wait of the readout loop, so after the number has
  // been written; refreshes count from 1.
  std::function<void(unsigned refresh)> in_refresh_wait;

 private:
  std::uint64_t passes_at_access_ = 0;
  unsigned refreshes_ = 0;
};

}  // namespace bringup
