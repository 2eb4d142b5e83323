@ Spins in thread mode and never starts a timer: no sample tick ever comes.
    .include "common.inc"
    VECTORS
    .text
    .thumb_func
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
1:  nop
    b 1b
