@ Reads an address where the device has no memory. With FAR, the access is
@ deep in a block, after other loads and stores to RAM, its address made by
@ the block; with STORE it is a store to flash.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    .ifdef FAR
    ldr r2, =0x20000000
    movs r3, #7
    str r3, [r2]
    ldr r4, [r2]
    adds r4, r4, #1
    .ifdef STORE
    ldr r0, =0x08000000
    .global faulting
faulting:
    str r4, [r0, #4]
    .else
    movs r0, #3
    lsls r0, r0, #28           @ 0x30000000
    .global faulting
faulting:
    ldr r1, [r0, #8]
    .endif
    adds r1, r1, #1
    .else
    ldr r0, =0x30000000
    ldr r1, [r0]
    .endif
    b .
