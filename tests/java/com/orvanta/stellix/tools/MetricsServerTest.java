package com.orvanta.stellix.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orvanta.stellix.client.StellixSession;
import com.orvanta.stellix.testsupport.StandIn;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.BindException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The /metrics endpoint over plain sockets: what it answers, and what clients cannot do to it. */
class MetricsServerTest {
    private static final InetSocketAddress ANY_PORT = new InetSocketAddress(InetAddress.getLoopbackAddress(), 0);

    @BeforeAll
    static void shortRequestTimes() {
        // Read once by the JDK's server when first used: a slow client is cut off after a second here.
        System.setProperty("sun.net.httpserver.maxReqTime", "1");
        System.setProperty("sun.net.httpserver.maxRspTime", "1");
    }

    record Response(int status, String head, String body) {}

    /** One request, the connection closed after it; the whole answer within the bound. */
    static Response request(InetSocketAddress at, String requestHead) throws IOException {
        try (Socket s = new Socket(at.getAddress(), at.getPort())) {
            s.setSoTimeout(10_000);
            s.getOutputStream().write((requestHead + "Connection: close\r\n\r\n").getBytes(StandardCharsets.ISO_8859_1));
            String all = new String(s.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            int split = all.indexOf("\r\n\r\n");
            return new Response(Integer.parseInt(all.substring(9, 12)), all.substring(0, split), all.substring(split + 4));
        }
    }

    static Response get(InetSocketAddress at) throws IOException {
        return request(at, "GET /metrics HTTP/1.1\r\nHost: x\r\n");
    }

    static Stream<Arguments> routes() {
        return Stream.of(
                Arguments.of("GET /metrics", 200, true),
                Arguments.of("GET /metrics?name[]=stellix_up", 200, true),
                Arguments.of("HEAD /metrics", 200, false),
                Arguments.of("POST /metrics", 405, true),
                Arguments.of("PUT /metrics", 405, true),
                Arguments.of("DELETE /metrics", 405, true),
                Arguments.of("OPTIONS /metrics", 405, true),
                Arguments.of("GET /", 404, true),
                Arguments.of("GET /metrics/", 404, true),
                Arguments.of("GET /metricsz", 404, true),
                Arguments.of("HEAD /other", 404, false));
    }

    @ParameterizedTest(name = "{0} -> {1}")
    @MethodSource("routes")
    void onlyGetAndHeadOfMetricsAreServed(String line, int status, boolean body) throws Exception {
        StandIn.scripted();
        try (StellixSession session = StellixSession.open();
             MetricsServer server = MetricsServer.start(ANY_PORT, MetricsServer.scrapes(session))) {
            Response r = request(server.address(), line + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n");
            assertEquals(status, r.status(), r.head());
            assertEquals(body, !r.body().isEmpty(), r.body());
            if (status == 200) {
                assertTrue(r.head().contains("\r\nContent-type: text/plain; version=0.0.4; charset=utf-8"), r.head());
                if (body) assertTrue(r.body().startsWith("# HELP stellix_up ") && r.body().contains("\nstellix_up 1\n"), r.body());
            }
            if (status == 405) assertTrue(r.head().contains("\r\nAllow: GET, HEAD"), r.head());
        }
    }

    @Test
    void aFailingUpdateIsServedAsUpZero() throws Exception {
        StandIn.scripted();
        StandIn.result(StandIn.Op.Stellix_UpdateInfo, StandIn.NO_INFO);
        try (StellixSession session = StellixSession.open();
             MetricsServer server = MetricsServer.start(ANY_PORT, MetricsServer.scrapes(session))) {
            Response r = get(server.address());
            assertEquals(200, r.status());
            assertEquals(PrometheusText.failed(), r.body());
        }
    }

    @Test
    void requestsAreAnsweredSoManyAtATime() throws Exception {
        AtomicInteger active = new AtomicInteger();
        AtomicInteger most = new AtomicInteger();
        CountDownLatch release = new CountDownLatch(1);
        Supplier<String> slow = () -> {
            most.accumulateAndGet(active.incrementAndGet(), Math::max);
            try {
                release.await(10, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            active.decrementAndGet();
            return "stellix_up 1\n";
        };
        int clients = 3 * MetricsServer.SCRAPES;
        ExecutorService pool = Executors.newFixedThreadPool(clients);
        try (MetricsServer server = MetricsServer.start(ANY_PORT, slow)) {
            List<Future<Response>> answers = new ArrayList<>();
            for (int i = 0; i < clients; i++) answers.add(pool.submit(() -> get(server.address())));
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
            while (active.get() < MetricsServer.SCRAPES && System.nanoTime() < end) Thread.sleep(10);
            Thread.sleep(200);
            assertEquals(MetricsServer.SCRAPES, most.get(), "at most this many scrapes at once");
            release.countDown();
            for (Future<Response> f : answers) assertEquals(200, f.get(20, TimeUnit.SECONDS).status());
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void slowBrokenAndVanishingClientsCostOnlyTheirOwnConnections() throws Exception {
        String big = "x".repeat(1 << 22) + "\n"; // larger than any socket buffer: the write is under way when the client goes
        try (MetricsServer server = MetricsServer.start(ANY_PORT, () -> big)) {
            InetSocketAddress at = server.address();

            // Stalled requests, as many as scrapes may run at once: the others are served meanwhile,
            // and each stalled one is cut off within the request bound.
            List<Socket> stalled = new ArrayList<>();
            for (int i = 0; i < MetricsServer.SCRAPES; i++) {
                Socket s = new Socket(at.getAddress(), at.getPort());
                s.getOutputStream().write("GET /metr".getBytes(StandardCharsets.US_ASCII));
                stalled.add(s);
            }
            long start = System.nanoTime();
            assertEquals(200, get(at).status());
            assertTrue(System.nanoTime() - start < TimeUnit.MILLISECONDS.toNanos(900), "served before the stalled ones are cut off");
            for (Socket s : stalled) {
                s.setSoTimeout(10_000);
                assertEquals(-1, readToEnd(s.getInputStream()), "a stalled request is closed, unanswered");
                s.close();
            }
            assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(8), "within the bound");

            // Garbage: a 400 or a closed connection, and the next client is served.
            byte[] junk = new byte[4096];
            new Random(14).nextBytes(junk);
            for (byte[] bytes : List.of(junk, "\r\n\r\n".getBytes(StandardCharsets.US_ASCII),
                    "GET /metrics HTTP/9.9\r\nHost\r\n\r\n".getBytes(StandardCharsets.US_ASCII))) {
                try (Socket s = new Socket(at.getAddress(), at.getPort())) {
                    s.setSoTimeout(10_000);
                    s.getOutputStream().write(bytes);
                    s.shutdownOutput();
                    readToEnd(s.getInputStream());
                } catch (SocketException reset) {
                    // closed on us: as good as an answer
                }
                assertEquals(200, get(at).status());
            }

            // Clients that vanish mid-answer, more of them than there are workers.
            for (int i = 0; i < 2 * MetricsServer.THREADS; i++) {
                try (Socket s = new Socket(at.getAddress(), at.getPort())) {
                    s.getOutputStream().write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n".getBytes(StandardCharsets.US_ASCII));
                    s.getInputStream().readNBytes(100);
                    s.setSoLinger(true, 0); // a reset, not a polite close
                }
            }
            Response r = get(at);
            assertEquals(200, r.status());
            assertEquals(big, r.body());
        }
    }

    private static int readToEnd(InputStream in) throws IOException {
        ByteArrayOutputStream sink = new ByteArrayOutputStream();
        in.transferTo(sink);
        return sink.size() == 0 ? -1 : sink.size();
    }

    @Test
    void anAddressInUseIsRefused() throws Exception {
        try (MetricsServer first = MetricsServer.start(ANY_PORT, () -> "")) {
            assertThrows(BindException.class, () -> MetricsServer.start(first.address(), () -> "").close());
        }
    }
}
