@ Enables and pends interrupt 0, which only Default_Handler serves.
    .include "common.inc"
    VECTORS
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
