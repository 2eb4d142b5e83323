/* A C program as a developer writes one for semihosting, on the cross
 * toolchain's newlib and its librdimon: printf to standard output, fprintf
 * to standard error, clock(), and main's return value as the exit code
 * (EXIT_CODE), which newlib's exit() passes with SYS_EXIT_EXTENDED once the
 * features file says it may. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

extern void initialise_monitor_handles(void);
extern unsigned _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
int main(void);

void Reset_Handler(void) {
  unsigned *s = _sidata, *d = _sdata;
  while (d < _edata) *d++ = *s++;
  for (d = _sbss; d < _ebss; ++d) *d = 0;
  *(volatile unsigned *)0xE000ED88 |= 0xFu << 20; /* CPACR: the FPU on */
  initialise_monitor_handles();
  exit(main());
}

void HardFault_Handler(void) {
  for (;;) {
  }
}

/* newlib's start-up and exit call these; nothing to do here. */
void _init(void) {}
void _fini(void) {}

__attribute__((section(".isr_vector"), used)) void (*const vectors[98])(void) = {
    (void (*)(void))_estack, Reset_Handler, HardFault_Handler, HardFault_Handler};

int main(void) {
  printf("hello %d\n", 42);
  fprintf(stderr, "clock %ld\n", (long)clock());
  return EXIT_CODE;
}
