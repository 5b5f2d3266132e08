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
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;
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

    static native String[] earlierFiles();

    static native long preadEarlier();

    static native int mountMany(String dir, int n);

    static native void startChurn(String dir, int periodMs);

    static native long stopChurn();

    static native void mark(int id);

    private static final int START = 1001;
    private static final int END = 1002;
    private static final int COUNTED = 2000;

    enum Way {
        STANDIN("stand-in: `Stellix_UpdateInfo` and four getters, handle kept open"),
        STANDIN_FRESH("stand-in: open a handle, update, four getters, close it"),
        JDK("JDK: `OperatingSystemMXBean` total and free memory, CPU load, processors"),
        PLAIN("plain loop: open, read once and close each of the snapshot's files"),
        PREAD_EARLIER("pread loop: each file of the earlier file set once, kept open");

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
            case PREAD_EARLIER:
                earlierFiles();
                return SnapshotBench::preadEarlier;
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

    // ---- threads, each on a handle of its own ----------------------------------------

    /** One update and four getters, with holders of the calling thread's own. */
    private static long steadyOn(long h, long[] v, BigInteger[] b) {
        long sum = StellixInternalJNI.Stellix_UpdateInfo(h);
        StellixInternalJNI.Stellix_GetMemLimitMB(h, v);
        sum += v[0];
        StellixInternalJNI.Stellix_GetMemUsedMB(h, v);
        sum += v[0];
        StellixInternalJNI.Stellix_GetCpuLimitMHz(h, v);
        sum += v[0];
        StellixInternalJNI.Stellix_GetCpuUsedMs(h, b);
        return sum + b[0].longValue();
    }

    /** Busy and idle ticks of the whole machine, and this process's own, from /proc. */
    private static long[] ticks() throws IOException {
        String[] cpu = Files.readAllLines(Path.of("/proc/stat")).get(0).trim().split("\\s+");
        long total = 0;
        for (int i = 1; i < cpu.length; i++) {
            total += Long.parseLong(cpu[i]);
        }
        long idle = Long.parseLong(cpu[4]) + Long.parseLong(cpu[5]);
        String self = Files.readString(Path.of("/proc/self/stat"));
        String[] f = self.substring(self.lastIndexOf(')') + 2).split(" ");
        long own = Long.parseLong(f[11]) + Long.parseLong(f[12]); // utime, stime
        return new long[] {total - idle, own};
    }

    /** Updates per second of n threads on n handles over one round, and the cores others kept busy meanwhile. */
    private static double[] throughput(int n, long roundMs) throws Exception {
        AtomicBoolean stop = new AtomicBoolean();
        AtomicBoolean counting = new AtomicBoolean();
        LongAdder updates = new LongAdder();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < n; t++) {
            Thread thread = new Thread(() -> {
                long h = openHandle();
                long[] v = new long[1];
                BigInteger[] b = {BigInteger.ZERO};
                long local = 0;
                while (!stop.get()) {
                    local += steadyOn(h, v, b);
                    if (counting.get()) {
                        updates.increment();
                    }
                }
                StellixInternalJNI.Stellix_CloseHandle(h);
                sink += local;
            });
            thread.start();
            threads.add(thread);
        }
        Thread.sleep(200); // every thread under way
        long[] before = ticks();
        long start = System.nanoTime();
        counting.set(true);
        Thread.sleep(roundMs);
        counting.set(false);
        long wall = System.nanoTime() - start;
        long[] after = ticks();
        stop.set(true);
        for (Thread thread : threads) {
            thread.join(10_000);
        }
        double seconds = wall / 1e9;
        double others = ((after[0] - before[0]) - (after[1] - before[1])) / 100.0 / seconds;
        return new double[] {updates.sum() / seconds, Math.max(0, others)};
    }

    private static List<String> threadTable() throws Exception {
        int cpus = Runtime.getRuntime().availableProcessors();
        List<String> lines = new ArrayList<>();
        lines.add("| threads, each on its own handle | updates per second (median of 5 rounds) | × one thread | cores others kept busy |");
        lines.add("|---:|---:|---:|---:|");
        double one = 0;
        for (int n : new int[] {1, 2, 4}) {
            double[] rates = new double[5];
            double[] others = new double[5];
            for (int r = 0; r < rates.length; r++) {
                double[] t = throughput(n, 400);
                rates[r] = t[0];
                others[r] = t[1];
            }
            Arrays.sort(rates);
            Arrays.sort(others);
            double rate = rates[rates.length / 2];
            if (n == 1) {
                one = rate;
            }
            lines.add(String.format(Locale.ROOT, "| %d | %.0f | %.2f | %.1f of %d |", n, rate, rate / one,
                    others[others.length / 2], cpus));
        }
        return lines;
    }

    // ---- a busy host: thousands of mounts, one coming or going every 10 ms -----------------

    private static final int MOUNTS = 5000;
    private static final int CHURN_MS = 10;

    /** In a mount namespace of this JVM's own: steady updates without and with the churn, and locating. */
    private static void churn(Path out) throws Exception {
        Path many = Files.createTempDirectory("stellix-bench-many-");
        Path moving = Files.createTempDirectory("stellix-bench-churn-");
        List<String> lines = new ArrayList<>();
        try {
            long[] v = new long[1];
            BigInteger[] b = {BigInteger.ZERO};
            // The right figures, read before the table grows.
            long before = openHandle();
            StellixInternalJNI.Stellix_UpdateInfo(before);
            long[] right = figuresOf(before, v);
            StellixInternalJNI.Stellix_CloseHandle(before);
            int made = mountMany(many.toString(), MOUNTS);
            long h = openHandle();
            long[] wrong = new long[2]; // updates whose figures differ, updates in all
            Op checked = () -> {
                long sum = steadyOn(h, v, b);
                if (!Arrays.equals(figuresOf(h, v), right)) {
                    wrong[0]++;
                }
                wrong[1]++;
                return sum;
            };
            double[] steady = time(checked);
            long wrongSteady = wrong[0];
            wrong[0] = 0;
            wrong[1] = 0;
            startChurn(moving.toString(), CHURN_MS);
            double[] churned = time(checked);
            long changes = stopChurn();
            StellixInternalJNI.Stellix_CloseHandle(h);
            double[] locating;
            try (Op fresh = prepare(Way.STANDIN_FRESH)) {
                locating = time(fresh);
            }
            lines.add(String.format(Locale.ROOT, "mounts %d", made));
            lines.add(String.format(Locale.ROOT, "steady %.1f %.1f %d", steady[0], steady[1], wrongSteady));
            lines.add(String.format(Locale.ROOT, "churned %.1f %.1f %d %d %d", churned[0], churned[1], wrong[0],
                    wrong[1], changes));
            lines.add(String.format(Locale.ROOT, "locating %.1f %.1f", locating[0], locating[1]));
        } finally {
            Files.deleteIfExists(moving);
            // the mounts on `many` go with the namespace; the directory stays below them until then
        }
        Files.write(out, lines, StandardCharsets.UTF_8);
    }

    /** The memory limit, CPU limit and CPU shares of the handle's snapshot, each with its result code. */
    private static long[] figuresOf(long h, long[] v) {
        long[] f = new long[6];
        f[0] = StellixInternalJNI.Stellix_GetMemLimitMB(h, v);
        f[1] = v[0];
        f[2] = StellixInternalJNI.Stellix_GetCpuLimitMHz(h, v);
        f[3] = v[0];
        f[4] = StellixInternalJNI.Stellix_GetCpuShares(h, v);
        f[5] = v[0];
        return f;
    }

    private static List<String> churnTable(Path out) throws Exception {
        Path result = out.resolve("churn.txt");
        Files.deleteIfExists(result);
        List<String> command = List.of("unshare", "--mount", "--propagation", "private",
                System.getProperty("bench.java"), "-Djava.library.path=" + System.getProperty("bench.libdir"),
                "-Dbench.java=" + System.getProperty("bench.java"), "-cp", System.getProperty("bench.classpath"),
                SnapshotBench.class.getName(), "churn", result.toString());
        Process p = new ProcessBuilder(command).inheritIO().start();
        if (!p.waitFor(300, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IllegalStateException("the busy-host run did not finish: " + command);
        }
        List<String> lines = new ArrayList<>();
        if (p.exitValue() != 0 || !Files.exists(result)) {
            lines.add("The busy-host run needs root and `unshare` (a mount namespace of its own): skipped, exit "
                    + p.exitValue() + ".");
            return lines;
        }
        Map<String, String[]> r = new LinkedHashMap<>();
        for (String line : Files.readAllLines(result)) {
            String[] f = line.split(" ");
            r.put(f[0], f);
        }
        double steady = Double.parseDouble(r.get("steady")[1]);
        String[] c = r.get("churned");
        String[] l = r.get("locating");
        if (r.get("mounts")[1].equals("-1")) {
            lines.add("The busy-host run could not mount the cgroup hierarchies again after its mounts: skipped.");
            return lines;
        }
        lines.add("| " + r.get("mounts")[1] + " mounts ahead of the cgroup hierarchies, in a mount namespace of its own "
                + "| µs per update (median) | fastest round | × steady | updates with wrong figures |");
        lines.add("|---|---:|---:|---:|---:|");
        lines.add(String.format(Locale.ROOT, "| steady: update and four getters, handle kept open | %.1f | %s | 1.00 | %s |",
                steady, r.get("steady")[2], r.get("steady")[3]));
        lines.add(String.format(Locale.ROOT,
                "| the same while a mount comes or goes every %d ms (%s changes) | %s | %s | %.2f | %s of %s |",
                CHURN_MS, c[5], c[1], c[2], Double.parseDouble(c[1]) / steady, c[3], c[4]));
        lines.add(String.format(Locale.ROOT, "| open a handle, update, four getters, close it (locates) | %s | %s | %.1f | |",
                l[1], l[2], Double.parseDouble(l[1]) / steady));
        return lines;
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
        if (args.length == 2 && args[0].equals("churn")) {
            churn(Path.of(args[1]));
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
        lines.add(String.format(Locale.ROOT, "Steady update ÷ pread loop of the earlier file set: %.2f",
                times.get(Way.STANDIN)[0] / times.get(Way.PREAD_EARLIER)[0]));
        lines.add("");
        lines.addAll(threadTable());
        lines.add("");
        lines.addAll(churnTable(out));
        lines.add("");
        lines.add("Files a snapshot reads: " + String.join(" ", snapshotFiles()));
        lines.add("");
        lines.add("The earlier file set: " + String.join(" ", earlierFiles()));
        lines.add("");
        lines.add("Its figures: " + figures());
        Files.write(out.resolve("snapshot.md"), lines, StandardCharsets.UTF_8);
        lines.forEach(System.out::println);
        System.out.println("(written to " + out.resolve("snapshot.md") + "; sink " + (sink & 1) + ")");
    }
}
