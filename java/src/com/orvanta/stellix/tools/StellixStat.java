package com.orvanta.stellix.tools;

import com.orvanta.stellix.StellixInternalJNI;
import java.io.PrintStream;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.math.RoundingMode;
import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;

/**
 * stellix-stat: prints every figure of the guest statistics library through the bridge, once or
 * repeatedly, as a table or as JSON lines.
 */
public final class StellixStat {
    private StellixStat() {}

    public static final int EXIT_OK = 0;
    /** The library refused to open a handle or to read the figures. */
    public static final int EXIT_LIBRARY_ERROR = 1;
    public static final int EXIT_USAGE = 2;
    /** The bridge, or the library it imports, cannot be loaded. */
    public static final int EXIT_NOT_LOADED = 3;

    static final String USAGE = String.join("\n",
            "usage: stellix-stat [--interval SECONDS] [--count N] [--json]",
            "  --interval SECONDS  sample every SECONDS (a decimal, 0 for back to back);",
            "                      without --count, until interrupted",
            "  --count N           take N samples (1 second apart unless --interval says otherwise)",
            "  --json              one JSON object per sample, one per line",
            "exit status: 0 ok, 1 the library answered an error, 2 bad arguments,",
            "             3 the stellixJava bridge or the stellix library cannot be loaded");

    /** One row: the figure, and its value with its unit, or the error the library gave. */
    record Row(String figure, String key, String unit, Object value, int error, String errorText) {
        static Row of(String figure, String key, String unit, Object value) {
            return new Row(figure, key, unit, value, 0, null);
        }

        static Row failed(String figure, String key, int error) {
            return new Row(figure, key, "", null, error, StellixInternalJNI.Stellix_GetErrorText(error));
        }

        String shown() {
            if (error != 0) {
                return describe(error, errorText);
            }
            return value + (unit.isEmpty() ? "" : " " + unit);
        }
    }

    /** What the command line asks for. count < 0: until interrupted. */
    record Options(boolean json, long intervalMillis, long count, boolean help) {}

    static final class UsageException extends Exception {
        UsageException(String message) {
            super(message);
        }
    }

    interface Getter32 {
        int get(long handle, long[] value);
    }

    interface Getter64 {
        int get(long handle, BigInteger[] value);
    }

    public static void main(String[] args) {
        System.exit(run(args, System.out, System.err));
    }

