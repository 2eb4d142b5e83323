// Where the timers' channel outputs leave the chip: each row a timer
// channel, the pin that can carry it in this package (LQFP100: ports A to E
// whole, PH0 and PH1) and the alternate function that selects it there; and
// the timers whose trigger outputs the DAC's trigger selection can take.
#pragma once

#include <array>
#include <string_view>

#include "board/dac.h"

namespace board {

struct TimerPin {
  std::string_view timer;  // as the table of blocks names it
  unsigned channel;        // 1 to 4
  char port;               // GPIO port letter
  unsigned pin;
  unsigned af;             // AFR value
};

inline constexpr std::array kTimerPins{
    // AF1: TIM1 and TIM2.
    TimerPin{"TIM1", 1, 'A', 8, 1}, TimerPin{"TIM1", 1, 'E', 9, 1}, TimerPin{"TIM1", 2, 'A', 9, 1},
    TimerPin{"TIM1", 2, 'E', 11, 1}, TimerPin{"TIM1", 3, 'A', 10, 1}, TimerPin{"TIM1", 3, 'E', 13, 1},
    TimerPin{"TIM1", 4, 'A', 11, 1}, TimerPin{"TIM1", 4, 'E', 14, 1},
    TimerPin{"TIM2", 1, 'A', 0, 1}, TimerPin{"TIM2", 1, 'A', 5, 1}, TimerPin{"TIM2", 1, 'A', 15, 1},
    TimerPin{"TIM2", 2, 'A', 1, 1}, TimerPin{"TIM2", 2, 'B', 3, 1}, TimerPin{"TIM2", 3, 'A', 2, 1},
    TimerPin{"TIM2", 3, 'B', 10, 1}, TimerPin{"TIM2", 4, 'A', 3, 1}, TimerPin{"TIM2", 4, 'B', 11, 1},
    // AF2: TIM3, TIM4 and TIM5.
    TimerPin{"TIM3", 1, 'A', 6, 2}, TimerPin{"TIM3", 1, 'B', 4, 2}, TimerPin{"TIM3", 1, 'C', 6, 2},
    TimerPin{"TIM3", 2, 'A', 7, 2}, TimerPin{"TIM3", 2, 'B', 5, 2}, TimerPin{"TIM3", 2, 'C', 7, 2},
    TimerPin{"TIM3", 3, 'B', 0, 2}, TimerPin{"TIM3", 3, 'C', 8, 2}, TimerPin{"TIM3", 4, 'B', 1, 2},
    TimerPin{"TIM3", 4, 'C', 9, 2},
    TimerPin{"TIM4", 1, 'B', 6, 2}, TimerPin{"TIM4", 1, 'D', 12, 2}, TimerPin{"TIM4", 2, 'B', 7, 2},
    TimerPin{"TIM4", 2, 'D', 13, 2}, TimerPin{"TIM4", 3, 'B', 8, 2}, TimerPin{"TIM4", 3, 'D', 14, 2},
    TimerPin{"TIM4", 4, 'B', 9, 2}, TimerPin{"TIM4", 4, 'D', 15, 2},
    TimerPin{"TIM5", 1, 'A', 0, 2}, TimerPin{"TIM5", 2, 'A', 1, 2}, TimerPin{"TIM5", 3, 'A', 2, 2},
    TimerPin{"TIM5", 4, 'A', 3, 2},
    // AF3: TIM8 to TIM11.
    TimerPin{"TIM8", 1, 'C', 6, 3}, TimerPin{"TIM8", 2, 'C', 7, 3}, TimerPin{"TIM8", 3, 'C', 8, 3},
    TimerPin{"TIM8", 4, 'C', 9, 3},
    TimerPin{"TIM9", 1, 'A', 2, 3}, TimerPin{"TIM9", 1, 'E', 5, 3}, TimerPin{"TIM9", 2, 'A', 3, 3},
    TimerPin{"TIM9", 2, 'E', 6, 3},
    TimerPin{"TIM10", 1, 'B', 8, 3}, TimerPin{"TIM11", 1, 'B', 9, 3},
    // AF9: TIM12 to TIM14.
    TimerPin{"TIM12", 1, 'B', 14, 9}, TimerPin{"TIM12", 2, 'B', 15, 9}, TimerPin{"TIM13", 1, 'A', 6, 9},
    TimerPin{"TIM14", 1, 'A', 7, 9},
};

struct DacTrigger {
  std::string_view timer;
  unsigned source;  // the DAC's TSEL value
};

inline constexpr std::array kDacTriggers{
    DacTrigger{"TIM6", Dac::kTim6Trgo}, DacTrigger{"TIM8", Dac::kTim8Trgo}, DacTrigger{"TIM7", Dac::kTim7Trgo},
    DacTrigger{"TIM5", Dac::kTim5Trgo}, DacTrigger{"TIM2", Dac::kTim2Trgo}, DacTrigger{"TIM4", Dac::kTim4Trgo},
};

}  // namespace board
