@ Faults, and faults again inside HardFault: the core locks up.
    .include "common.inc"
    VECTORS hardfault=Faulting_HardFault
    .text
    FUNCTION Faulting_HardFault
    udf #1
    FUNCTION Reset_Handler
    udf #0
