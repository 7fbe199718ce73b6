/* Coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc.
 *
 * g++ calls __sanitizer_cov_trace_pc() at every basic block; the return
 * address names the block. libFuzzer takes coverage as inline 8-bit counters
 * with a matching PC table, registered before it starts. Each call site gets
 * the next free counter the first time it runs (found again through a hash
 * table of return addresses), so that libFuzzer scans counters only for the
 * code that a target reaches rather than one for every few bytes of the
 * program. Sites beyond the last counter share it.
 *
 * g++'s trace-cmp also emits comparisons of floating-point values, which
 * libFuzzer has no use for. This file is built without instrumentation. */
#include <stddef.h>
#include <stdint.h>

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

enum {
  kCounters = 1 << 16,   /* far more blocks than any target reaches */
  kTableBits = 18,       /* the hash table stays at most a quarter full */
  kTableSize = 1 << kTableBits,
};

static uint8_t counters[kCounters];
/* PC table entries are {pc, flags}; flags 0: not a function entry. */
static uintptr_t pcs[2 * kCounters];
static uintptr_t sites[kTableSize];
static uint32_t slotOf[kTableSize];
static uint32_t used;

__attribute__((constructor)) static void registerCounters(void) {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * kCounters);
}

void __sanitizer_cov_trace_pc(void) {
  const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  size_t at = (size_t)((pc * UINT64_C(0x9E3779B97F4A7C15)) >> (64 - kTableBits));
  for (;;) {
    if (sites[at] == pc) break;
    if (sites[at] == 0) {
      /* Once the counters run out the table stops growing, so that it
         always has free entries and every search ends. */
      if (used == kCounters - 1) {
        counters[used]++;
        return;
      }
      sites[at] = pc;
      slotOf[at] = used;
      pcs[2 * used] = pc;
      ++used;
      break;
    }
    at = (at + 1) & (kTableSize - 1);
  }
  counters[slotOf[at]]++;
}

void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}

void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
