@ Enables and pends interrupt 0, which only Default_Handler serves.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    RAISE_IRQ0_AND_WAIT
