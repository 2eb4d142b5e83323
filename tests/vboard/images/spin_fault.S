@ Faults into a HardFault handler that spins in a two-instruction loop.
    .include "common.inc"
    VECTORS hardfault=Spinning_HardFault
    .text
    FUNCTION Spinning_HardFault
1:  nop
    b 1b
    FUNCTION Reset_Handler
    udf #0
