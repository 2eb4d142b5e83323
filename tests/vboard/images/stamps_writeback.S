@ A peripheral access that writes its base register back, then more in the
@ same block through that register: PE8 goes high at the first port store,
@ the next sets PE9 (an input), and PE8 goes low after a divide at a store
@ through another register. Each store writes a value of its own. The core writes the base back after the
@ access, so each store is stamped at its own instruction and none is a
@ guess, run after run. FIRST picks the access that writes back:
@   1 STR post-indexed, 2 STR pre-indexed, 3 STMIA!, 4 LDR post-indexed (a
@   read of IDR, PE8 going high at the store after it), 5 PUSH with SP at
@   the port, 6 STMIA! of two registers (IDR, then ODR).
    .include "common.inc"
    VECTORS

    FUNCTION Reset_Handler
    PE8_OUTPUT
    mov r3, #(1 << 8)          @ ODR: PE8 high
    mov r4, #(1 << 9)          @ BSRR: PE9 (an input) high, a value of its own
    mov r5, #(1 << 24)         @ BSRR: PE8 low
    ldr r1, =0x40021018        @ BSRR
    movs r7, #7
2:                             @ the base set in a block of its own: not a constant of the next
    movs r6, #100
    .if FIRST == 2 || FIRST == 4 || FIRST == 6
    ldr r0, =0x40021010        @ IDR
    .else
    ldr r0, =0x40021014        @ ODR
    .endif
    .if FIRST == 5
    mov sp, r1                 @ BSRR
    .endif
    b 1f
1:
    .if FIRST == 1
    str r3, [r0], #4           @ ODR: PE8 high; r0 at BSRR
    str r4, [r0]
    .elseif FIRST == 2
    str r3, [r0, #4]!          @ ODR: PE8 high; r0 at ODR
    str r4, [r0, #4]
    .elseif FIRST == 3
    stmia r0!, {r3}            @ ODR: PE8 high; r0 at BSRR
    str r4, [r0]
    .elseif FIRST == 4
    ldr r2, [r0], #4           @ IDR; r0 at ODR
    str r3, [r0]               @ ODR: PE8 high
    .elseif FIRST == 5
    push {r3}                  @ ODR: PE8 high; SP at ODR
    str r4, [sp, #4]
    .elseif FIRST == 6
    stmia r0!, {r2, r3}        @ IDR (read-only), then ODR: PE8 high; r0 at BSRR
    str r4, [r0]
    .endif
    udiv r6, r6, r7
    str r5, [r1]               @ PE8 low
    b 2b
