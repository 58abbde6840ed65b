/*
 * Writes the reference table for the trigonometric family, cbrt, hypot,
 * log10, log1p, expm1 and tanh: for a deterministic sample of arguments, the
 * argument bits and the result bits of the C library it is linked against.
 *
 * Build against Debian's musl (package musl-tools) and link statically, so
 * the platform's own libm plays no part:
 *
 *   musl-gcc -std=gnu11 -O2 -ffp-contract=off -static -o /tmp/math_trig_gen \
 *       tests/data/gen/math_trig_gen.c -lm
 *   /tmp/math_trig_gen > tests/data/math_trig_reference.txt
 *
 * Output: a "@name arity" line opens each function's section; each row holds
 * the argument(s) and the result as 16 hex digits each.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint64_t rng_state = 0x5eed5eed12345678ULL;

static uint64_t next_u64(void) {
    /* splitmix64 */
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

static double from_bits(uint64_t b) {
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

static uint64_t to_bits(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

/* Uniform in [0, 1). */
static double unit(void) { return (double)(next_u64() >> 11) * 0x1p-53; }

/* Random sign, mantissa and binary exponent in [lo, hi]. */
static double log_uniform(int lo, int hi) {
    int e = lo + (int)(next_u64() % (uint64_t)(hi - lo + 1));
    uint64_t b = ((uint64_t)(e + 1023) << 52) | (next_u64() & 0xfffffffffffffULL);
    if (e < -1022) b = next_u64() & 0xfffffffffffffULL; /* subnormal */
    if (next_u64() & 1) b |= 1ULL << 63;
    return from_bits(b);
}

static double any_bits(void) { return from_bits(next_u64()); }

static double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }

/* ------------------------------------------------------------------ */

#define MAX_ARGS 8192
static double args[MAX_ARGS];
static int nargs;

static void add(double x) {
    if (nargs < MAX_ARGS) args[nargs++] = x;
}

/* x and its neighbours up to k ulps away on both sides, both signs. */
static void add_around(double x, int k) {
    uint64_t b = to_bits(x) & ~(1ULL << 63);
    for (int d = -k; d <= k; ++d) {
        uint64_t c = b + (uint64_t)(int64_t)d;
        if ((c >> 52) >= 0x7ff) continue;
        add(from_bits(c));
        add(-from_bits(c));
    }
}

/* Values whose high word sits on a branch boundary of an algorithm. */
static void add_high_word_edges(const uint32_t* hw, int n) {
    for (int i = 0; i < n; ++i) {
        uint64_t b = (uint64_t)hw[i] << 32;
        uint64_t cand[] = {b - 1, b, b + 1, b | 0xffffffffULL, (b | 0xffffffffULL) + 1};
        for (int j = 0; j < 5; ++j) {
            add(from_bits(cand[j]));
            add(-from_bits(cand[j]));
        }
    }
}

static void add_specials(void) {
    static const uint64_t sp[] = {
        0x0000000000000000ULL, 0x8000000000000000ULL, 0x7ff0000000000000ULL, 0xfff0000000000000ULL,
        0x7ff8000000000000ULL, 0xfff8000000000000ULL, 0x7ff8000000012345ULL, 0x0000000000000001ULL,
        0x8000000000000001ULL, 0x000fffffffffffffULL, 0x800fffffffffffffULL, 0x0010000000000000ULL,
        0x8010000000000000ULL, 0x7fefffffffffffffULL, 0xffefffffffffffffULL, 0x3ff0000000000000ULL,
        0xbff0000000000000ULL, 0x3fe0000000000000ULL, 0xbfe0000000000000ULL, 0x4000000000000000ULL,
        0x3fefffffffffffffULL, 0xbfefffffffffffffULL, 0x3ff0000000000001ULL, 0xbff0000000000001ULL,
    };
    for (unsigned i = 0; i < sizeof sp / sizeof sp[0]; ++i) add(from_bits(sp[i]));
}

static void add_random(int n_bits, int n_log, int lo, int hi, int n_uniform, double ulo, double uhi) {
    for (int i = 0; i < n_bits; ++i) add(any_bits());
    for (int i = 0; i < n_log; ++i) add(log_uniform(lo, hi));
    for (int i = 0; i < n_uniform; ++i) add(uniform(ulo, uhi));
}

static void emit1(const char* name, double (*f)(double)) {
    printf("@%s 1\n", name);
    for (int i = 0; i < nargs; ++i) {
        double r = f(args[i]);
        printf("%016llx %016llx\n", (unsigned long long)to_bits(args[i]), (unsigned long long)to_bits(r));
    }
    nargs = 0;
}

/* ------------------------------------------------------------------ */

/* The double nearest to k pi/2 for integers k < 2^20: the first product is
   exact (pi/2 to 33 bits), the second only refines it. */
static double near_multiple(double k) { return k * 1.57079632673412561417e+00 + k * 6.07710050650619224932e-11; }

static void trig_args(const uint32_t* edges, int n_edges) {
    /* k whose multiple of pi/2 has a nearest double closer to it than 2^-69
       relative: found by an exact search over k < 2^20 (and one just above). */
    static const double close_k[] = {818204, 409102, 204551, 789615, 554999, 1024231, 846793,
                                     761026, 526410, 380513, 263205, 1081409, 1636408};
    add_specials();
    add_high_word_edges(edges, n_edges);
    /* Near multiples of pi/2, small and large, where reduction cancels. */
    for (int k = 1; k <= 40; ++k) add_around(near_multiple(k), 2);
    for (unsigned i = 0; i < sizeof close_k / sizeof close_k[0]; ++i) add_around(near_multiple(close_k[i]), 1);
    for (int i = 0; i < 60; ++i) {
        double k = (double)(next_u64() % 1048575ULL) + 1.0;
        add_around(near_multiple(k), 1);
    }
    for (int i = 0; i < 40; ++i) {
        double k = floor(log_uniform(20, 60) * 0.5) + 1.0;
        add_around(fabs(k) * M_PI_2, 0);
    }
    /* Huge arguments, including the double closest to a multiple of pi/2. */
    add_around(6381956970095103.0 * 0x1p797, 2);
    add_around(1e22, 1);
    add_around(1e300, 1);
    add_around(0x1p1023, 1);
    add_around(0x1p20 * M_PI_2, 2);
    add_random(200, 600, -1080, 1023, 400, -10.0, 10.0);
    add_random(0, 200, -30, 3, 150, -1e6, 1e6);
}

static void inverse_args(void) {
    static const uint32_t edges[] = {
        0x3ff00000, 0x3fe00000, 0x3e500000, 0x00100000, 0x3fef3333, 0x3c600000,
        0x44100000, 0x3fdc0000, 0x3e400000, 0x3ff30000, 0x3fe60000, 0x40038000,
    };
    add_specials();
    add_high_word_edges(edges, (int)(sizeof edges / sizeof edges[0]));
    add_around(0.5, 3);
    add_around(0.975, 3);
    add_random(200, 600, -1080, 80, 600, -1.0, 1.0);
    add_random(0, 0, 0, 0, 200, -3.0, 3.0);
}

/* A function, not a macro: each argument is drawn once and printed as used. */
static void row2(double (*fn)(double, double), double a, double b) {
    printf("%016llx %016llx %016llx\n", (unsigned long long)to_bits(a), (unsigned long long)to_bits(b),
           (unsigned long long)to_bits(fn(a, b)));
}

static void emit_atan2(void) {
    static const double sp[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1.0, -1.0, 0x1p-1074, -0x1p-1074,
                                0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023, 0.5, -2.5, 1e-300, 3e300};
    int n = (int)(sizeof sp / sizeof sp[0]);
    printf("@atan2 2\n");
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) row2(atan2, sp[i], sp[j]);
    /* Ratios on the 2^+-64 shortcuts. */
    for (int i = 0; i < 200; ++i) {
        double x = log_uniform(-500, 500);
        int d = 60 + (int)(next_u64() % 9);
        double m = fabs(x) * (1.0 + unit());
        double y = ldexp(m, (next_u64() & 1) ? d : -d);
        if (next_u64() & 1) y = -y;
        row2(atan2, y, x);
    }
    for (int i = 0; i < 300; ++i) {
        double a = any_bits();
        double b = any_bits();
        row2(atan2, a, b);
    }
    for (int i = 0; i < 800; ++i) {
        double a = log_uniform(-1074, 1023);
        double b = log_uniform(-1074, 1023);
        row2(atan2, a, b);
    }
    for (int i = 0; i < 600; ++i) {
        double a = uniform(-4, 4);
        double b = uniform(-4, 4);
        row2(atan2, a, b);
    }
    for (int i = 0; i < 200; ++i) {
        double x = uniform(-4, 4);
        row2(atan2, x, 1.0);
    }
}

