@ Reads a register of SPI1, a peripheral the board does not model.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    ldr r0, =0x40013000
    ldr r1, [r0]
    b .
