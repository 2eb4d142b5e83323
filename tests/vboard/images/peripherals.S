@ The blocks a small firmware reaches for first: TIM2 with its update
@ interrupt toggling PD12 every 100 us, USART2 sending "hi" at 115200 baud,
@ and the DWT's cycle counter read eight times around a short loop (the
@ counts kept in `cycles`). All on the 16 MHz internal oscillator.
    .include "common.inc"
    VECTORS irq28=TIM2_IRQHandler

    .section .bss
    .align 2
    .global cycles, ticks
cycles: .space 4 * 8
ticks: .space 4

    FUNCTION Reset_Handler
    ldr r0, =ticks
    movs r1, #0
    str r1, [r0]
    ldr r0, =0x40023800        @ RCC
    ldr r1, [r0, #0x30]        @ AHB1ENR: GPIOD
    orr r1, r1, #(1 << 3)
    str r1, [r0, #0x30]
    ldr r1, [r0, #0x40]        @ APB1ENR: TIM2, USART2
    orr r1, r1, #1
    orr r1, r1, #(1 << 17)
    str r1, [r0, #0x40]
    ldr r0, =0x40020C00        @ GPIOD MODER: PD12 an output
    ldr r1, [r0]
    orr r1, r1, #(1 << 24)
    str r1, [r0]
    ldr r0, =0x40000000        @ TIM2: an update every 1600 timer clocks
    ldr r1, =1599
    str r1, [r0, #0x2C]        @ ARR
    movs r1, #1
    str r1, [r0, #0x0C]        @ DIER.UIE
    str r1, [r0]               @ CR1.CEN
    ldr r0, =0xE000E100        @ ISER0: interrupt 28
    mov r1, #(1 << 28)
    str r1, [r0]
    ldr r0, =0x40004400        @ USART2: BRR 139 (16 MHz / 115200), UE, TE
    movs r1, #139
    str r1, [r0, #0x08]
    ldr r1, =0x2008
    str r1, [r0, #0x0C]
    movs r1, #'h'
    bl put
    movs r1, #'i'
    bl put
    ldr r0, =0xE000EDFC        @ DEMCR.TRCENA
    ldr r1, [r0]
    orr r1, r1, #(1 << 24)
    str r1, [r0]
    ldr r0, =0xE0001000        @ DWT: CYCCNT from 0, CTRL.CYCCNTENA
    movs r1, #0
    str r1, [r0, #4]
    movs r1, #1
    str r1, [r0]
    ldr r2, =cycles
    movs r3, #0
1:  ldr r1, [r0, #4]           @ CYCCNT
    str r1, [r2, r3, lsl #2]
    adds r3, r3, #1
    movs r4, #100
2:  subs r4, r4, #1
    bne 2b
    cmp r3, #8
    bne 1b
    b .

@ Sends r1 on USART2 (r0) once DR is empty.
put:
    ldr r2, [r0]               @ SR
    tst r2, #0x80              @ TXE
    beq put
    str r1, [r0, #4]           @ DR
    bx lr
    .ltorg

    FUNCTION TIM2_IRQHandler
    ldr r0, =0x40000000
    movs r1, #0
    str r1, [r0, #0x10]        @ SR: the update flag cleared
    ldr r0, =ticks
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    ldr r0, =0x40020C00        @ PD12 toggled
    ldr r1, [r0, #0x14]
    eor r1, r1, #(1 << 12)
    str r1, [r0, #0x14]
    bx lr
    .ltorg