    /** Runs stellix-stat with these arguments and streams; returns its exit status. */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        Options options;
        try {
            options = parse(args);
        } catch (UsageException e) {
            err.println("stellix-stat: " + e.getMessage());
            err.println(USAGE);
            return EXIT_USAGE;
        }
        if (options.help()) {
            out.println(USAGE);
            return EXIT_OK;
        }
        try {
            return sample(options, out, err);
        } catch (UnsatisfiedLinkError e) {
            // The first call into StellixInternalJNI loads the bridge, and with it the library.
            err.println("stellix-stat: " + loadFailure(e));
            err.println("  java.library.path=" + System.getProperty("java.library.path"));
            return EXIT_NOT_LOADED;
        }
    }

    static Options parse(String[] args) throws UsageException {
        boolean json = false;
        Long intervalMillis = null;
        Long count = null;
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
                    if (inline != null) throw new UsageException("--json takes no value");
                    json = true;
                }
                case "-h", "--help" -> {
                    return new Options(false, 0, 0, true);
                }
                case "--interval", "--count" -> {
                    String value = inline;
                    if (value == null) {
                        if (i + 1 >= args.length) throw new UsageException(arg + " needs a value");
                        value = args[++i];
                    }
                    if (arg.equals("--interval")) {
                        intervalMillis = parseInterval(value);
                    } else {
                        count = parseCount(value);
                    }
                }
                default -> throw new UsageException("unknown argument: " + args[i]);
            }
        }
        long samples = count != null ? count : intervalMillis != null ? -1 : 1;
        return new Options(json, intervalMillis != null ? intervalMillis : 1000, samples, false);
    }

    private static final BigDecimal MAX_INTERVAL_SECONDS = BigDecimal.valueOf(Long.MAX_VALUE / 1000);

    private static long parseInterval(String text) throws UsageException {
        try {
            BigDecimal seconds = new BigDecimal(text);
            if (seconds.signum() < 0) throw new UsageException("--interval must not be negative: " + text);
            if (seconds.compareTo(MAX_INTERVAL_SECONDS) > 0) throw new UsageException("--interval is too long: " + text);
            return seconds.movePointRight(3).setScale(0, RoundingMode.CEILING).longValueExact();
        } catch (NumberFormatException | ArithmeticException e) {
            throw new UsageException("--interval needs a number of seconds: " + text);
        }
    }

    private static long parseCount(String text) throws UsageException {
        try {
            long n = Long.parseLong(text);
            if (n >= 1) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageException("--count needs a whole number of samples, at least 1: " + text);
    }

    private static int sample(Options options, PrintStream out, PrintStream err) {
        long[] handle = new long[1];
        int rc = StellixInternalJNI.Stellix_OpenHandle(handle);
        if (rc != StellixInternalJNI.STELLIX_ERROR_SUCCESS_get()) {
            err.println("stellix-stat: cannot open a handle: " + describe(rc));
            return EXIT_LIBRARY_ERROR;
        }
        try {
            boolean repeated = options.count() != 1;
            for (long n = 1; options.count() < 0 || n <= options.count(); n++) {
                if (n > 1) {
                    try {
                        Thread.sleep(options.intervalMillis());
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        return EXIT_OK;
                    }
                }
                rc = StellixInternalJNI.Stellix_UpdateInfo(handle[0]);
                if (rc != StellixInternalJNI.STELLIX_ERROR_SUCCESS_get()) {
                    err.println("stellix-stat: cannot read the figures: " + describe(rc));
                    return EXIT_LIBRARY_ERROR;
                }
                Instant when = Instant.now();
                List<Row> rows = read(handle[0]);
                if (options.json()) {
                    out.println(json(n, when, rows));
                } else {
                    if (repeated) {
                        out.println((n > 1 ? "\n" : "") + "sample " + n + " at " + when);
                    }
                    print(out, rows);
                }
                out.flush();
            }
            return EXIT_OK;
        } finally {
            StellixInternalJNI.Stellix_CloseHandle(handle[0]);
        }
    }

    /** Every figure of one updated handle, in a fixed order. */
    static List<Row> read(long h) {
        List<Row> rows = new ArrayList<>();
        long[] id = new long[1];
        int rc = StellixInternalJNI.Stellix_GetSessionId(h, id);
        rows.add(rc == 0 ? Row.of("session id", "sessionId", "", String.format("%016x", id[0]))
                         : Row.failed("session id", "sessionId", rc));
        figure32(rows, h, "host processor speed", "hostProcessorSpeed", "MHz",
                StellixInternalJNI::Stellix_GetHostProcessorSpeed);
        figure32(rows, h, "CPU limit", "cpuLimit", "MHz", StellixInternalJNI::Stellix_GetCpuLimitMHz);
        figure32(rows, h, "CPU reservation", "cpuReservation", "MHz", StellixInternalJNI::Stellix_GetCpuReservationMHz);
        figure32(rows, h, "CPU shares", "cpuShares", "", StellixInternalJNI::Stellix_GetCpuShares);
        figure64(rows, h, "CPU used", "cpuUsed", "ms", StellixInternalJNI::Stellix_GetCpuUsedMs);
        figure64(rows, h, "elapsed", "elapsed", "ms", StellixInternalJNI::Stellix_GetElapsedMs);
        figure32(rows, h, "memory limit", "memLimit", "MB", StellixInternalJNI::Stellix_GetMemLimitMB);
        figure32(rows, h, "memory reservation", "memReservation", "MB", StellixInternalJNI::Stellix_GetMemReservationMB);
        figure32(rows, h, "memory shares", "memShares", "", StellixInternalJNI::Stellix_GetMemShares);
        figure64(rows, h, "memory shares (64-bit)", "memShares64", "", StellixInternalJNI::Stellix_GetMemShares64);
        figure32(rows, h, "memory used", "memUsed", "MB", StellixInternalJNI::Stellix_GetMemUsedMB);
        figure32(rows, h, "memory active", "memActive", "MB", StellixInternalJNI::Stellix_GetMemActiveMB);
        figure32(rows, h, "memory mapped", "memMapped", "MB", StellixInternalJNI::Stellix_GetMemMappedMB);
        figure32(rows, h, "memory shared", "memShared", "MB", StellixInternalJNI::Stellix_GetMemSharedMB);
        figure32(rows, h, "memory shared saved", "memSharedSaved", "MB", StellixInternalJNI::Stellix_GetMemSharedSavedMB);
        figure32(rows, h, "memory ballooned", "memBallooned", "MB", StellixInternalJNI::Stellix_GetMemBalloonedMB);
        figure32(rows, h, "memory swapped", "memSwapped", "MB", StellixInternalJNI::Stellix_GetMemSwappedMB);
        figure32(rows, h, "memory overhead", "memOverhead", "MB", StellixInternalJNI::Stellix_GetMemOverheadMB);
        rows.add(poolPath(h));
        return rows;
    }

    private static void figure32(List<Row> rows, long h, String name, String key, String unit, Getter32 getter) {
        long[] value = {0L}; // zero first, so the 32-bit figure reads as unsigned
        int rc = getter.get(h, value);
        rows.add(rc == 0 ? Row.of(name, key, unit, BigInteger.valueOf(value[0])) : Row.failed(name, key, rc));
    }

    private static void figure64(List<Row> rows, long h, String name, String key, String unit, Getter64 getter) {
        BigInteger[] value = {BigInteger.ZERO};
        int rc = getter.get(h, value);
        rows.add(rc == 0 ? Row.of(name, key, unit, value[0]) : Row.failed(name, key, rc));
    }

    /** The path, asking again with the size the library says it needs when the first buffer is short. */
    private static Row poolPath(long h) {
        byte[] buffer = new byte[256];
        int[] size = {buffer.length};
        int rc = StellixInternalJNI.Stellix_GetResourcePoolPath(h, size, buffer);
        if (rc != 0 && size[0] > buffer.length) {
            buffer = new byte[size[0]];
            size[0] = buffer.length;
            rc = StellixInternalJNI.Stellix_GetResourcePoolPath(h, size, buffer);
        }
        if (rc != 0) {
            return Row.failed("resource pool path", "resourcePoolPath", rc);
        }
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) {
            end++;
        }
        return Row.of("resource pool path", "resourcePoolPath", "", new String(buffer, 0, end, StandardCharsets.UTF_8));
    }

    private static void print(PrintStream out, List<Row> rows) {
        int width = rows.stream().mapToInt(r -> r.figure().length()).max().orElse(0);
        for (Row r : rows) {
            out.println(String.format("%-" + width + "s  %s", r.figure(), r.shown()).stripTrailing());
        }
    }

    /**
     * {"sample":N,"time":"...","figures":{"key":{"value":V,"unit":"U"} or {"error":C,"text":"T"},...}}.
     * Numbers are JSON numbers, the session id and the path strings; the text is ASCII whatever the
     * console's encoding, since every other character is escaped.
     */
    static String json(long sample, Instant when, List<Row> rows) {
        StringBuilder b = new StringBuilder();
        b.append("{\"sample\":").append(sample).append(",\"time\":");
        quote(b, when.toString());
        b.append(",\"figures\":{");
        for (int i = 0; i < rows.size(); i++) {
            Row r = rows.get(i);
            if (i > 0) b.append(',');
            quote(b, r.key());
            b.append(":{");
            if (r.error() != 0) {
                b.append("\"error\":").append(r.error());
                if (r.errorText() != null) {
                    b.append(",\"text\":");
                    quote(b, r.errorText());
                }
            } else {
                b.append("\"value\":");
                if (r.value() instanceof BigInteger number) {
                    b.append(number);
                } else {
                    quote(b, r.value().toString());
                }
                if (!r.unit().isEmpty()) {
                    b.append(",\"unit\":");
                    quote(b, r.unit());
                }
            }
            b.append('}');
        }
        return b.append("}}").toString();
    }

    private static void quote(StringBuilder b, String s) {
        b.append('"');
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '"' -> b.append("\\\"");
                case '\\' -> b.append("\\\\");
                case '\n' -> b.append("\\n");
                case '\r' -> b.append("\\r");
                case '\t' -> b.append("\\t");
                default -> {
                    if (c < 0x20 || c > 0x7e) {
                        b.append(String.format("\\u%04x", (int) c));
                    } else {
                        b.append(c);
                    }
                }
            }
        }
        b.append('"');
    }

    /** Which of the two native libraries failed, in the loader's own words. */
    static String loadFailure(UnsatisfiedLinkError e) {
        String message = String.valueOf(e.getMessage());
        String what;
        if (message.contains(System.mapLibraryName("stellix")) || message.contains("dependent libraries")) {
            what = "the stellix library, which the stellixJava bridge imports, cannot be loaded";
        } else if (message.startsWith("no stellixJava in")) {
            what = "the stellixJava bridge is not on java.library.path";
        } else {
            what = "the stellixJava bridge cannot be loaded";
        }
        return what + " (" + message + ")";
    }

    static String describe(int rc) {
        return describe(rc, StellixInternalJNI.Stellix_GetErrorText(rc));
    }

    private static String describe(int rc, String text) {
        return "error " + rc + (text != null ? ": " + text : "");
    }
}
