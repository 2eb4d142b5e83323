@ Reads an address where the device has no memory.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    ldr r0, =0x30000000
    ldr r1, [r0]
    b .
