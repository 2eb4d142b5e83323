@ The system clock switched to a PLL configured with PLLCFG (HSI source,
@ P /2), waiting for PLLRDY and for the switch as a firmware does, then a
@ spin.
    .include "common.inc"
    VECTORS
    FUNCTION Reset_Handler
    ldr r0, =0x40023800        @ RCC
    ldr r1, =PLLCFG
    str r1, [r0, #4]           @ PLLCFGR
    ldr r1, [r0]
    orr r1, r1, #(1 << 24)     @ PLLON
    str r1, [r0]
1:  ldr r1, [r0]
    tst r1, #(1 << 25)         @ PLLRDY
    beq 1b
    ldr r1, [r0, #8]
    orr r1, r1, #2             @ SW = PLL
    str r1, [r0, #8]
2:  ldr r1, [r0, #8]
    and r1, r1, #0xC
    cmp r1, #8                 @ SWS = PLL
    bne 2b
3:  adds r2, #1
    b 3b
