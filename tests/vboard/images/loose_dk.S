@ An image with the loop's variables whose dK is never written: it keeps
@ the RAM's fill (0xA5A5A5A5), so K + 256 dK is nothing a loop could do. TIM5
@ ticks; the handler keeps K at 656.
    .include "common.inc"
    VECTORS irq50=TIM5_IRQHandler

    .section .bss
    .align 2
    .global K, dK, InPat, ptrTable, PortE
    .type K, %object
    .type dK, %object
    .type InPat, %object
    .type ptrTable, %object
    .type PortE, %object
K: .space 4
    .size K, 4
InPat: .space 4
    .size InPat, 4
ptrTable: .space 4
    .size ptrTable, 4
PortE: .space 4
    .size PortE, 4
dK: .space 4
    .size dK, 4

    FUNCTION Reset_Handler
    ldr r0, =K                 @ all but dK start at 0
    movs r1, #0
    movs r2, #4
2:
    str r1, [r0], #4
    subs r2, r2, #1
    bne 2b
    ldr r0, =0x40023840        @ RCC APB1ENR: TIM5 clock on
    ldr r1, [r0]
    orr r1, r1, #(1 << 3)
    str r1, [r0]
    TIM5_EVERY_100
    b .

    FUNCTION TIM5_IRQHandler
    ldr r0, =0x40000C00
    movs r1, #0
    str r1, [r0, #0x10]        @ SR: clear the update flag
    ldr r0, =K
    ldr r1, =656
    str r1, [r0]
    bx lr
