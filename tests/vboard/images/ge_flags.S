@ An exception return restores the whole stacked xPSR, the GE bits (set by
@ the parallel adds, read by SEL) and Q with it: the foreground sets GE to
@ 0101 and Q, pends interrupt 0, whose handler sets GE to 1010 and clears Q
@ with a parallel add. Back in the foreground GE and Q must be as before,
@ both as APSR reads them and as SEL picks bytes; then it ends the run
@ through semihosting with exit code 0.
@ Any mismatch ends in an undefined instruction.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler

    FUNCTION Reset_Handler
    ldr r0, =0xE000E100        @ ISER0
    movs r1, #1
    str r1, [r0]
    ldr r2, =0x08050000        @ Q, GE = 0101
    msr APSR_nzcvqg, r2
    PEND_IRQ0
    b 1f                       @ the interrupt comes at the next block
1:
    mrs r0, apsr
    ldr r3, =0x080F0000        @ Q and GE
    and r0, r0, r3
    cmp r0, r2
    bne fail
    ldr r0, =0x44332211
    ldr r1, =0x88776655
    sel r0, r0, r1             @ bytes 0 and 2 from r0, 1 and 3 from r1
    ldr r1, =0x88336611
    cmp r0, r1
    bne fail
    EXIT_ZERO
fail:
    udf #0

    FUNCTION Irq0_Handler
    movs r0, #0
    msr APSR_nzcvq, r0         @ Q clear
    ldr r0, =0x00FE00FE
    ldr r1, =0x00010001
    sadd8 r0, r0, r1           @ GE = 1010: bytes 1 and 3 sum to 0, 0 and 2 to -1
    bx lr
