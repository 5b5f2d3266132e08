package com.orvanta.stellix.bench;

import java.util.Arrays;

/**
 * Times one case in this JVM: warm-up until the JIT has compiled the loop and
 * a batch takes a fair part of a round, then rounds of equal call counts.
 * Every loop's sum lands in a volatile field, so no call is dead code.
 */
final class Harness {
    static volatile long sink;

    private Harness() {}

    /** ns per call: the median and the spread of the rounds. */
    record Result(double median, double min, double p25, double p75, double max, int rounds, int callsPerRound) {}

    static Result measure(Case.Loop loop, long warmupNanos, int rounds, long roundNanos) {
        // Doubling from one call keeps slow cases (a million-element copy) from a long first batch.
        int n = 1;
        long spent = 0;
        long last;
        while (true) {
            long start = System.nanoTime();
            sink ^= loop.run(n);
            last = System.nanoTime() - start;
            spent += last;
            if (last < roundNanos / 8 && n < (1 << 29)) {
                n *= 2;
            } else if (spent >= warmupNanos) {
                break;
            }
        }
        int calls = (int) Math.max(1, Math.min(Integer.MAX_VALUE / 2, (double) n * roundNanos / Math.max(1, last)));
        double[] perCall = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            long start = System.nanoTime();
            sink ^= loop.run(calls);
            perCall[r] = (System.nanoTime() - start) / (double) calls;
        }
        Arrays.sort(perCall);
        return new Result(quantile(perCall, 0.5), perCall[0], quantile(perCall, 0.25), quantile(perCall, 0.75),
                perCall[rounds - 1], rounds, calls);
    }

    private static double quantile(double[] sorted, double q) {
        double at = q * (sorted.length - 1);
        int below = (int) Math.floor(at);
        int above = Math.min(sorted.length - 1, below + 1);
        return sorted[below] + (at - below) * (sorted[above] - sorted[below]);
    }
}
