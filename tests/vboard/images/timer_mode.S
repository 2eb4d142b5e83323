@ TIM5 started in a counting mode the board does not model (CR1 bits given
@ as MODE: DIR to count down, CMS for centre-aligned), then a spin.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    ldr r0, =0x40023840        @ RCC APB1ENR
    movs r1, #8                @ TIM5EN
    str r1, [r0]
    ldr r0, =0x40000C00        @ TIM5
    movs r1, #100
    str r1, [r0, #0x2C]        @ ARR
    movs r1, #(MODE | 1)       @ the mode, CEN
    str r1, [r0]
1:  adds r2, #1
    b 1b
