@ The stack pointer points into flash when interrupt 0 comes: stacking
@ cannot write there, and the core locks up instead of writing flash.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler

    FUNCTION Reset_Handler
    ldr r0, =0x08000400
    mov sp, r0
    RAISE_IRQ0_AND_WAIT

    FUNCTION Irq0_Handler
    bx lr
