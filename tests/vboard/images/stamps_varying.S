@ Peripheral accesses whose instruction changes from pass to pass of the
@ same block, so that an answer kept from the pass before would be wrong:
@ 1. two stores of PE8's new level, through r2 and then r3, one to GPIOE's
@    ODR and the other to RAM, the two swapped every pass: the port store is
@    the first instruction on one pass and the second on the next;
@ 2. a store to RAM through r5, then r5 pointed at the port and a store to
@    BSRR (PE9 set and reset in turn): from the registers at the port
@    store the RAM store's address fits too, and what it wrote tells them
@    apart on one pass and not on the next (a guess).
    .include "common.inc"
    VECTORS

    .section .bss
    .align 2
scratch: .space 8

    FUNCTION Reset_Handler
    ldr r0, =0x40023830        @ RCC->AHB1ENR: GPIOE's clock
    ldr r1, [r0]
    orr r1, r1, #(1 << 4)
    str r1, [r0]
    ldr r0, =0x40021000        @ GPIOE MODER: PE8 and PE9 outputs
    ldr r1, [r0]
    orr r1, r1, #(5 << 16)
    str r1, [r0]
    ldr r1, =0x40021014        @ ODR
    ldr r8, =scratch
    mov r2, r1                 @ the first pass: r2 the port, r3 RAM
    mov r3, r8
    movs r4, #0
    mov r9, #(1 << 25)         @ BSRR: PE9 low (the first pass sets it)
    movs r11, #0
    movs r7, #40
1:  eor r4, r4, #(1 << 8)      @ PE8's next level
    str r4, [r2]
    str r4, [r3]
    mov r6, r2
    mov r2, r3
    mov r3, r6
    b 2f
2:  eor r9, r9, #((1 << 9) | (1 << 25))
    mvn r11, r11
    and r10, r9, r11           @ on every other pass what the port store writes, else 0
    mov r5, r8
    str r10, [r5, #4]          @ RAM
    mov r5, r1
    str r9, [r5, #4]           @ BSRR
    subs r7, #1
    bne 1b
    b .
