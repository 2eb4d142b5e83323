@ Reads a register of TIM1, a peripheral the board does not model.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    ldr r0, =0x40010000
    ldr r1, [r0]
    b .
