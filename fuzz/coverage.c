/* Coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc.
 *
 * g++ calls __sanitizer_cov_trace_pc() at every basic block. Each call
 * instruction is at least 5 bytes long, so the return address divided by 4
 * gives every call site its own slot: one 8-bit counter per 4 bytes of the
 * program's text, registered with libFuzzer as inline counters with a
 * matching PC table. g++'s trace-cmp also emits comparisons of floating-point
 * values, which libFuzzer has no use for. Built without instrumentation. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

/* Linker-defined bounds of the executable's text. */
extern char __executable_start[];
extern char etext[];

static uint8_t* counters;
static uintptr_t textStart;
static size_t slots;

__attribute__((constructor)) static void registerCounters(void) {
  const uintptr_t start = (uintptr_t)__executable_start;
  const size_t count = ((uintptr_t)etext - start) / 4 + 1;
  uint8_t* table = calloc(count, 1);
  uintptr_t* pcs = calloc(count * 2, sizeof(uintptr_t));
  if (table == NULL || pcs == NULL) abort();
  /* PC table entries are {pc, flags}; flags 0: not a function entry. */
  for (size_t i = 0; i < count; ++i) pcs[2 * i] = start + i * 4;
  __sanitizer_cov_8bit_counters_init(table, table + count);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * count);
  textStart = start;
  counters = table;
  slots = count;
}

void __sanitizer_cov_trace_pc(void) {
  const size_t slot = ((uintptr_t)__builtin_return_address(0) - textStart) >> 2;
  if (slot < slots) counters[slot]++;
}

void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}

void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
