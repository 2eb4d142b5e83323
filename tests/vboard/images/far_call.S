@ A loop that calls a function 8 KiB further on and back: the loop's block
@ and the function's start 0x2000 apart, so that any table of blocks keyed
@ by the low bits of their address finds them in one place.
    .include "common.inc"
    VECTORS

    FUNCTION Reset_Handler
loop:
    adds r0, r0, #1
    bl far
    b loop

    .org loop + 0x2000
    FUNCTION far
    adds r1, r1, #1
    bx lr
