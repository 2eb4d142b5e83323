@ USART2 echoes every byte it receives, at the baud rate BRR sets on the
@ 16 MHz internal oscillator (139: 115108 baud; 0x683: 9598), polling RXNE.
@ The count of bytes echoed is kept in `echoed`.
    .include "common.inc"
    VECTORS

    .section .bss
    .align 2
    .global echoed
echoed: .space 4

    FUNCTION Reset_Handler
    ldr r0, =0x40023800        @ RCC APB1ENR: USART2
    ldr r1, [r0, #0x40]
    orr r1, r1, #(1 << 17)
    str r1, [r0, #0x40]
    ldr r0, =0x40004400        @ USART2: BRR, then UE, TE, RE
    ldr r1, =BRR
    str r1, [r0, #0x08]
    ldr r1, =0x200C
    str r1, [r0, #0x0C]
    ldr r4, =echoed
    movs r5, #0
1:  ldr r3, [r0]               @ SR.RXNE
    tst r3, #0x20
    beq 1b
    ldr r1, [r0, #4]           @ DR: clears RXNE
2:  ldr r3, [r0]               @ SR.TXE
    tst r3, #0x80
    beq 2b
    str r1, [r0, #4]
    adds r5, r5, #1
    str r5, [r4]
    b 1b
    .ltorg
