@ Counted busy waits of several shapes, one per image (SHAPE set with
@ --defsym), each followed by "b .": run with and without fast-forward,
@ the board must end in the same state. The last shapes are loops that are
@ not counted busy waits (another word read, another word written): they
@ must run pass by pass.
    .include "common.inc"
    VECTORS

    .section .bss
    .align 3
counter: .space 8

    FUNCTION Reset_Handler
    ldr r7, =counter
    .if SHAPE == 1
    @ One block counting a stack word down, leaving on a signed compare (the firmware's delay).
    sub sp, sp, #8
    ldr r0, =300000
    str r0, [sp, #4]
1:  ldr r3, [sp, #4]
    subs r2, r3, #1
    cmp r3, #0
    str r2, [sp, #4]
    bgt 1b
    .elseif SHAPE == 2
    @ Two blocks carrying the count in a register up to a bound in another (the firmware's refresh wait).
    ldr r6, =250000
    movs r3, #0
2:  str r3, [r7]
    ldr r3, [r7]
    cmp r3, r6
    bgt 3f
    ldr r3, [r7]
    adds r3, #1
    b 2b
3:
    .elseif SHAPE == 3
    @ Up by 3 until equal to a bound it meets exactly.
    ldr r5, =300000
    movs r0, #0
    str r0, [r7]
4:  ldr r3, [r7]
    adds r3, r3, #3
    str r3, [r7]
    cmp r3, r5
    bne 4b
    .elseif SHAPE == 4
    @ Down to zero on the flags of the subtraction itself.
    ldr r0, =200000
    str r0, [r7]
5:  ldr r3, [r7]
    subs r3, #1
    str r3, [r7]
    bne 5b
    .elseif SHAPE == 5
    @ Up while not negative, from just below the signed wrap: it leaves as the count wraps.
    ldr r0, =0x7FFF0000
    str r0, [r7]
6:  ldr r3, [r7]
    adds r3, #1
    str r3, [r7]
    cmp r3, #0
    bge 6b
    .elseif SHAPE == 6
    @ 32-bit encodings, an unsigned bound below the count's wrap: past it
    @ the count wraps and is below the bound again, yet the loop has left.
    mov.w r0, #0xE0000000
    str.w r0, [r7]
7:  ldr.w r3, [r7]
    add.w r3, r3, #0x10000
    str.w r3, [r7]
    cmp.w r3, #0xF0000000
    bcc.w 7b
    .elseif SHAPE == 7
    @ Not a counted busy wait: it reads another word.
    ldr r0, =100000
    str r0, [r7]
8:  ldr r3, [r7]
    ldr r2, [r7, #4]
    subs r3, #1
    str r3, [r7]
    bne 8b
    .elseif SHAPE == 8
    @ Not a counted busy wait: it writes another word.
    ldr r0, =100000
    str r0, [r7]
9:  ldr r3, [r7]
    subs r3, #1
    str r3, [r7]
    str r3, [r7, #4]
    bne 9b
    .endif
    b .
