package com.orvanta.stellix.bench.snapshot;

import com.orvanta.stellix.StellixInternalJNI;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * What one snapshot of this machine's figures costs, in µs and system calls: the stand-in's
 * default face through the bridge, the JDK reading its container metrics through
 * OperatingSystemMXBean, and a plain loop opening and reading the files the snapshot reads.
 *
 * <p>Without arguments it times every way in this JVM, then runs each again in a JVM of its own
 * under {@code strace -f}, between two marker calls, and counts the system calls the measuring
 * thread made between them. {@code count WAY N} is that second run.
 */
public final class SnapshotBench {
    static {
        System.loadLibrary("stellixSnapshotBench");
    }

    static native String[] snapshotFiles();

    static native long plainRead();

    static native void mark(int id);

    private static final int START = 1001;
    private static final int END = 1002;
    private static final int COUNTED = 2000;

    enum Way {
        STANDIN("stand-in: `Stellix_UpdateInfo` and four getters, handle kept open"),
        STANDIN_FRESH("stand-in: open a handle, update, four getters, close it"),
        JDK("JDK: `OperatingSystemMXBean` total and free memory, CPU load, processors"),
        PLAIN("plain loop: open, read once and close each of the snapshot's files");

        final String label;

        Way(String label) {
            this.label = label;
        }
    }

    /** One snapshot's worth of work; its results are summed so that nothing is optimised away. */
    interface Op extends AutoCloseable {
        long run();

        @Override
        default void close() {}
    }

    private static final long[] HOLDER = new long[1];
    private static final BigInteger[] BIG = {BigInteger.ZERO};

    private static long fourGetters(long h) {
        long sum = 0;
        HOLDER[0] = 0;
        StellixInternalJNI.Stellix_GetMemLimitMB(h, HOLDER);
        sum += HOLDER[0];
        HOLDER[0] = 0;
        StellixInternalJNI.Stellix_GetMemUsedMB(h, HOLDER);
        sum += HOLDER[0];
        HOLDER[0] = 0;
        StellixInternalJNI.Stellix_GetCpuLimitMHz(h, HOLDER);
        sum += HOLDER[0];
        StellixInternalJNI.Stellix_GetCpuUsedMs(h, BIG);
        return sum + BIG[0].longValue();
    }

    private static long openHandle() {
        long[] handle = new long[1];
        if (StellixInternalJNI.Stellix_OpenHandle(handle) != 0) {
            throw new IllegalStateException("Stellix_OpenHandle failed");
        }
        return handle[0];
    }

    private static Op prepare(Way way) {
        switch (way) {
            case STANDIN: {
                long h = openHandle();
                return new Op() {
                    @Override
                    public long run() {
                        return StellixInternalJNI.Stellix_UpdateInfo(h) + fourGetters(h);
                    }

                    @Override
                    public void close() { // so that the next way starts with no handle open
                        StellixInternalJNI.Stellix_CloseHandle(h);
                    }
                };
            }
            case STANDIN_FRESH:
                return () -> {
                    long h = openHandle();
                    long sum = StellixInternalJNI.Stellix_UpdateInfo(h) + fourGetters(h);
                    StellixInternalJNI.Stellix_CloseHandle(h);
                    return sum;
                };
            case JDK: {
                com.sun.management.OperatingSystemMXBean os =
                        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
                return () -> os.getTotalMemorySize() + os.getFreeMemorySize() + (long) (os.getCpuLoad() * 1000)
                        + os.getAvailableProcessors();
            }
            case PLAIN:
                snapshotFiles();
                return SnapshotBench::plainRead;
            default:
                throw new AssertionError(way);
        }
    }

    static long sink;

    /** Median µs per op of seven timed rounds, after a warm-up; also the fastest round. */
    private static double[] time(Op op) {
        long until = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(800);
        while (System.nanoTime() < until) {
            sink += op.run();
        }
        double[] rounds = new double[7];
        for (int r = 0; r < rounds.length; r++) {
            long start = System.nanoTime();
            long end = start + TimeUnit.MILLISECONDS.toNanos(200);
            long n = 0;
            long now;
            do {
                sink += op.run();
                n++;
                now = System.nanoTime();
            } while (now < end);
            rounds[r] = (now - start) / 1000.0 / n;
        }
        Arrays.sort(rounds);
        return new double[] {rounds[rounds.length / 2], rounds[0]};
    }

    private static void count(Way way, int n) {
        try (Op op = prepare(way)) {
            for (int i = 0; i < 500; i++) {
                sink += op.run();
            }
            mark(START);
            for (int i = 0; i < n; i++) {
                sink += op.run();
            }
            mark(END);
        }
    }

    private static final Pattern LINE = Pattern.compile("^(\\d+)\\s+(.*)$");
    private static final Pattern CALL = Pattern.compile("^([a-z_0-9]+)\\(");

    /**
     * Whether a traced call is this mark. strace splits a call that another thread's output
     * interrupts: "close(-1001 <unfinished ...>", then "<... close resumed>".
     */
    private static boolean isMark(String call, int mark) {
        return call.startsWith("close(-" + mark + ")") || call.startsWith("close(-" + mark + " <unfinished ...>");
    }

