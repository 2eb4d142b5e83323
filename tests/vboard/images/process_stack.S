@ Exceptions taken from thread mode on the process stack: the foreground
@ switches to the process stack (CONTROL.SPSEL = 1) and pends interrupt 0
@ (priority 0x80). Its frame must go to the process stack while the handler
@ runs on the main stack with CONTROL.SPSEL reading 0 and EXC_RETURN
@ 0xFFFFFFFD. Inside it, interrupt 1 (0x40) pre-empts: its frame goes to
@ the main stack (EXC_RETURN 0xFFFFFFF1). Interrupt 28 (0xC0), pended there
@ too, follows once interrupt 0 returns, again from the process stack.
@ Back in the foreground SP, PSP, MSP and CONTROL must be as before; then it
@ ends the run through semihosting with exit code 0. Any mismatch ends in an
@ undefined instruction. With UNPRIVILEGED the foreground runs unprivileged
@ too (CONTROL.nPRIV), where it can read SP and CONTROL but neither stack
@ pointer by name.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler, irq1=Irq1_Handler, irq28=Irq28_Handler

    .section .bss
    .align 3
process_stack: .space 256
process_top:
seen0: .space 20               @ interrupt 0: SP, MSP, PSP, CONTROL, LR at entry
seen1: .space 12               @ interrupt 1: SP, CONTROL, LR
seen28: .space 16              @ interrupt 28: SP, PSP, CONTROL, LR

    FUNCTION Reset_Handler
    ldr r0, =0xE000E400        @ IPR0: priority bytes of interrupts 0 and 1
    movs r1, #0x80
    strb r1, [r0]
    movs r1, #0x40
    strb r1, [r0, #1]
    movs r1, #0xC0
    strb r1, [r0, #28]         @ interrupt 28
    ldr r0, =0xE000E100        @ ISER0
    ldr r1, =0x10000003
    str r1, [r0]
    ldr r0, =process_top
    msr psp, r0
    .ifdef UNPRIVILEGED
    .set THREAD_CONTROL, 3     @ SPSEL and nPRIV
    .else
    .set THREAD_CONTROL, 2     @ SPSEL: thread mode on the process stack
    .endif
    mrs r5, msp                @ the main stack, for the checks below
    movs r0, #THREAD_CONTROL
    msr control, r0
    isb
    PEND_IRQ0
    b 1f                       @ the interrupt comes at the next block
1:
    ldr r6, =process_top
    cmp sp, r6                 @ the foreground is on the process stack again
    bne fail
    .ifndef UNPRIVILEGED
    mrs r0, psp
    cmp r0, r6
    bne fail
    mrs r0, msp
    cmp r0, r5
    bne fail
    .endif
    mrs r0, control
    cmp r0, #THREAD_CONTROL
    bne fail
    sub r7, r6, #32            @ where a basic frame on the process stack starts
    ldr r4, =seen0
    ldm r4, {r0-r3, r12}
    cmp r0, r5                 @ the handler ran on the main stack
    bne fail
    cmp r1, r5
    bne fail
    cmp r2, r7                 @ the frame went to the process stack
    bne fail
    cmp r3, #(THREAD_CONTROL & 1) @ CONTROL.SPSEL reads 0 in the handler, nPRIV as it was
    bne fail
    cmn r12, #3                @ EXC_RETURN 0xFFFFFFFD
    bne fail
    ldr r4, =seen1
    ldm r4, {r0-r2}
    sub r3, r5, #40            @ interrupt 0 pushed 8 bytes, then a frame of 32
    cmp r0, r3
    bne fail
    cmp r1, #(THREAD_CONTROL & 1)
    bne fail
    cmn r2, #15                @ EXC_RETURN 0xFFFFFFF1
    bne fail
    ldr r4, =seen28
    ldm r4, {r0-r3}
    cmp r0, r5
    bne fail
    cmp r1, r7
    bne fail
    cmp r2, #(THREAD_CONTROL & 1)
    bne fail
    cmn r3, #3
    bne fail
    push {r0, r1}              @ the process stack still works as a stack
    pop {r0, r1}
    cmp sp, r6
    bne fail
    EXIT_ZERO
fail:
    udf #0

    FUNCTION Irq0_Handler
    mov r0, sp
    mrs r1, msp
    mrs r2, psp
    mrs r3, control
    ldr r12, =seen0
    stm r12, {r0-r3, lr}
    push {r4, lr}
    ldr r0, =0xE000E200        @ ISPR0
    ldr r1, =0x10000000
    str r1, [r0]               @ pend interrupt 28: it waits for this handler's return
    movs r1, #2
    str r1, [r0]               @ pend interrupt 1: it pre-empts here
    b 2f
2:
    pop {r4, pc}

    FUNCTION Irq1_Handler
    mov r0, sp
    mrs r1, control
    ldr r12, =seen1
    stm r12, {r0, r1, lr}
    bx lr

    FUNCTION Irq28_Handler
    mov r0, sp
    mrs r1, psp
    mrs r2, control
    ldr r12, =seen28
    stm r12, {r0-r2, lr}
    bx lr
