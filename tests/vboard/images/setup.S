@ Set-ups the chip would reject or run differently, one FAULT an image
@ (0: none of them): the board runs them all and says so in its summary.
@ 1: GPIOB written and read while its clock is off (the read must give 0)
@ 2: the PLL started with its VCO at 40 MHz (N = 40 from 1 MHz)
@ 3: 168 MHz with the flash still at 0 wait states
@ 4: SYSRESETREQ: the image counts its starts in RAM, which a reset keeps,
@    and resets once
@ 5: VTOR 0x08000080, off the 512-byte alignment of 98 vectors
@ 6: DAC channel 1 given 100, 2000, 4000 and 3000 with its output buffer on
@ 7: HCLK 180 MHz from the PLL, APB1 at 90 MHz
@ 8: a TIM5 handler of about 300 cycles for an update every 100
@ Each ends in "b ."; an unexpected outcome ends in an undefined instruction.
    .include "common.inc"
    VECTORS irq50=TIM5_IRQHandler

    .section .bss
    .align 2
    .global starts
starts: .space 4

    .equ RCC, 0x40023800
    .equ FLASH_ACR, 0x40023C00
    .equ PWR_CR, 0x40007000

@ The clock tree as the firmware sets it, 168 MHz from the 8 MHz crystal,
@ with these wait states, PLL N and P fields and APB1 divider code.
    .macro CLOCKS latency, n, p, ppre1
    ldr r0, =FLASH_ACR
    movs r1, #\latency
    str r1, [r0]
    ldr r0, =RCC
    ldr r1, [r0, #0x40]        @ APB1ENR: PWR
    orr r1, r1, #(1 << 28)
    str r1, [r0, #0x40]
    ldr r1, [r0]               @ CR: HSEON
    orr r1, r1, #(1 << 16)
    str r1, [r0]
    ldr r1, =((1 << 22) | (\n << 6) | 8 | (\p << 16) | (4 << 24))  @ PLLCFGR: HSE, M 8, N, P, Q 4
    str r1, [r0, #0x04]
    ldr r1, [r0]               @ CR: PLLON
    orr r1, r1, #(1 << 24)
    str r1, [r0]
    ldr r1, =((4 << 13) | (\ppre1 << 10) | 2)  @ CFGR: APB2 /2, APB1, SW = PLL
    str r1, [r0, #0x08]
    .endm

    FUNCTION Reset_Handler
    ldr r7, =starts
    .if FAULT == 4
    @ RAM starts filled with 0xA5 and keeps what it holds across a reset.
    ldr r1, [r7]
    ldr r2, =0xA5A5A5A5
    cmp r1, r2
    it eq
    moveq r1, #0
    adds r1, #1
    str r1, [r7]
    cmp r1, #1
    bne 9f                     @ the second start: done
    ldr r0, =0xE000ED0C        @ AIRCR: VECTKEY, SYSRESETREQ
    ldr r1, =0x05FA0004
    str r1, [r0]
    dsb
8:  b 8b                       @ the chip resets here
9:
    .endif
    .if FAULT == 1
    ldr r0, =0x40020400        @ GPIOB MODER, its clock off
    movs r1, #1
    str r1, [r0]
    ldr r1, [r0]
    cmp r1, #0
    bne fail
    .elseif FAULT == 2
    CLOCKS 5, 40, 0, 5
    .elseif FAULT == 3
    CLOCKS 0, 336, 0, 5
    .elseif FAULT == 5
    ldr r0, =0xE000ED08        @ VTOR
    ldr r1, =0x08000080
    str r1, [r0]
    .elseif FAULT == 6
    ldr r0, =RCC
    ldr r1, [r0, #0x40]        @ APB1ENR: DAC
    orr r1, r1, #(1 << 29)
    str r1, [r0, #0x40]
    ldr r0, =0x40007400        @ DAC
    movs r1, #1                @ CR: EN1, output buffer on
    str r1, [r0]
    movs r1, #100
    str r1, [r0, #0x08]        @ DHR12R1
    ldr r1, =2000
    str r1, [r0, #0x08]
    ldr r1, =4000
    str r1, [r0, #0x08]
    ldr r1, =3000
    str r1, [r0, #0x08]
    .elseif FAULT == 7
    CLOCKS 5, 360, 0, 4        @ 360 MHz VCO / 2; APB1 /2
    .elseif FAULT == 8
    ldr r0, =RCC
    movs r1, #(1 << 3)
    str r1, [r0, #0x40]        @ APB1ENR: TIM5
    TIM5_EVERY_100
    .elseif FAULT == 0
    @ All of it done right: the clocks of what is used, 168 MHz at 5 wait
    @ states, VTOR on its alignment, DAC codes inside the range.
    CLOCKS 5, 336, 0, 5
    ldr r0, =RCC
    ldr r1, [r0, #0x30]        @ AHB1ENR: GPIOB
    orr r1, r1, #(1 << 1)
    str r1, [r0, #0x30]
    ldr r0, =0x40020400
    movs r1, #1
    str r1, [r0]
    ldr r1, [r0]
    cmp r1, #1
    bne fail
    ldr r0, =0xE000ED08
    ldr r1, =0x08000000
    str r1, [r0]
    .endif
    b .
fail:
    udf #0

    FUNCTION TIM5_IRQHandler
    ldr r0, =0x40000C10        @ SR: clear the update flag
    movs r1, #0
    str r1, [r0]
    movs r2, #100
1:  subs r2, #1                @ about 3 cycles a pass
    bne 1b
    bx lr