static void emit_hypot(void) {
    static const double sp[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, -NAN, 1.0, -3.0, 0x1p-1074,
                                0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023, 0x1p-1022, 1e-300, 3e300};
    int n = (int)(sizeof sp / sizeof sp[0]);
    printf("@hypot 2\n");
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) row2(hypot, sp[i], sp[j]);
    /* Exponent gaps around the "y is negligible" shortcut. */
    for (int i = 0; i < 300; ++i) {
        double x = log_uniform(-900, 900);
        int d = 58 + (int)(next_u64() % 12);
        double y = ldexp(x * unit(), -d);
        row2(hypot, x, y);
    }
    /* Around the scaling thresholds. */
    for (int i = 0; i < 300; ++i) {
        int e = (next_u64() & 1) ? 505 + (int)(next_u64() % 12) : -455 + (int)(next_u64() % 12);
        double x = ldexp(1.0 + unit(), e);
        double y = ldexp(1.0 + unit(), e - (int)(next_u64() % 40));
        row2(hypot, x, y);
    }
    for (int i = 0; i < 300; ++i) {
        double a = any_bits();
        double b = any_bits();
        row2(hypot, a, b);
    }
    for (int i = 0; i < 800; ++i) {
        double a = log_uniform(-1074, 1023);
        double b = log_uniform(-1074, 1023);
        row2(hypot, a, b);
    }
    for (int i = 0; i < 500; ++i) {
        double a = uniform(-10, 10);
        double b = uniform(-10, 10);
        row2(hypot, a, b);
    }
    /* Pythagorean triples: exact results. */
    for (int a = 1; a < 40; ++a)
        for (int b = a; b < 40; b += 7) row2(hypot, (double)a, (double)b);
}

