@ Uses the FPU without opening CP10 and CP11 in CPACR first: the chip faults.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    movs r0, #1
    vmov s0, r0
    b .
