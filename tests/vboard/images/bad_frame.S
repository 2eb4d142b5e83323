@ Interrupt 0's handler moves SP off RAM before it returns: the frame cannot be unstacked.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler
    .text
    .thumb_func
    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    ldr r0, =0xE000E100        @ ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =0xE000E200        @ ISPR0
    str r1, [r0]
    b .
    .thumb_func
    .type Irq0_Handler, %function
Irq0_Handler:
    ldr r0, =0x30000000
    mov sp, r0
    bx lr
