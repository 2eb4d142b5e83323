@ Exception entry and return keep the interrupted context: the foreground
@ fills r0-r12 and s0-s15 (so the floating-point context is active) on a
@ stack that is 4 mod 8, pends interrupt 0 (priority 0x80), whose handler
@ clobbers the caller-saved registers and pends interrupt 1 (priority 0x40),
@ which must pre-empt it at once. Back in the foreground every register and
@ the stack pointer must be as before; then it idles in "b .". Any mismatch
@ ends in an undefined instruction.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler, irq1=Irq1_Handler

    .section .bss
    .align 2
flag: .space 4

    FUNCTION Reset_Handler
    ENABLE_FPU
    ldr r0, =0xE000E400        @ IPR0: priority bytes of interrupts 0 and 1
    movs r1, #0x80
    strb r1, [r0]
    movs r1, #0x40
    strb r1, [r0, #1]
    ldr r0, =0xE000E100        @ ISER0
    movs r1, #3
    str r1, [r0]
    sub sp, sp, #4             @ the stack is now 4 mod 8
    ldr r0, =0x10101010
    ldr r1, =0x21212121
    ldr r2, =0x32323232
    ldr r3, =0x43434343
    ldr r4, =0x54545454
    ldr r5, =0x65656565
    ldr r6, =0x76767676
    ldr r7, =0x87878787
    ldr r8, =0x98989898
    ldr r9, =0xA9A9A9A9
    ldr r10, =0xBABABABA
    vmov s0, r0
    vmov s1, r1
    vmov s2, r2
    vmov s3, r3
    vmov s4, r4
    vmov s5, r5
    vmov s6, r6
    vmov s7, r7
    vmov s8, r8
    vmov s9, r9
    vmov s10, r10
    vmov s11, r0
    vmov s12, r1
    vmov s13, r2
    vmov s14, r3
    vmov s15, r4
    ldr r11, =0xE000E200       @ ISPR0
    movs r12, #1
    str r12, [r11]             @ pend interrupt 0
    b 1f                       @ the interrupt comes at the next block
1:
    ldr lr, =0xE000E200
    cmp r11, lr
    bne fail
    cmp r12, #1
    bne fail
    ldr lr, =0x10101010
    cmp r0, lr
    bne fail
    ldr lr, =0x21212121
    cmp r1, lr
    bne fail
    ldr lr, =0x32323232
    cmp r2, lr
    bne fail
    ldr lr, =0x43434343
    cmp r3, lr
    bne fail
    ldr lr, =0x54545454
    cmp r4, lr
    bne fail
    ldr lr, =0xBABABABA
    cmp r10, lr
    bne fail
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
    vmov lr, s\n
    cmp lr, r\n
    bne fail
    .endr
    vmov lr, s11
    cmp lr, r0
    bne fail
    vmov lr, s15
    cmp lr, r4
    bne fail
    mov lr, sp
    tst lr, #4                 @ still 4 mod 8
    beq fail
    ldr lr, =flag
    ldr lr, [lr]
    cmp lr, #3                 @ both handlers ran, the second inside the first
    bne fail
    b .
fail:
    udf #0

    FUNCTION Irq0_Handler
    push {r4, lr}
    movs r0, #0
    movs r1, #0
    movs r2, #0
    movs r3, #0
    movs r12, #0
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    vmov s\n, r0
    .endr
    ldr r1, =0xE000E200        @ ISPR0
    movs r2, #2
    str r2, [r1]               @ pend interrupt 1: it pre-empts here
    b 2f
2:
    ldr r1, =flag
    ldr r2, [r1]
    cmp r2, #1
    bne irq_fail
    movs r2, #3
    str r2, [r1]
    pop {r4, pc}               @ exception return through the stacked EXC_RETURN
irq_fail:
    udf #2

    FUNCTION Irq1_Handler
    ldr r1, =flag
    movs r2, #1
    str r2, [r1]
    vmov s0, r2                @ floating-point work at the higher priority too
    bx lr
