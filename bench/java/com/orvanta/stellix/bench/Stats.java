package com.orvanta.stellix.bench;

import java.util.Arrays;
import java.util.List;
import java.util.function.DoubleBinaryOperator;

/** Medians and spreads: within a JVM over its rounds, then across forks. */
final class Stats {
    private Stats() {}

    static double quantile(double[] values, double q) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        double at = q * (sorted.length - 1);
        int below = (int) Math.floor(at);
        int above = Math.min(sorted.length - 1, below + 1);
        return sorted[below] + (at - below) * (sorted[above] - sorted[below]);
    }

    static double median(double[] values) {
        return quantile(values, 0.5);
    }

    /** One JVM's figure: the median of its rounds and their half interquartile range relative to it. */
    record InFork(double median, double spread) {
        static InFork of(double[] perRound) {
            double median = Stats.median(perRound);
            double halfIqr = (quantile(perRound, 0.75) - quantile(perRound, 0.25)) / 2;
            return new InFork(median, median == 0 ? 0 : Math.abs(halfIqr / median));
        }
    }

    /**
     * A figure over every fork: the median of the forks' medians, their lowest
     * and highest, and the median of the forks' spreads (± relative, half the
     * rounds' interquartile range).
     */
    record Summary(double median, double lowest, double highest, double spread, double[] forks) {
        static Summary of(List<InFork> forks) {
            double[] medians = forks.stream().mapToDouble(InFork::median).toArray();
            double[] spreads = forks.stream().mapToDouble(InFork::spread).toArray();
            return new Summary(Stats.median(medians), Arrays.stream(medians).min().orElse(Double.NaN),
                    Arrays.stream(medians).max().orElse(Double.NaN), Stats.median(spreads), medians);
        }

        /** The forks' range relative to their median. */
        double forkRange() {
            return (highest - lowest) / median;
        }
    }

    /**
     * How far the median of these forks' figures would move with another
     * draw of forks, relative to it: half the span of the order statistics
     * that bracket the median with about two chances in three (the middle
     * √n of n). Free of any assumed distribution, so forks that fall into
     * two camps show as a wide span, not as a narrow spread around one camp.
     */
    static double medianError(double[] forks) {
        int n = forks.length;
        if (n < 3) {
            return Double.POSITIVE_INFINITY;
        }
        double[] sorted = forks.clone();
        Arrays.sort(sorted);
        int lo = Math.max(0, (int) Math.floor((n - Math.sqrt(n)) / 2));
        int hi = Math.min(n - 1, (int) Math.ceil((n + Math.sqrt(n)) / 2) - 1);
        return (sorted[hi] - sorted[lo]) / 2 / Math.abs(median(sorted));
    }

    /**
     * Whether these forks' median is known to lie on one side of a limit: the order statistics
     * that bracket the median with about 19 chances in 20 (n/2 ± √n) are both below it or both
     * at or above it. Where a side runs at one of two speeds per JVM, a median near the limit is
     * a coin toss until enough forks have run; the verdict waits for them.
     */
    static boolean decided(double[] forks, double limit) {
        int n = forks.length;
        if (n < 3) {
            return false;
        }
        double[] sorted = forks.clone();
        Arrays.sort(sorted);
        int lo = Math.max(0, (int) Math.floor(n / 2.0 - Math.sqrt(n)));
        int hi = Math.min(n - 1, (int) Math.ceil(n / 2.0 + Math.sqrt(n)) - 1);
        return (sorted[lo] < limit) == (sorted[hi] < limit);
    }

    /** Round by round: a[i] op b[i]. */
    static double[] pairwise(double[] a, double[] b, DoubleBinaryOperator op) {
        if (a.length != b.length) {
            throw new IllegalArgumentException("sides with different round counts");
        }
        double[] out = new double[a.length];
        for (int i = 0; i < a.length; i++) {
            out[i] = op.applyAsDouble(a[i], b[i]);
        }
        return out;
    }
}
