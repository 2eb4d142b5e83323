@ Interrupt 0's handler moves SP off RAM before it returns: the frame cannot be unstacked.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler
    FUNCTION Reset_Handler
    RAISE_IRQ0_AND_WAIT
    FUNCTION Irq0_Handler
    ldr r0, =0x30000000
    mov sp, r0
    bx lr
