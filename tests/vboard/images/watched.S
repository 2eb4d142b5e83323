@ An image whose K is where no variable can be: assembled with K_AT and
@ K_SIZE set (--defsym) to put it in peripheral space, unmapped memory or
@ astride the end of RAM. The board must refuse it before the run.
    .include "common.inc"
    VECTORS

    FUNCTION Reset_Handler
    b .

    .global K
    .set K, K_AT
    .size K, K_SIZE
