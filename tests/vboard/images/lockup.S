@ Faults, and faults again inside HardFault: the core locks up.
    .include "common.inc"
    VECTORS hardfault=Faulting_HardFault
    .text
    .thumb_func
    .type Faulting_HardFault, %function
Faulting_HardFault:
    udf #1
    .thumb_func
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    udf #0
