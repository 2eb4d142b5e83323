// tonelock-vboard's exit statuses: the tools' own (cli/exit_status.h) and the board's.
#pragma once

#include "cli/exit_status.h"

namespace vboard {

enum Status : int {
  kOk = cli::kDone, kError = cli::kToolError, kUsage = cli::kBadInput, kFirmwareFault = 3, kBusFault = 4,
  kEmulatorError = 5, kBoardLimit = 6, kExpectationFailed = 7,
  kFirmwareExit = 8, kInterrupted = cli::kInterrupted, kClosedPipe = cli::kClosedPipe,
};

inline constexpr cli::ExitStatusMeaning kBoardExitStatuses[] = {
    {kFirmwareFault, "the firmware faulted: a HardFault it never left, a lockup, an endless loop in a\n"
                     "handler (HardFault_Handler, Default_Handler), or a wait for an event that never comes"},
    {kBusFault, "a bus fault: an access to unmapped memory or to a register the board does not model"},
    {kEmulatorError, "the CPU emulator gave up (an error of its own)"},
    {kBoardLimit, "the board's limit: the firmware used a mode or feature the board's models do not\n"
                  "have (the run ends there, with its summary; the error names what)"},
    {kExpectationFailed, "a scenario's expectation (--scenario, --expect-*) did not hold (the PASS/FAIL lines\n"
                         "and the JUnit report say which); with several scenarios: one of them, unless another\n"
                         "ended with a status other than 0 and 7, which is then the status"},
    {kFirmwareExit, "the firmware ended the run through semihosting (SYS_EXIT, SYS_EXIT_EXTENDED) with an\n"
                    "exit code other than 0, or a reason other than an application's exit: the\n"
                    "summary gives the code (0 ends the run with status 0)"},
    {kInterrupted, "also when gdb ends the run (kill), unless the core was halted on a fault (3 or 4)"},
};

}  // namespace vboard