int main(void) {
    static const uint32_t sin_edges[] = {0x3fe921fb, 0x3e500000, 0x00100000, 0x400f6a7a, 0x4002d97c, 0x401c463b,
                                         0x4015fdbc, 0x4012d97c, 0x401921fb, 0x413921fb, 0x3FE59428};
    static const uint32_t cos_edges[] = {0x3fe921fb, 0x3e46a09e, 0x400f6a7a, 0x4002d97c, 0x401c463b,
                                         0x4015fdbc, 0x4012d97c, 0x401921fb, 0x413921fb};
    static const uint32_t tan_edges[] = {0x3fe921fb, 0x3e400000, 0x3FE59428, 0x400f6a7a, 0x4002d97c,
                                         0x401c463b, 0x413921fb};

    trig_args(sin_edges, (int)(sizeof sin_edges / sizeof sin_edges[0]));
    emit1("sin", sin);
    trig_args(cos_edges, (int)(sizeof cos_edges / sizeof cos_edges[0]));
    emit1("cos", cos);
    trig_args(tan_edges, (int)(sizeof tan_edges / sizeof tan_edges[0]));
    add_around(M_PI_4, 4);
    emit1("tan", tan);

    inverse_args();
    emit1("asin", asin);
    inverse_args();
    emit1("acos", acos);
    inverse_args();
    add_around(0.4375, 2);
    add_around(0.6875, 2);
    add_around(1.1875, 2);
    add_around(2.4375, 2);
    add_random(0, 300, 1, 70, 0, 0, 0);
    emit1("atan", atan);

    emit_atan2();

    add_specials();
    {
        static const uint32_t edges[] = {0x00100000, 0x7ff00000};
        add_high_word_edges(edges, 2);
    }
    for (int i = -20; i <= 20; ++i) add((double)i * i * i);
    add_random(300, 1000, -1074, 1023, 300, -100.0, 100.0);
    emit1("cbrt", cbrt);

    emit_hypot();

    add_specials();
    for (int i = -30; i <= 30; ++i) add(pow(10.0, i));
    add_around(M_SQRT2, 2);
    add_around(M_SQRT1_2, 2);
    add_random(300, 1000, -1074, 1023, 200, 0.0, 4.0);
    emit1("log10", log10);

    {
        static const uint32_t edges[] = {0x3fda827a, 0xbff00000, 0x3ca00000, 0xbfd2bec4, 0x7ff00000};
        add_specials();
        add_high_word_edges(edges, 5);
        add_around(-0.5, 2);
        add(-2.0);
        add_around(0x1p53, 2);
        add_around(0x1p54, 2);
        add_random(300, 800, -1074, 1023, 400, -1.0, 1.0);
        add_random(0, 300, -60, 2, 0, 0, 0);
        emit1("log1p", log1p);
    }
    {
        static const uint32_t edges[] = {0x4043687A, 0x3fd62e42, 0x3FF0A2B2, 0x3c900000, 0x00100000};
        add_specials();
        add_high_word_edges(edges, 5);
        add_around(7.09782712893383973096e+02, 3);
        for (int k = -60; k <= 60; ++k) add_around(k * M_LN2, 1);
        add_around(1024 * M_LN2 - 0.1, 1);
        add_random(200, 700, -1074, 10, 500, -40.0, 40.0);
        add_random(0, 0, 0, 0, 200, -750.0, 720.0);
        emit1("expm1", expm1);
    }
    {
        static const uint32_t edges[] = {0x3fe193ea, 0x40340000, 0x3fd058ae, 0x00100000};
        add_specials();
        add_high_word_edges(edges, 4);
        add_random(200, 800, -1074, 6, 600, -3.0, 3.0);
        add_random(0, 0, 0, 0, 200, -25.0, 25.0);
        emit1("tanh", tanh);
    }
    return 0;
}
