package com.orvanta.stellix.bench.monitoring;

import com.orvanta.stellix.client.Figure;
import com.orvanta.stellix.client.StellixSession;
import com.orvanta.stellix.exporter.MetricsServer;
import com.orvanta.stellix.exporter.PrometheusText;
import com.orvanta.stellix.monitoring.GuestStatisticsBean;
import java.io.BufferedInputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.Callable;
import java.util.concurrent.TimeUnit;
import javax.management.MBeanServer;
import javax.net.SocketFactory;
import javax.net.ssl.SSLSocket;
import javax.management.ObjectName;

/**
 * What the typed client, the bean, the Prometheus text and the agent cost, on the stand-in's
 * default face (which reads this machine's /proc and cgroup files at each update): microseconds
 * per operation, the median of timed rounds after a warm-up, and the CPU time per minute of an
 * idle application with and without the agent.
 */
public final class MonitoringBench {
    private static final long WARMUP_MS = Long.getLong("bench.warmup.ms", 1000);
    private static final int ROUNDS = Integer.getInteger("bench.rounds", 7);
    private static final long ROUND_MS = Long.getLong("bench.round.ms", 200);
    private static final long AGENT_SECONDS = Long.getLong("bench.agent.seconds", 30);

    private MonitoringBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("idle")) {
            idle(Long.parseLong(args[1]));
            return;
        }
        if (args.length > 0 && args[0].equals("abuse")) { // that table alone
            abuse();
            return;
        }
        abuse(); // first: the faces' run leaves the stand-in scripted
        faces();
        agentCost();
    }

    /**
     * Each operation on the default face, whose update reads this machine's files, then on the
     * scripted face (the benchmark library's), where the library costs next to nothing and what
     * remains is this project's own.
     */
    private static void faces() throws Exception {
        measure("default face");
        try {
            Class.forName("com.orvanta.stellix.bench.Script").getMethod("scripted").invoke(null);
        } catch (ReflectiveOperationException | LinkageError e) {
            System.out.println("(no scripted face: " + e + ")");
            return;
        }
        measure("scripted face");
    }

    private static void measure(String face) throws Exception {
        System.out.println();
        System.out.println("| operation, " + face + " | µs per operation (median) | spread (min–max) |");
        System.out.println("|---|---:|---:|");
        try (StellixSession session = StellixSession.open()) {
            row("snapshot through the typed API", () -> session.snapshot());

            MBeanServer server = ManagementFactory.getPlatformMBeanServer();
            String[] all = Arrays.stream(Figure.values()).map(Figure::attributeName).toArray(String[]::new);
            ObjectName cached = new ObjectName("com.orvanta.stellix.bench:type=Cached,face=" + face.replace(' ', '-'));
            ObjectName uncached = new ObjectName("com.orvanta.stellix.bench:type=Uncached,face=" + face.replace(' ', '-'));
            server.registerMBean(new GuestStatisticsBean(session, Duration.ofSeconds(1)), cached);
            server.registerMBean(new GuestStatisticsBean(session, Duration.ZERO), uncached);
            row("bean: one attribute, cached", () -> server.getAttribute(cached, "MemUsedMB"));
            row("bean: every figure in one request, cached", () -> server.getAttributes(cached, all));
            row("bean: one attribute, uncached (a snapshot per read)", () -> server.getAttribute(uncached, "MemUsedMB"));
            double bean = row("bean: every figure in one request, uncached (snapshot included)",
                    () -> server.getAttributes(uncached, all));

            row("Prometheus text of a snapshot (no snapshot)", snapshotted(session));
            double endpoint;
            try (MetricsServer metrics = MetricsServer.start(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0),
                    MetricsServer.scrapes(session))) {
                Scraper scraper = new Scraper(metrics.address());
                endpoint = row("Prometheus scrape over HTTP (keep-alive, snapshot included)", scraper::scrape);
                scraper.close();
            }
            integrations(session, bean, endpoint);
        }
    }

    /**
     * The Micrometer and OpenTelemetry modules' collections, when the build put them on the class
     * path (configured with STELLIX_MAVEN_CENTRAL), each against the bean's and the endpoint's.
     */
    private static void integrations(StellixSession session, double bean, double endpoint) throws Exception {
        double[] medians;
        try {
            medians = (double[]) Class.forName("com.orvanta.stellix.micrometer.IntegrationsBench")
                    .getMethod("rows", StellixSession.class).invoke(null, session);
        } catch (ClassNotFoundException e) {
            System.out.println("(no Micrometer or OpenTelemetry rows: configure with -DSTELLIX_MAVEN_CENTRAL=ON)");
            return;
        }
        String[] names = {"Micrometer Prometheus scrape", "OpenTelemetry in-memory collection",
                "OpenTelemetry Prometheus text", "OpenTelemetry Prometheus scrape over HTTP"};
        System.out.println();
        System.out.println("| one collection, snapshot included | × the bean's (every figure) | × the endpoint's scrape |");
        System.out.println("|---|---:|---:|");
        for (int i = 0; i < names.length; i++) {
            System.out.printf("| %s | %.2f | %.2f |%n", names[i], medians[i] / bean, medians[i] / endpoint);
        }
    }

    private static Callable<Object> snapshotted(StellixSession session) throws Exception {
        var s = session.snapshot();
        return () -> PrometheusText.format(s);
    }

    /** Median and spread of the rounds, in µs per call; the median returned. */
    public static double row(String what, Callable<Object> op) throws Exception {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(WARMUP_MS);
        Object sink = null;
        while (System.nanoTime() < end) sink = op.call();
        double[] us = new double[ROUNDS];
        for (int r = 0; r < ROUNDS; r++) {
            long n = 0;
            long start = System.nanoTime();
            long stop = start + TimeUnit.MILLISECONDS.toNanos(ROUND_MS);
            long now;
            do {
                sink = op.call();
                n++;
            } while ((now = System.nanoTime()) < stop);
            us[r] = (now - start) / 1000.0 / n;
        }
        Arrays.sort(us);
        System.out.printf("| %s | %.2f | %.2f–%.2f |%n", what, us[ROUNDS / 2], us[0], us[ROUNDS - 1]);
        if (sink == null) System.out.print("");
        return us[ROUNDS / 2];
    }

    /**
     * One connection, one GET after another, each answer read whole by its Content-Length; over
     * the factory's sockets (TLS, for one), with an Authorization header when given one.
     */
    public static final class Scraper implements AutoCloseable {
        private final Socket socket;
        private final OutputStream out;
        private final InputStream in;
        private final byte[] request;

        Scraper(InetSocketAddress at) throws IOException {
            this(SocketFactory.getDefault(), at, null);
        }

        public Scraper(SocketFactory factory, InetSocketAddress at, String authorization) throws IOException {
            socket = factory.createSocket(at.getAddress(), at.getPort());
            socket.setTcpNoDelay(true);
            socket.setSoTimeout(10_000);
            if (socket instanceof SSLSocket s) s.startHandshake();
            out = socket.getOutputStream();
            // Buffered: a byte-by-byte read of the head would time the client's system calls.
            in = new BufferedInputStream(socket.getInputStream(), 16 * 1024);
            request = ("GET /metrics HTTP/1.1\r\nHost: bench\r\n"
                    + (authorization != null ? "Authorization: " + authorization + "\r\n" : "") + "\r\n")
                    .getBytes(StandardCharsets.US_ASCII);
        }

        public Object scrape() throws IOException {
            out.write(request);
            StringBuilder head = new StringBuilder();
            int c;
            while (!head.toString().endsWith("\r\n\r\n") && (c = in.read()) >= 0) head.append((char) c);
            String lower = head.toString().toLowerCase(Locale.ROOT); // field names are case-insensitive
            int at = lower.indexOf("content-length: ");
            int length = Integer.parseInt(lower.substring(at + 16, lower.indexOf("\r\n", at)).trim());
            return in.readNBytes(length);
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    private static final int ABUSE_TURNS = Integer.getInteger("bench.abuse.turns", 6);

    /**
     * A scraper every 100 ms on its own kept connection, on the default face, alone and among each
     * kind of client that used to take the endpoint over, then among all of them at once: the two
     * take turns of 2.5 s each, so the machine's ups and downs meet both alike. Its latencies,
     * answers and resets, and what the other clients saw.
     */
    private static void abuse() throws Exception {
        record Kind(String name, int tricklers, int pipeliners, int keepAlive) {}
        List<Kind> kinds = List.of(
                new Kind("40 clients trickling their headers", 40, 0, 0),
                new Kind("40 clients pipelining, never reading", 0, 40, 0),
                new Kind("200 keep-alive clients, a scrape a second each", 0, 0, 200),
                new Kind("all of them at once", 40, 40, 200),
                new Kind("1000 keep-alive clients", 0, 0, 1000));
        int perTurn = 25;
        System.out.println();
        System.out.println("| scraper every 100 ms (" + ABUSE_TURNS * perTurn + " scrapes each way), among"
                + " | alone p50 / p99 ms | among p50 / p99 ms | p99 ratio | 200 / other / resets"
                + " | others: 200 / other / resets | tricklers, pipeliners cut off |");
        System.out.println("|---|---:|---:|---:|---|---|---|");
        try (StellixSession session = StellixSession.open();
             MetricsServer metrics = MetricsServer.start(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0),
                     MetricsServer.scrapes(session));
             ScrapeLoad scraper = new ScrapeLoad(metrics.address())) {
            scraper.scrape(2000, 0); // warm-up
            for (Kind k : kinds) {
                ScrapeLoad.Scraper alone = new ScrapeLoad.Scraper();
                ScrapeLoad.Scraper among = new ScrapeLoad.Scraper();
                ScrapeLoad.Tally kept;
                ScrapeLoad.Tally trickled;
                ScrapeLoad.Tally pipelined;
                try (ScrapeLoad others = new ScrapeLoad(metrics.address())) {
                    others.pause();
                    trickled = others.tricklers(k.tricklers());
                    pipelined = others.pipeliners(k.pipeliners());
                    kept = others.keepAlive(k.keepAlive());
                    for (int turn = 0; turn < ABUSE_TURNS; turn++) {
                        others.pause();
                        Thread.sleep(300);
                        scraper.scrape(perTurn, 100, alone);
                        others.resume();
                        Thread.sleep(1000);
                        scraper.scrape(perTurn, 100, among);
                    }
                    others.pause();
                }
                long[] a = alone.sortedNanos();
                long[] b = among.sortedNanos();
                ScrapeLoad.Tally t = among.tally();
                System.out.printf("| %s | %.2f / %.2f | %.2f / %.2f | %.1f | %d / %d / %d | %s | %s |%n", k.name(),
                        ScrapeLoad.quantile(a, 0.5) / 1e6, ScrapeLoad.quantile(a, 0.99) / 1e6,
                        ScrapeLoad.quantile(b, 0.5) / 1e6, ScrapeLoad.quantile(b, 0.99) / 1e6,
                        (double) ScrapeLoad.quantile(b, 0.99) / ScrapeLoad.quantile(a, 0.99),
                        t.ok(), t.otherStatus(), t.resets() + alone.tally().resets(),
                        k.keepAlive() == 0 ? "" : kept.ok() + " / " + kept.otherStatus() + " / " + kept.resets(),
                        k.tricklers() + k.pipeliners() == 0 ? "" : trickled.resets() + ", " + pipelined.resets());
            }
        }
    }

    /** An application that does nothing for so long, then prints the CPU time it took meanwhile. */
    private static void idle(long seconds) throws Exception {
        var os = (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        Thread.sleep(3000); // past start-up, the agent's included
        long before = os.getProcessCpuTime();
        Thread.sleep(seconds * 1000);
        System.out.println(os.getProcessCpuTime() - before);
    }

    /** Four idle applications at once: with and without the agent, with and without a recording of the event. */
    private static void agentCost() throws Exception {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        String jar = System.getProperty("bench.client.jar");
        String jfc = System.getProperty("bench.jfc");
        String cp = System.getProperty("java.class.path");
        String libs = "-Djava.library.path=" + System.getProperty("java.library.path");
        String tmp = System.getProperty("java.io.tmpdir");
        record Case(String name, List<String> options) {}
        List<Case> cases = List.of(
                new Case("no agent", List.of()),
                new Case("the agent (bean and event registered, no recording)", List.of("-javaagent:" + jar)),
                new Case("no agent, a recording (default settings)",
                        List.of("-XX:StartFlightRecording=filename=" + tmp + File.separator + "bench-a.jfr,settings=default")),
                new Case("the agent, a recording with the event every second",
                        List.of("-javaagent:" + jar, "-XX:StartFlightRecording=filename=" + tmp + File.separator
                                + "bench-b.jfr,settings=default,settings=" + jfc)));
        List<Process> running = new ArrayList<>();
        for (Case c : cases) {
            List<String> command = new ArrayList<>(List.of(java, libs, "-Xlog:disable", "-cp", cp));
            command.addAll(1, c.options());
            command.addAll(List.of(MonitoringBench.class.getName(), "idle", String.valueOf(AGENT_SECONDS)));
            running.add(new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start());
        }
        System.out.println();
        System.out.println("| idle application (" + AGENT_SECONDS + " s, in parallel) | CPU ms per minute |");
        System.out.println("|---|---:|");
        for (int i = 0; i < cases.size(); i++) {
            Process p = running.get(i);
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
            if (!p.waitFor(AGENT_SECONDS + 60, TimeUnit.SECONDS)) p.destroyForcibly();
            double perMinute = Long.parseLong(out.lines().reduce((a, b) -> b).orElse("0")) / 1e6 * 60 / AGENT_SECONDS;
            System.out.printf("| %s | %.1f |%n", cases.get(i).name(), perMinute);
        }
    }
}
