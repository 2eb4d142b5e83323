@ Executes an undefined instruction: the fault escalates to HardFault, whose handler loops.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    nop
    udf #0
