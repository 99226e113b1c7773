// A library for the lazy-loading tests: functions whose results show
// whether every argument reached them unchanged, however it was passed.
// Each argument has its own weight, so that a lost, swapped or clobbered
// one changes the sum; the values are small integers, so the sums of
// doubles are exact.

#include <stdarg.h>
#include <stdint.h>

// Runs while the first call waits for the library to load, and spoils every
// register that carries arguments (a function may change them all), so that
// one the first-call path fails to keep comes back wrong rather than, by
// luck, untouched.
__attribute__((constructor)) static void spoil_argument_registers(void) {
    __asm__ volatile(
        "movq $-1, %%rdi\n\tmovq $-1, %%rsi\n\tmovq $-1, %%rdx\n\tmovq $-1, %%rcx\n\t"
        "movq $-1, %%r8\n\tmovq $-1, %%r9\n\tmovq $-1, %%rax\n\t"
        "pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\t"
        "pcmpeqd %%xmm3, %%xmm3\n\tpcmpeqd %%xmm4, %%xmm4\n\tpcmpeqd %%xmm5, %%xmm5\n\t"
        "pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7"
        :
        :
        : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
          "xmm7");
}

long probe_integers(long a, long b, long c, long d, long e, long f, long g, long h) {
    // The first six come in registers, the last two on the stack.
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

double probe_doubles(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    // Eight in %xmm0-%xmm7, the ninth on the stack.
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}

double probe_variadic(int count, ...) {
    // Even positions are longs, odd ones doubles, as TIFFSetField takes its
    // values. The caller says in %al how many vector registers it used;
    // without it the doubles passed in registers are never read.
    va_list values;
    va_start(values, count);
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        double value = k % 2 == 0 ? (double)va_arg(values, long) : va_arg(values, double);
        sum += (k + 1) * value;
    }
    va_end(values);
    return sum;
}

unsigned probe_stack_misalignment(void) {
    // Called with the stack aligned as the ABI asks, the frame pointer
    // (pushed after the return address) is a multiple of 16.
    return (unsigned)((uintptr_t)__builtin_frame_address(0) % 16);
}

// Exported without a version, as zlib exports most of its functions.
int probe_unversioned(int value) { return value * 3; }