    /** System calls by name that the thread which made the start mark made until its end mark. */
    static Map<String, Long> calls(List<String> trace) {
        String thread = null;
        boolean counting = false;
        Map<String, Long> byName = new TreeMap<>();
        for (String raw : trace) {
            Matcher m = LINE.matcher(raw);
            if (!m.matches()) {
                continue;
            }
            String tid = m.group(1);
            String rest = m.group(2);
            if (isMark(rest, START)) {
                thread = tid;
                counting = true;
                continue;
            }
            if (!counting || !tid.equals(thread)) {
                continue;
            }
            if (isMark(rest, END)) {
                return byName;
            }
            Matcher c = CALL.matcher(rest);
            if (c.find()) { // "<... read resumed>" continues a call already counted
                byName.merge(c.group(1), 1L, Long::sum);
            }
        }
        throw new IllegalStateException("the trace holds no complete pair of marks");
    }

    private static Map<String, Long> traced(Way way, Path out) throws IOException, InterruptedException {
        Path trace = out.resolve("strace-" + way.name().toLowerCase(Locale.ROOT) + ".txt");
        List<String> command = List.of(System.getProperty("bench.strace"), "-f", "-qq", "-o", trace.toString(),
                System.getProperty("bench.java"), "-Djava.library.path=" + System.getProperty("bench.libdir"),
                "-cp", System.getProperty("bench.classpath"), SnapshotBench.class.getName(), "count", way.name(),
                Integer.toString(COUNTED));
        Process p = new ProcessBuilder(command).inheritIO().start();
        if (!p.waitFor(180, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IllegalStateException("the traced run did not finish: " + command);
        }
        if (p.exitValue() != 0) {
            throw new IllegalStateException("the traced run failed (" + p.exitValue() + "): " + command);
        }
        return calls(Files.readAllLines(trace, StandardCharsets.ISO_8859_1));
    }

    private static String figures() {
        long h = openHandle();
        StellixInternalJNI.Stellix_UpdateInfo(h);
        Map<String, String> f = new LinkedHashMap<>();
        long[] v = new long[1];
        BigInteger[] b = {BigInteger.ZERO};
        f.put("cpu limit MHz", value(StellixInternalJNI.Stellix_GetCpuLimitMHz(h, v), v));
        f.put("host MHz", value(StellixInternalJNI.Stellix_GetHostProcessorSpeed(h, v), v));
        f.put("cpu shares", value(StellixInternalJNI.Stellix_GetCpuShares(h, v), v));
        f.put("cpu used ms", StellixInternalJNI.Stellix_GetCpuUsedMs(h, b) == 0 ? b[0].toString() : "n/a");
        f.put("mem limit MB", value(StellixInternalJNI.Stellix_GetMemLimitMB(h, v), v));
        f.put("mem used MB", value(StellixInternalJNI.Stellix_GetMemUsedMB(h, v), v));
        f.put("mem active MB", value(StellixInternalJNI.Stellix_GetMemActiveMB(h, v), v));
        f.put("mem swapped MB", value(StellixInternalJNI.Stellix_GetMemSwappedMB(h, v), v));
        f.put("elapsed ms", StellixInternalJNI.Stellix_GetElapsedMs(h, b) == 0 ? b[0].toString() : "n/a");
        StellixInternalJNI.Stellix_CloseHandle(h);
        StringBuilder s = new StringBuilder();
        f.forEach((k, val) -> s.append(s.length() == 0 ? "" : ", ").append(k).append(' ').append(val));
        return s.toString();
    }

    private static String value(int rc, long[] v) {
        String s = rc == 0 ? Long.toString(v[0]) : "n/a";
        v[0] = 0;
        return s;
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("count")) {
            count(Way.valueOf(args[1]), Integer.parseInt(args[2]));
            return;
        }
        Path out = Path.of(System.getProperty("bench.out", "."));
        Files.createDirectories(out);

        Map<Way, double[]> times = new LinkedHashMap<>();
        for (Way way : Way.values()) {
            try (Op op = prepare(way)) {
                times.put(way, time(op));
            }
        }
        Map<Way, Map<String, Long>> calls = new LinkedHashMap<>();
        for (Way way : Way.values()) {
            calls.put(way, traced(way, out));
        }

        double jdk = times.get(Way.JDK)[0];
        List<String> lines = new ArrayList<>();
        lines.add(String.format(Locale.ROOT, "Snapshot of this machine's figures (%s, %d CPUs; JDK %s):",
                System.getProperty("os.arch"), Runtime.getRuntime().availableProcessors(),
                System.getProperty("java.runtime.version")));
        lines.add("");
        lines.add("| way | µs per snapshot (median) | fastest round | system calls per snapshot | ÷ JDK | calls |");
        lines.add("|---|---:|---:|---:|---:|---|");
        for (Way way : Way.values()) {
            double[] t = times.get(way);
            Map<String, Long> c = calls.get(way);
            long total = c.values().stream().mapToLong(Long::longValue).sum();
            StringBuilder byName = new StringBuilder();
            c.forEach((name, n) -> { // the JVM's own rare calls (futex, mprotect) count in the total only
                if (n * 20 >= COUNTED) {
                    byName.append(byName.length() == 0 ? "" : ", ").append(name).append(' ')
                            .append(String.format(Locale.ROOT, "%.1f", (double) n / COUNTED));
                }
            });
            lines.add(String.format(Locale.ROOT, "| %s | %.1f | %.1f | %.1f | %.2f | %s |", way.label, t[0], t[1],
                    (double) total / COUNTED, t[0] / jdk, byName));
        }
        lines.add("");
        lines.add("Files a snapshot reads: " + String.join(" ", snapshotFiles()));
        lines.add("");
        lines.add("Its figures: " + figures());
        Files.write(out.resolve("snapshot.md"), lines, StandardCharsets.UTF_8);
        lines.forEach(System.out::println);
        System.out.println("(written to " + out.resolve("snapshot.md") + "; sink " + (sink & 1) + ")");
    }
}
