package com.orvanta.stellix.bench;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * One JVM of a fork: the sides of one group, each in a class loader of its
 * own, checked, warmed up, then timed in interleaved rounds: every round runs
 * each side once, forwards in even rounds and backwards in odd ones, so that
 * two sides compared are never more than a few rounds' time apart and drift
 * over the JVM's life falls on both alike. Prints one line per side with its
 * ns per call in every round; the parent takes the ratios.
 */
final class Child {
    /** Every loop's sum lands here, so no call is dead code. */
    static volatile long sink;

    /** Rounds run and dropped after the warm-up, once every side's code is in place. */
    private static final int SETTLE_ROUNDS = 2;

    private Child() {}

    static void run(int rounds, long roundNanos, long warmupNanos, List<Plan.Side> sides) throws Exception {
        Fixture.script();
        List<Case> cases = new ArrayList<>();
        for (Plan.Side side : sides) {
            Case c = SideLoader.setFor(side.way()).make(side.way(), side.caseId());
            if (c == null) {
                throw new IllegalArgumentException("no case " + side.caseId() + " for " + side.way());
            }
            c.check().run();
            cases.add(c);
        }
        int[] calls = new int[cases.size()];
        for (int i = 0; i < calls.length; i++) {
            calls[i] = calibrate(cases.get(i).loop(), warmupNanos, roundNanos);
        }
        double[][] perCall = new double[cases.size()][rounds];
        for (int r = -SETTLE_ROUNDS; r < rounds; r++) {
            for (int k = 0; k < calls.length; k++) {
                int i = (r & 1) == 0 ? k : calls.length - 1 - k;
                Case.Loop loop = cases.get(i).loop();
                long start = System.nanoTime();
                sink ^= loop.run(calls[i]);
                long spent = System.nanoTime() - start;
                if (r >= 0) {
                    perCall[i][r] = spent / (double) calls[i];
                }
            }
        }
        System.out.println("JAVA " + System.getProperty("java.version"));
        for (int i = 0; i < calls.length; i++) {
            StringBuilder line = new StringBuilder("SIDE ").append(sides.get(i).key()).append(' ').append(calls[i]);
            for (double ns : perCall[i]) {
                line.append(' ').append(String.format(Locale.ROOT, "%.4f", ns));
            }
            System.out.println(line);
        }
        System.out.println("SINK " + (sink & 1));
    }

    /**
     * Runs the loop until the JIT has compiled it and a batch takes a fair part
     * of a round, for at least the warm-up time; the calls that make one round.
     * Doubling from one call keeps slow cases (a million-element copy) from a
     * long first batch.
     */
    static int calibrate(Case.Loop loop, long warmupNanos, long roundNanos) {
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
        return (int) Math.max(1, Math.min(Integer.MAX_VALUE / 2, (double) n * roundNanos / Math.max(1, last)));
    }
}
