@ An image with the loop's variables whose sample tick faults: TIM5 ticks,
@ the handler counts K up and, on the third tick, runs an undefined
@ instruction (HardFault, which spins). The trace of the two whole ticks
@ must say that the run was cut short.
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
dK: .space 4
    .size dK, 4
InPat: .space 4
    .size InPat, 4
ptrTable: .space 4
    .size ptrTable, 4
PortE: .space 4
    .size PortE, 4

    FUNCTION Reset_Handler
    ldr r0, =K                 @ the variables start at 0 (RAM comes up filled)
    movs r1, #0
    movs r2, #5
2:
    str r1, [r0], #4
    subs r2, r2, #1
    bne 2b
    ldr r0, =0x40023840        @ RCC APB1ENR: TIM5 clock on
    ldr r1, [r0]
    orr r1, r1, #(1 << 3)
    str r1, [r0]
    ldr r0, =0x40000C00        @ TIM5
    movs r1, #0
    str r1, [r0, #0x28]        @ PSC
    ldr r1, =1000
    str r1, [r0, #0x2C]        @ ARR
    movs r1, #1
    str r1, [r0, #0x0C]        @ DIER: update interrupt
    str r1, [r0]               @ CR1: count
    ldr r0, =0xE000E104        @ ISER1: interrupt 50
    mov r1, #(1 << 18)
    str r1, [r0]
    b .

    FUNCTION TIM5_IRQHandler
    ldr r0, =0x40000C00
    movs r1, #0
    str r1, [r0, #0x10]        @ SR: clear the update flag
    ldr r0, =K
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    cmp r1, #3
    bne 1f
    udf #0
1:
    bx lr
