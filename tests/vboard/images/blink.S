@ A Discovery board's first program: TIM2's update interrupt at 1 kHz (ARR
@ 15999 on the 16 MHz internal oscillator) toggles PD12, so that the LED
@ blinks at 500 Hz; PD13 is set once, PA0 stays an input.
    .include "common.inc"
    VECTORS irq28=TIM2_IRQHandler

    FUNCTION Reset_Handler
    ldr r0, =0x40023800        @ RCC
    ldr r1, [r0, #0x30]        @ AHB1ENR: GPIOA, GPIOD
    orr r1, r1, #((1 << 3) | 1)
    str r1, [r0, #0x30]
    ldr r1, [r0, #0x40]        @ APB1ENR: TIM2
    orr r1, r1, #1
    str r1, [r0, #0x40]
    ldr r0, =0x40020C00        @ GPIOD MODER: PD12 and PD13 outputs
    ldr r1, [r0]
    orr r1, r1, #(5 << 24)
    str r1, [r0]
    movs r1, #(1 << 13)
    str r1, [r0, #0x18]        @ BSRR: PD13 high
    ldr r0, =0x40000000        @ TIM2: an update every 16000 timer clocks
    ldr r1, =15999
    str r1, [r0, #0x2C]        @ ARR
    movs r1, #1
    str r1, [r0, #0x0C]        @ DIER.UIE
    str r1, [r0]               @ CR1.CEN
    ldr r0, =0xE000E100        @ ISER0: interrupt 28
    mov r1, #(1 << 28)
    str r1, [r0]
1:  wfi
    b 1b
    .ltorg

    FUNCTION TIM2_IRQHandler
    ldr r0, =0x40000000
    movs r1, #0
    str r1, [r0, #0x10]        @ SR: the update flag cleared
    ldr r0, =0x40020C00        @ PD12 toggled
    ldr r1, [r0, #0x14]
    eor r1, r1, #(1 << 12)
    str r1, [r0, #0x14]
    bx lr
    .ltorg
