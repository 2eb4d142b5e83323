@ "hello" three ways, as a firmware's debug prints go: through semihosting
@ (SYS_WRITE0), through ITM stimulus port 0 (DEMCR.TRCENA, the lock opened,
@ TER bit 0, TCR.ITMENA) and through USART2 at 115200 baud on the 16 MHz
@ internal oscillator; then the semihosting calls a C library makes
@ (SYS_WRITEC, SYS_WRITE to standard output and standard error, SYS_CLOCK,
@ an unsupported SYS_SYSTEM and SYS_ERRNO, kept in `answers`), and
@ SYS_EXIT_EXTENDED with the application's exit code EXIT_CODE (SYS_EXIT's
@ ApplicationExit with PLAIN_EXIT). With FOREVER, it says "hello" through
@ semihosting for ever.
    .include "common.inc"
    VECTORS

    .ifndef EXIT_CODE
    .set EXIT_CODE, 0
    .endif

    .section .bss
    .align 2
    .global answers
answers: .space 4 * 4          @ SYS_CLOCK, SYS_SYSTEM, SYS_ERRNO, SYS_WRITE

    .section .rodata
hello:  .asciz "hello\n"
out:    .ascii "out\n"
err:    .ascii "err\n"
bang:   .byte '!'
    .align 2
write_out: .word 1, out, 4     @ SYS_WRITE's blocks: handle, data, length
write_err: .word 2, err, 4
command:   .word hello, 5      @ SYS_SYSTEM's
exit_block: .word 0x20026, EXIT_CODE

    .macro SEMIHOST op, param
    movs r0, #\op
    ldr r1, =\param
    bkpt 0xAB
    .endm

    FUNCTION Reset_Handler
    .ifdef FOREVER
1:  SEMIHOST 0x04, hello
    b 1b
    .endif
    SEMIHOST 0x04, hello       @ SYS_WRITE0
    @ ITM port 0
    ldr r0, =0xE000EDFC        @ DEMCR.TRCENA
    ldr r1, [r0]
    orr r1, r1, #(1 << 24)
    str r1, [r0]
    ldr r0, =0xE0000000        @ ITM
    ldr r1, =0xC5ACCE55
    str r1, [r0, #0xFB0]       @ LAR: unlocked
    movs r1, #1
    str r1, [r0, #0xE00]       @ TER: port 0
    str r1, [r0, #0xE80]       @ TCR.ITMENA
    ldr r2, =hello
1:  ldrb r1, [r2], #1
    cbz r1, 2f
3:  ldr r3, [r0]               @ FIFOREADY
    cmp r3, #0
    beq 3b
    strb r1, [r0]              @ STIM0, a byte
    b 1b
2:  @ USART2
    ldr r0, =0x40023800        @ RCC APB1ENR: USART2
    ldr r1, [r0, #0x40]
    orr r1, r1, #(1 << 17)
    str r1, [r0, #0x40]
    ldr r0, =0x40004400        @ USART2: BRR 139 (16 MHz / 115200), UE, TE
    movs r1, #139
    str r1, [r0, #0x08]
    ldr r1, =0x2008
    str r1, [r0, #0x0C]
    ldr r2, =hello
1:  ldrb r1, [r2], #1
    cbz r1, 2f
3:  ldr r3, [r0]               @ SR.TXE
    tst r3, #0x80
    beq 3b
    str r1, [r0, #4]           @ DR
    b 1b
2:  ldr r3, [r0]               @ SR.TC: the last frame out
    tst r3, #0x40
    beq 2b
    @ What a C library asks of semihosting
    SEMIHOST 0x03, bang        @ SYS_WRITEC
    movs r0, #0x03
    ldr r1, =hello + 5         @ its newline
    bkpt 0xAB
    SEMIHOST 0x05, write_out   @ SYS_WRITE to standard output
    ldr r4, =answers
    str r0, [r4, #12]
    SEMIHOST 0x05, write_err   @ ... and standard error
    SEMIHOST 0x10, 0           @ SYS_CLOCK
    str r0, [r4]
    SEMIHOST 0x12, command     @ SYS_SYSTEM: not supported
    str r0, [r4, #4]
    SEMIHOST 0x13, 0           @ SYS_ERRNO
    str r0, [r4, #8]
    .ifdef PLAIN_EXIT
    SEMIHOST 0x18, 0x20026     @ SYS_EXIT, ApplicationExit
    .else
    SEMIHOST 0x20, exit_block  @ SYS_EXIT_EXTENDED
    .endif
    b .                        @ never reached
    .ltorg
