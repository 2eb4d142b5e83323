@ Interrupt 0's handler returns to 0xFFFFFFF5, which is no EXC_RETURN value.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler
    FUNCTION Reset_Handler
    RAISE_IRQ0_AND_WAIT
    FUNCTION Irq0_Handler
    ldr lr, =0xFFFFFFF5
    bx lr
