@ The independent watchdog: started with the shortest timeout (PR 0, RLR 0:
@ 4 LSI clocks, 125 us) and never reloaded, it resets the chip; after the
@ reset the image keeps RCC_CSR in `flags` and waits. With WINDOW, the window
@ watchdog instead: activated with its counter at 0x40, it resets the chip
@ 4096 PCLK1 clocks later (256 us at 16 MHz).
    .include "common.inc"
    VECTORS

    .section .bss
    .align 2
    .global flags
flags: .space 4

    FUNCTION Reset_Handler
    ldr r0, =0x40023800        @ RCC_CSR
    ldr r1, [r0, #0x74]
    ldr r2, =flags
    str r1, [r2]
    .ifdef WINDOW
    tst r1, #(1 << 30)         @ WWDGRSTF: the watchdog has reset the chip
    bne 1f
    ldr r1, [r0, #0x40]        @ APB1ENR: WWDG
    orr r1, r1, #(1 << 11)
    str r1, [r0, #0x40]
    ldr r0, =0x40002C00        @ WWDG CR: WDGA, T 0x40
    movs r1, #0xC0
    str r1, [r0]
    .else
    tst r1, #(1 << 29)         @ IWDGRSTF: the watchdog has reset the chip
    bne 1f
    ldr r0, =0x40003000        @ IWDG
    ldr r1, =0xCCCC            @ start
    str r1, [r0]
    ldr r1, =0x5555            @ unlock
    str r1, [r0]
    movs r1, #0
    str r1, [r0, #0x08]        @ RLR 0
    ldr r1, =0xAAAA            @ reload
    str r1, [r0]
    .endif
1:  b .
    .ltorg
