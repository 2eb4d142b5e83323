@ The chip timing model, one shape an image (SHAPE set with --defsym): PE8
@ goes high, the code timed runs, PE8 goes low; the probe pulse is the
@ cycles between the two port stores. The flash runs at WAIT_STATES
@ (FLASH->ACR LATENCY) with the ACR_BITS of the prefetch buffer and the
@ caches (none unless given), the core on the 16 MHz internal oscillator,
@ APB1 divided by 2^(APB1_SHIFT).
@ Each shape starts on a 16-byte line of its own, reached by a taken branch
@ from another line; lines are named T (the first), T+16, ... The expected
@ pulses are worked out from the rules in the test that runs these images.
    .include "common.inc"
    VECTORS irq0=Irq0_Handler, irq1=Irq1_Handler

    .section .bss
    .align 3
counter: .space 8

    .ifndef APB1_SHIFT
    .equ APB1_SHIFT, 0
    .endif
    .ifndef ACR_BITS
    .equ ACR_BITS, 0
    .endif

    FUNCTION Reset_Handler
    ldr r0, =0x40023C00        @ FLASH->ACR
    ldr r1, =(WAIT_STATES | ACR_BITS)
    str r1, [r0]
    ldr r0, =0x40023800        @ RCC
    ldr r1, [r0, #0x30]        @ AHB1ENR: GPIOE
    orr r1, r1, #(1 << 4)
    str r1, [r0, #0x30]
    ldr r1, [r0, #0x40]        @ APB1ENR: TIM5
    orr r1, r1, #(1 << 3)
    str r1, [r0, #0x40]
    .if APB1_SHIFT > 0
    ldr r1, [r0, #0x08]        @ CFGR: PPRE1
    orr r1, r1, #((3 + APB1_SHIFT) << 10)
    str r1, [r0, #0x08]
    .endif
    ldr r0, =0xE000E100        @ NVIC ISER0: interrupts 0 and 1
    movs r1, #3
    str r1, [r0]
    ldr r1, =0x40021000        @ GPIOE
    ldr r0, [r1]               @ MODER: PE8 an output
    orr r0, r0, #(1 << 16)
    str r0, [r1]
    mov r3, #(1 << 8)          @ BSRR: PE8 high
    mov r4, #(1 << 24)         @ BSRR: PE8 low
    ldr r5, =0x40000C00        @ TIM5
    ldr r7, =counter
    ldr r8, =0xE000E200        @ NVIC ISPR0
    movs r9, #1                @ interrupt 0
    movs r10, #2               @ interrupt 1
    movs r0, #3
    str r0, [r7]               @ passes of the loop shapes
    movs r6, #2                @ the bound of the refresh-wait shape
    b timed
    .ltorg

    .balign 16
timed:
    .if SHAPE < 8 || SHAPE > 9
    str r3, [r1, #24]          @ T+0: PE8 high
    .endif
    .if SHAPE == 1
    @ A literal in another line: the D-bus misses it.
    ldr r2, literal1           @ T+2
    str r4, [r1, #24]          @ T+4: PE8 low
    b .
    .elseif SHAPE == 2
    @ Two literals of one line: the second load is pipelined and hits.
    ldr r2, literal1           @ T+2
    ldr r0, literal2           @ T+4
    str r4, [r1, #24]          @ T+6
    b .
    .elseif SHAPE == 3
    @ A run of loads from a table in flash, the last from the next line.
    ldr r2, =table             @ T+2
    ldr r0, [r2]               @ T+4: addressed by the register just loaded: not pipelined
    ldr r0, [r2, #4]           @ T+6
    ldr r0, [r2, #8]           @ T+8
    ldr r0, [r2, #12]          @ T+10
    ldr r0, [r2, #16]          @ T+12: the table's next line
    str r4, [r1, #24]          @ T+14
    b .                        @ T+16
    .elseif SHAPE == 4
    @ A loop across two lines (the firmware's delay is one): three passes.
    nop                        @ T+2
    nop
    nop
    nop
    nop                        @ T+10
1:  ldr r2, [r7]               @ T+12
    subs r2, #1                @ T+14
    str r2, [r7]               @ T+16
    bne 1b                     @ T+18
    str r4, [r1, #24]          @ T+20
    b .
    .elseif SHAPE == 5
    @ The firmware's refresh wait: a loop of one line whose conditional
    @ branch, not taken on three passes, leads to another line.
    movs r2, #0                @ T+2
    nop
    nop
    nop
    nop
    nop
    nop                        @ T+14
2:  str r2, [r7]               @ T+16
    ldr r2, [r7]               @ T+18
    cmp r2, r6                 @ T+20
    bgt 3f                     @ T+22
    ldr r2, [r7]               @ T+24
    adds r2, #1                @ T+26
    b 2b                       @ T+28
    .balign 16
    .space 16
3:  str r4, [r1, #24]          @ T+48
    b .
    .elseif SHAPE == 6
    @ A store to TIM5 (APB1) and a load behind it: the load waits for the
    @ store's data phase.
    str r2, [r5, #16]          @ T+2: TIM5->SR
    ldr r0, [r7]               @ T+4
    str r4, [r1, #24]          @ T+6
    b .
    .elseif SHAPE == 7
    @ Interrupt entry: interrupt 0 pended, taken at the next block; its
    @ handler's first instruction lowers PE8.
    str r9, [r8]               @ T+2: ISPR0
    b 4f                       @ T+4
4:  b .                        @ T+6
    .elseif SHAPE == 8
    @ Interrupt return: the handler raises PE8 and returns; the foreground lowers it.
    str r9, [r8]               @ T+0: ISPR0
    b 5f                       @ T+2
5:  str r4, [r1, #24]          @ T+4: back from the handler, PE8 low
    b .
    .elseif SHAPE == 9
    @ Tail-chaining: interrupt 0's handler raises PE8, pends interrupt 1
    @ and returns; interrupt 1 (which could not pre-empt it) follows at
    @ once and lowers PE8.
    str r9, [r8]               @ T+0: ISPR0
    b 6f                       @ T+2
6:  b .                        @ T+4
    .elseif SHAPE == 10
    @ Straight code across lines T, T+16 and T+32 to T+48.
    .rept 23
    nop
    .endr
    str r4, [r1, #24]          @ T+48
    b .
    .elseif SHAPE == 11
    @ A literal of line T+32, one of line T+48, the first again.
    ldr r2, literal1           @ T+2
    ldr r0, literal3           @ T+4
    ldr r2, literal1           @ T+6
    str r4, [r1, #24]          @ T+8
    b .
    .elseif SHAPE == 12
    @ A taken branch of each kind: a call (bl) and its return (bx lr), a
    @ branch to a register (bx r0), a return by a load (pop {pc}), and a
    @ branch to a 32-bit instruction that starts in the middle of a word.
    bl 7f                      @ T+2
    ldr r0, =8f + 1            @ T+6
    bx r0                      @ T+8
    .balign 4
8:  bl 9f
    b 10f
    .balign 4
    nop
10: add.w r0, r0, #0           @ at a word's second halfword
    str r4, [r1, #24]
    b .
7:  bx lr
9:  push {r4, lr}
    pop {r4, pc}
    .ltorg
    .endif

    .balign 16
    .space 16
literal1: .word 0x11111111     @ T+32 when the shape fits in two lines
literal2: .word 0x22222222
    .balign 16
literal3: .word 0x33333333     @ T+48
    .ltorg

    .balign 16
table: .word 1, 2, 3, 4, 5, 6, 7, 8

    .balign 16
    FUNCTION Irq0_Handler
    .if SHAPE == 7
    str r4, [r1, #24]          @ PE8 low
    bx lr
    .elseif SHAPE == 8
    str r3, [r1, #24]          @ PE8 high
    bx lr
    .elseif SHAPE == 9
    str r3, [r1, #24]          @ PE8 high
    str r10, [r8]              @ ISPR0: interrupt 1
    bx lr
    .else
    bx lr
    .endif

    .balign 16
    FUNCTION Irq1_Handler
    str r4, [r1, #24]          @ PE8 low
    bx lr
