@ A loop for range steps over calls: each pass calls a function that counts
@ its calls in RAM and doubles nothing; after 50 passes the loop falls
@ through to a wait outside it.
    .include "common.inc"
    VECTORS

    .section .bss
    .align 2
    .global calls
calls: .space 4

    FUNCTION Reset_Handler
    movs r4, #0
    .global loop, after_call, loop_end, done
loop:
    bl count
after_call:
    adds r4, #1
    cmp r4, #50
    bne loop
loop_end:
    nop
done:
    b done

    FUNCTION count
    ldr r1, =calls
    ldr r2, [r1]
    .global in_count
in_count:
    adds r2, #1
    str r2, [r1]
    bx lr
