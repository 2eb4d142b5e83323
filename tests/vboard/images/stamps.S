@ Peripheral accesses stamped at their instruction: PE8 goes high and, four
@ instructions later in the same block, low again (one of them a divide:
@ 6 cycles under the Cortex-M4 timings). In between, a store through r2 to
@ RAM, then r2 is pointed at the port: from the registers at the second
@ port store, the RAM store's address fits too. Assembled with GUESSED the
@ RAM store writes the port store's value and the two cannot be told apart
@ (the board says its stamp is a guess); otherwise the value written tells
@ them apart.
    .include "common.inc"
    VECTORS

    .section .bss
    .align 2
scratch: .space 32

    FUNCTION Reset_Handler
    PE8_OUTPUT
    ldr r2, =scratch
    mov r3, #(1 << 8)          @ BSRR: PE8 high
    mov r4, #(1 << 24)         @ BSRR: PE8 low
    movs r5, #100
    movs r6, #7
    b 1f
1:
    str r3, [r1, #24]          @ PE8 high
    .ifdef GUESSED
    str r4, [r2, #24]          @ RAM
    .else
    str r3, [r2, #24]          @ RAM
    .endif
    udiv r5, r5, r6
    mov r2, r1
    str r4, [r2, #24]          @ PE8 low
    b .
