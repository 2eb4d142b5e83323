@ Spins in thread mode and never starts a timer: no sample tick ever comes.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
1:  nop
    b 1b
