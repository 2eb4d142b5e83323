@ A loop for the debugger: it counts a word in RAM up (the store a
@ watchpoint sees), picks a value in an IT block (where a breakpoint must
@ not halt), writes it to GPIOE's ODR (a peripheral a watchpoint sees),
@ stores it to RAM inside another IT block and branches back, while TIM5 interrupts every 100 cycles of the 16 MHz clock
@ and its handler counts its ticks. Assembled with SIZELESS the reset
@ handler has no size.
    .include "common.inc"
    VECTORS irq50=TIM5_IRQHandler

    .section .bss
    .align 2
    .global counter, ticks
counter: .space 4
ticks: .space 4
    .global seen
seen: .space 4

    FUNCTION Reset_Handler
    ldr r0, =0x40023800        @ RCC: the clocks of TIM5 and GPIOE
    movs r1, #(1 << 3)
    str r1, [r0, #0x40]        @ APB1ENR
    movs r1, #(1 << 4)
    str r1, [r0, #0x30]        @ AHB1ENR
    TIM5_EVERY_100
    ldr r4, =counter
    ldr r5, =0x40021014        @ GPIOE ODR
    .global loop, after_load, count_store, after_count_store, it_block, in_it, after_it, after_odr_store
    .global it_store, after_it_store
loop:
    ldr r0, [r4]
after_load:
    adds r0, #1
count_store:
    str r0, [r4]
after_count_store:
    ands r2, r0, #3
    cmp r2, #0
it_block:
    ite eq
in_it:
    moveq r1, #1
    movne r1, #2
after_it:
    str r1, [r5]
after_odr_store:
    cmp r1, #1
    itt eq
it_store:
    streq r1, [r4, #8]         @ seen: a watched store inside an IT block
    moveq r2, #0
after_it_store:
    b loop
    .ifndef SIZELESS           @ without a size no function holds the loop
    .size Reset_Handler, . - Reset_Handler
    .endif

    FUNCTION TIM5_IRQHandler
    ldr r0, =0x40000C10        @ SR: clear the update flag
    movs r1, #0
    str r1, [r0]
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr
