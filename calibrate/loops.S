@ The loops the calibration image times, each placed in its flash lines as
@ the case it stands for needs (a line is 16 bytes). Each function takes the
@ passes to run in r0 and returns the core cycles they took, read from
@ DWT->CYCCNT before the first pass and after the last. PE8 is high while
@ they run (r1: GPIOE's BSRR). The callers take the difference of two
@ counts of passes, so what a function does around its loop cancels out.
@ Branches go to local labels: the assembler makes a branch to a global
@ symbol 32 bits wide, which would move the loops' instructions.
    .syntax unified
    .cpu cortex-m4
    .thumb

    .equ CYCCNT, 0xE0001004
    .equ PE8_HIGH, 1 << 8
    .equ PE8_LOW, 1 << 24

    .text

@ main's refresh wait as tonelock.elf lays it out: seven instructions in one
@ line from its second halfword on, the conditional branch out (not taken)
@ to another line, the next line right after the loop's last instruction.
    .balign 16
    .global cal_refresh_wait
    .type cal_refresh_wait, %function
    .thumb_func
cal_refresh_wait:
    push {r4, r5, r6, r7, lr}
    sub sp, #32
    subs r6, r0, #1            @ passes while the count is at most this
    ldr r4, =CYCCNT
    mov r7, #PE8_HIGH
    str r7, [r1]
    ldr r5, [r4]
    b 1f
2:  ldr r0, [r4]
    mov r7, #PE8_LOW
    str r7, [r1]
    subs r0, r0, r5
    add sp, #32
    pop {r4, r5, r6, r7, pc}
    .ltorg
    .balign 16
1:  movs r3, #0
cal_refresh_wait_loop:
3:  str r3, [sp, #24]
    ldr r3, [sp, #24]
    cmp r3, r6
    bgt 2b
    ldr r3, [sp, #24]
    adds r3, #1
    b 3b
    .size cal_refresh_wait, . - cal_refresh_wait
    .global cal_refresh_wait_loop

@ The same loop one word earlier: it fills a line from its first halfword, and
@ its last instruction is the line's last but one.
    .balign 16
    .global cal_refresh_wait_early
    .type cal_refresh_wait_early, %function
    .thumb_func
cal_refresh_wait_early:
    push {r4, r5, r6, r7, lr}
    sub sp, #32
    subs r6, r0, #1
    ldr r4, =CYCCNT
    mov r7, #PE8_HIGH
    str r7, [r1]
    ldr r5, [r4]
    movs r3, #0
    b 3f
2:  ldr r0, [r4]
    mov r7, #PE8_LOW
    str r7, [r1]
    subs r0, r0, r5
    add sp, #32
    pop {r4, r5, r6, r7, pc}
    .ltorg
    .balign 16
cal_refresh_wait_early_loop:
3:  str r3, [sp, #24]
    ldr r3, [sp, #24]
    cmp r3, r6
    bgt 2b
    ldr r3, [sp, #24]
    adds r3, #1
    b 3b
    .size cal_refresh_wait_early, . - cal_refresh_wait_early
    .global cal_refresh_wait_early_loop

@ delay as tonelock.elf lays it out: four instructions at the end of a line,
@ the taken backward branch at the start of the next.
    .balign 16
    .global cal_delay
    .type cal_delay, %function
    .thumb_func
cal_delay:
    push {r4, r5, r7, lr}
    sub sp, #8
    subs r0, r0, #1            @ passes - 1: the loop runs one more than its count
    str r0, [sp, #4]
    ldr r4, =CYCCNT
    mov r7, #PE8_HIGH
    str r7, [r1]
    ldr r5, [r4]
    b 3f
    .ltorg
    .balign 16
    nop
    nop
    nop
    nop
cal_delay_loop:
3:  ldr r3, [sp, #4]
    subs r2, r3, #1
    cmp r3, #0
    str r2, [sp, #4]
    bgt 3b
    ldr r0, [r4]
    mov r7, #PE8_LOW
    str r7, [r1]
    subs r0, r0, r5
    add sp, #8
    pop {r4, r5, r7, pc}
    .size cal_delay, . - cal_delay
    .global cal_delay_loop

@ Straight code: a loop of two whole lines, 14 nops and its count, so that
@ every pass runs into the next line twice (when the fetch asks for it).
    .balign 16
    .global cal_straight
    .type cal_straight, %function
    .thumb_func
cal_straight:
    push {r4, r5, r7, lr}
    ldr r4, =CYCCNT
    mov r7, #PE8_HIGH
    str r7, [r1]
    ldr r5, [r4]
    b 3f
    .ltorg
    .balign 16
cal_straight_loop:
3:
    .rept 14
    nop
    .endr
    subs r0, #1
    bne 3b
    ldr r0, [r4]
    mov r7, #PE8_LOW
    str r7, [r1]
    subs r0, r0, r5
    pop {r4, r5, r7, pc}
    .size cal_straight, . - cal_straight
    .global cal_straight_loop

@ Two literals of other lines a pass: the D-bus's line changes twice a pass.
    .balign 16
    .global cal_literals
    .type cal_literals, %function
    .thumb_func
cal_literals:
    push {r4, r5, r7, lr}
    ldr r4, =CYCCNT
    mov r7, #PE8_HIGH
    str r7, [r1]
    ldr r5, [r4]
    b 3f
    .ltorg
    .balign 16
cal_literals_loop:
3:  ldr r3, literal_a
    ldr r2, literal_b
    subs r0, #1
    bne 3b
    ldr r0, [r4]
    mov r7, #PE8_LOW
    str r7, [r1]
    subs r0, r0, r5
    pop {r4, r5, r7, pc}
    .balign 16
literal_a: .word 0x11111111
    .balign 16
literal_b: .word 0x22222222
    .size cal_literals, . - cal_literals
    .global cal_literals_loop

@ An interrupt a pass: the pass pends EXTI line 1's interrupt (enabled by the
@ caller), whose handler returns at once; entry, return and the loop's own.
    .balign 16
    .global cal_interrupt
    .type cal_interrupt, %function
    .thumb_func
cal_interrupt:
    push {r4, r5, r6, r7, lr}
    ldr r4, =CYCCNT
    ldr r6, =0xE000E200        @ NVIC ISPR0
    mov r2, #(1 << 7)          @ EXTI1 is interrupt 7
    mov r7, #PE8_HIGH
    str r7, [r1]
    ldr r5, [r4]
    b 3f
    .ltorg
    .balign 16
cal_interrupt_loop:
3:  str r2, [r6]
    subs r0, #1
    bne 3b
    ldr r0, [r4]
    mov r7, #PE8_LOW
    str r7, [r1]
    subs r0, r0, r5
    pop {r4, r5, r6, r7, pc}
    .size cal_interrupt, . - cal_interrupt
    .global cal_interrupt_loop

    .balign 16
    .global EXTI1_IRQHandler
    .type EXTI1_IRQHandler, %function
    .thumb_func
EXTI1_IRQHandler:
    bx lr
    .size EXTI1_IRQHandler, . - EXTI1_IRQHandler
