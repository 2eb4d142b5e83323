@ Faults into a HardFault handler that spins in a two-instruction loop.
    .include "common.inc"
    VECTORS hardfault=Spinning_HardFault
    .text
    .thumb_func
    .type Spinning_HardFault, %function
Spinning_HardFault:
1:  nop
    b 1b
    .thumb_func
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    udf #0
