@ Executes an undefined instruction: the fault escalates to HardFault, whose handler loops.
    .include "common.inc"
    VECTORS
    .text
    .thumb_func
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    nop
    udf #0
