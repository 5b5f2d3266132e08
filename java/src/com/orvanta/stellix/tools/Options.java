package com.orvanta.stellix.tools;

import java.math.BigDecimal;
import java.math.RoundingMode;

/**
 * What stellix-stat's command line asks for. Every option is read here, so a new option or output
 * format is one case in {@link #parse} and one line of {@link #USAGE}.
 *
 * @param action        what to do
 * @param format        how each sample is written
 * @param intervalNanos the time from one sample's start to the next one's
 * @param count         how many samples; {@link #UNTIL_INTERRUPTED} for no end
 */
record Options(Action action, Format format, long intervalNanos, long count) {
    enum Action { SAMPLE, HELP, VERSION }

    static final long UNTIL_INTERRUPTED = -1;
    static final long DEFAULT_INTERVAL_NANOS = 1_000_000_000L;

    static final String SYNOPSIS = String.join("\n",
            "usage: stellix-stat [--json] [--interval SECONDS] [--count N] [INTERVAL [COUNT]]",
            "       stellix-stat --help | --version");

    static final String USAGE = String.join("\n",
            SYNOPSIS,
            "",
            "Prints every figure of the guest statistics library, read through the stellixJava",
            "bridge: once, or every INTERVAL seconds.",
            "",
            "  INTERVAL, --interval SECONDS",
            "                 sample every SECONDS (a decimal; 0 for back to back), until",
            "                 interrupted unless COUNT is given; samples keep to a fixed rate",
            "  COUNT, --count N",
            "                 take N samples, 1 second apart unless INTERVAL is given",
            "  --json         one JSON object per sample, one per line",
            "  -h, --help     this text",
            "  -V, --version  the version, and the bridge library file that was loaded",
            "",
            "Exit status:",
            "  0    done; a figure the library answers with an error is shown in its row",
            "       with its code and text, and leaves the status at 0",
            "  1    the library refused to open a handle or to update the figures",
            "  2    bad arguments",
            "  3    the stellixJava bridge or the stellix library cannot be loaded",
            "  4    the output cannot be written",
            "  130  interrupted (SIGINT), 143 terminated (SIGTERM); the handle is closed first",
            "  141  the output was closed by its reader (a broken pipe); nothing is printed");

    static final class UsageException extends Exception {
        private static final long serialVersionUID = 1L;

        UsageException(String message) {
            super(message);
        }
    }

    static Options parse(String... args) throws UsageException {
        boolean json = false;
        Long intervalNanos = null;
        Long count = null;
        int positional = 0;
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            String inline = null;
            int eq = arg.indexOf('=');
            if (arg.startsWith("--") && eq > 0) {
                inline = arg.substring(eq + 1);
                arg = arg.substring(0, eq);
            }
            switch (arg) {
                case "--json" -> {
                    noValue(arg, inline);
                    json = true;
                }
                case "-h", "--help" -> {
                    noValue(arg, inline);
                    return new Options(Action.HELP, null, 0, 0);
                }
                case "-V", "--version" -> {
                    noValue(arg, inline);
                    return new Options(Action.VERSION, null, 0, 0);
                }
                case "--interval", "--count" -> {
                    String value = inline;
                    if (value == null) {
                        if (i + 1 >= args.length) throw new UsageException(arg + " needs a value");
                        value = args[++i];
                    }
                    if (arg.equals("--interval")) {
                        intervalNanos = once(intervalNanos, parseInterval(value), "the interval");
                    } else {
                        count = once(count, parseCount(value), "the count");
                    }
                }
                default -> {
                    if (arg.startsWith("-") && arg.length() > 1) throw new UsageException("unknown option: " + args[i]);
                    // INTERVAL [COUNT], in that order, as the other *stat tools take them.
                    switch (positional++) {
                        case 0 -> intervalNanos = once(intervalNanos, parseInterval(arg), "the interval");
                        case 1 -> count = once(count, parseCount(arg), "the count");
                        default -> throw new UsageException("too many arguments: " + arg);
                    }
                }
            }
        }
        long samples = count != null ? count : intervalNanos != null ? UNTIL_INTERRUPTED : 1;
        return new Options(Action.SAMPLE, json ? new JsonFormat() : new TableFormat(samples != 1),
                intervalNanos != null ? intervalNanos : DEFAULT_INTERVAL_NANOS, samples);
    }

    private static void noValue(String option, String inline) throws UsageException {
        if (inline != null) throw new UsageException(option + " takes no value");
    }

    private static long once(Long before, long value, String what) throws UsageException {
        if (before != null) throw new UsageException(what + " is given twice");
        return value;
    }

    private static final BigDecimal MAX_INTERVAL_SECONDS = BigDecimal.valueOf(Long.MAX_VALUE / 1_000_000_000L);

    private static long parseInterval(String text) throws UsageException {
        try {
            BigDecimal seconds = new BigDecimal(text);
            if (seconds.signum() < 0) throw new UsageException("the interval must not be negative: " + text);
            if (seconds.compareTo(MAX_INTERVAL_SECONDS) > 0) throw new UsageException("the interval is too long: " + text);
            return seconds.movePointRight(9).setScale(0, RoundingMode.CEILING).longValueExact();
        } catch (NumberFormatException | ArithmeticException e) {
            throw new UsageException("the interval needs a number of seconds: " + text);
        }
    }

    private static long parseCount(String text) throws UsageException {
        try {
            long n = Long.parseLong(text);
            if (n >= 1) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageException("the count needs a whole number of samples, at least 1: " + text);
    }
}
