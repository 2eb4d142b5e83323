@ Lazy stacking as the chip does it. The foreground uses the FPU (so its
@ context is active) and takes interrupt 0 twice:
@ 1. with FPCCR.LSPEN set (the reset value): at the handler's start FPCCR has
@    LSPACT, THREAD and HFRDY set, FPCAR is the S0 slot of the frame (SP +
@    0x20) and the slot still holds the RAM fill; the handler's first
@    floating-point instruction saves s0 there and clears LSPACT;
@ 2. with LSPEN cleared: the entry writes s0 at once and LSPACT stays clear;
@ 3. with ASPEN cleared as well: the handler's floating-point instruction
@    leaves CONTROL.FPCA clear.
@ Every check that fails ends in an undefined instruction; back in the
@ foreground s0 must hold its value; then it idles in "b .".
    .include "common.inc"
    VECTORS irq0=Irq0_Handler

    .section .bss
    .align 2
round: .space 4

    .equ FPCCR, 0xE000EF34
    .equ FPCAR, 0xE000EF38
    .equ LSPACT, 1 << 0
    .equ THREAD, 1 << 3
    .equ HFRDY, 1 << 4
    .equ LSPEN, 1 << 30
    .equ ASPEN, 1 << 31
    .equ FILL, 0xA5A5A5A5

    FUNCTION Reset_Handler
    ldr r0, =round             @ RAM starts filled, not zeroed
    movs r1, #0
    str r1, [r0]
    ENABLE_FPU
    ldr r0, =0x12345678
    vmov s0, r0                @ the foreground's context is now active
    mrs r1, control
    tst r1, #4                 @ FPCA
    beq fail
    ldr r0, =0xE000E100        @ ISER0
    movs r1, #1
    str r1, [r0]
    PEND_IRQ0                  @ round 1
    b 1f
1:
    ldr r0, =FPCCR
    ldr r1, [r0]
    tst r1, #LSPACT            @ cleared by the save
    bne fail
    bic r1, r1, #LSPEN
    str r1, [r0]
    PEND_IRQ0                  @ round 2
    b 2f
2:
    vmov r0, s0
    ldr r1, =0x12345678
    cmp r0, r1
    bne fail
    ldr r0, =FPCCR
    ldr r1, [r0]
    bic r1, r1, #ASPEN
    str r1, [r0]
    PEND_IRQ0                  @ round 3
    b 3f
3:
    ldr r0, =round
    ldr r0, [r0]
    cmp r0, #3
    bne fail
    b .
fail:
    udf #0

    FUNCTION Irq0_Handler
    ldr r3, =round
    ldr r2, [r3]
    adds r2, r2, #1
    str r2, [r3]
    ldr r0, =FPCCR
    ldr r1, [r0]
    ldr r0, =FPCAR
    ldr r0, [r0]
    add r12, sp, #0x20
    cmp r2, #2
    beq eager
    cmp r2, #3
    beq no_aspen
    @ Round 1: lazy.
    and r2, r1, #(LSPACT | THREAD | HFRDY)
    cmp r2, #(LSPACT | THREAD | HFRDY)
    bne irq_fail
    cmp r0, r12
    bne irq_fail
    ldr r2, [r12]
    ldr r3, =FILL
    cmp r2, r3                 @ nothing written yet
    bne irq_fail
    vmov s0, r3                @ the first FP instruction: s0 goes to the frame first
    ldr r2, [r12]
    ldr r3, =0x12345678
    cmp r2, r3
    bne irq_fail
    ldr r0, =FPCCR
    ldr r1, [r0]
    tst r1, #LSPACT
    bne irq_fail
    bx lr
eager:
    @ Round 2: saved at entry.
    tst r1, #LSPACT
    bne irq_fail
    ldr r2, [r12]
    ldr r3, =0x12345678
    cmp r2, r3
    bne irq_fail
    vmov s0, r2
    bx lr
no_aspen:
    @ Round 3: nothing marks the handler's context active.
    vmov s1, r2
    b 4f
4:
    mrs r1, control
    tst r1, #4                 @ FPCA
    bne irq_fail
    bx lr
irq_fail:
    udf #1
