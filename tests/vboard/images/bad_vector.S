@ Enables and pends TIM5's interrupt, whose vector is 0.
    .include "common.inc"
    VECTORS irq50=0
    FUNCTION Reset_Handler
    ldr r0, =0xE000E104        @ ISER1
    mov r1, #(1 << 18)         @ interrupt 50
    str r1, [r0]
    ldr r0, =0xE000E204        @ ISPR1
    str r1, [r0]
    b .
