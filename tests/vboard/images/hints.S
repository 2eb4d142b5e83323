@ WFE waits for an interrupt as WFI does, YIELD goes on: neither is an
@ undefined instruction. SysTick (0.1 ms) wakes the WFE; after three of its
@ exceptions the foreground idles in "b .".
    .include "common.inc"
    .section .isr_vector,"a",%progbits
    .word _estack
    .word Reset_Handler
    .rept 13
    .word Default_Handler
    .endr
    .word SysTick_Handler

    .section .bss
    .align 2
count: .space 4

    FUNCTION Reset_Handler
    ldr r3, =count
    movs r0, #0
    str r0, [r3]
    yield
    yield.w
    ldr r1, =0xE000E010
    ldr r2, =1599
    str r2, [r1, #4]
    str r0, [r1, #8]
    movs r2, #7
    str r2, [r1]
1:  wfe
    wfe.w
    ldr r0, [r3]
    cmp r0, #3
    blt 1b
    b .

    FUNCTION SysTick_Handler
    ldr r1, =count
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    bx lr
