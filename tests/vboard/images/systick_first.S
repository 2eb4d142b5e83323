@ SysTick enabled (1 ms at the 16 MHz reset clock) while the core spins in a
@ loop the board cannot skip: the first SysTick exception must come 16,000
@ cycles later, not at the board's next look at the wall clock. Its handler
@ keeps the spin count the foreground had reached (the stacked r0).
    .include "common.inc"
    .macro SYSTICK_VECTORS
    .section .isr_vector,"a",%progbits
    .word _estack
    .word Reset_Handler
    .rept 13                       @ 2 to 14
    .word Default_Handler
    .endr
    .word SysTick_Handler          @ 15
    .endm
    SYSTICK_VECTORS

    .section .bss
    .align 2
    .global first
first: .space 4
seen:  .space 4

    FUNCTION Reset_Handler
    ldr r1, =seen
    movs r0, #0
    str r0, [r1]
    ldr r1, =0xE000E010        @ SysTick
    ldr r2, =15999
    str r2, [r1, #4]           @ LOAD
    str r0, [r1, #8]           @ VAL
    movs r2, #7
    str r2, [r1]               @ CTRL: enable, interrupt, core clock
1:  adds r0, #1
    b 1b

    FUNCTION SysTick_Handler
    ldr r1, =seen
    ldr r2, [r1]
    cbnz r2, 2f
    movs r2, #1
    str r2, [r1]
    ldr r2, [sp]               @ the stacked r0
    ldr r1, =first
    str r2, [r1]
2:  bx lr
