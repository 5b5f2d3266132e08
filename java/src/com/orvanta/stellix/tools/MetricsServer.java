package com.orvanta.stellix.tools;

import com.orvanta.stellix.client.StellixException;
import com.orvanta.stellix.client.StellixSession;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import com.sun.net.httpserver.HttpsConfigurator;
import com.sun.net.httpserver.HttpsParameters;
import com.sun.net.httpserver.HttpsServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.Semaphore;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;

/**
 * Serves {@code /metrics} over HTTP with the JDK's built-in server: GET and HEAD only (405 with
 * {@code Allow} otherwise), 404 for every other path.
 *
 * <p>Bounds: {@value #THREADS} connections are read and answered at once and {@value #QUEUED} more
 * wait; past that the accepting thread takes the next one itself, so new connections wait in the
 * kernel's backlog instead of in memory. Of those, {@value #SCRAPES} take a snapshot at once; a
 * scrape that finds no turn within the request bound is answered 503. A request must arrive within {@value #REQUEST_SECONDS} s of its
 * connection and its answer be taken within as long, or the connection is closed (the server's
 * {@code sun.net.httpserver.maxReqTime} and {@code maxRspTime}, unless set on the command line).
 * A client that goes away mid-answer or sends garbage costs its own connection only. Answers go
 * out without Nagle's delay ({@code sun.net.httpserver.nodelay}): a scraper that keeps its
 * connection open would otherwise wait for a delayed acknowledgement on every scrape.
 *
 * <p>With a {@link WebConfig} it serves over TLS, asks for users' passwords (401 with
 * {@code WWW-Authenticate: Basic} before anything else is looked at) and adds its headers to
 * every answer.
 */
public final class MetricsServer implements AutoCloseable {
    public static final String PATH = "/metrics";
    static final int THREADS = 16;
    static final int QUEUED = 16;
    static final int SCRAPES = 4;
    static final int REQUEST_SECONDS = 5;

    private final HttpServer server;
    private final ThreadPoolExecutor workers;

    private MetricsServer(HttpServer server, ThreadPoolExecutor workers) {
        this.server = server;
        this.workers = workers;
    }

    /** A scrape of the session: a fresh snapshot each time, or the failed sample when the update fails. */
    public static Supplier<String> scrapes(StellixSession session) {
        return () -> {
            try {
                return PrometheusText.format(session.snapshot());
            } catch (StellixException | IllegalStateException e) {
                return PrometheusText.failed();
            }
        };
    }

    /**
     * Listens on the address and serves what {@code scrape} gives for each GET.
     *
     * @throws java.net.BindException when the address is in use or not this machine's
     */
    public static MetricsServer start(InetSocketAddress address, Supplier<String> scrape) throws IOException {
        return start(address, scrape, WebConfig.PLAIN);
    }

    /** As {@link #start(InetSocketAddress, Supplier)}, with the TLS, users and headers of a web configuration file. */
    static MetricsServer start(InetSocketAddress address, Supplier<String> scrape, WebConfig web) throws IOException {
        boundRequestTimes();
        HttpServer server;
        if (web.tls != null) {
            HttpsServer https = HttpsServer.create(address, 0);
            WebConfig.Tls tls = web.tls;
            https.setHttpsConfigurator(new HttpsConfigurator(tls.context()) {
                @Override
                public void configure(HttpsParameters params) {
                    params.setSSLParameters(tls.parameters());
                }
            });
            server = https;
        } else {
            server = HttpServer.create(address, 0);
        }
        ThreadPoolExecutor workers = new ThreadPoolExecutor(THREADS, THREADS, 0, TimeUnit.SECONDS,
                new ArrayBlockingQueue<>(QUEUED), daemons(), new ThreadPoolExecutor.CallerRunsPolicy());
        server.setExecutor(workers);
        Semaphore turns = new Semaphore(SCRAPES, true);
        server.createContext("/", exchange -> handle(exchange, scrape, turns, web));
        server.start();
        return new MetricsServer(server, workers);
    }

    /** The address it listens on, with the port the system chose when asked for port 0. */
    public InetSocketAddress address() {
        return server.getAddress();
    }

    @Override
    public void close() {
        server.stop(0);
        workers.shutdownNow();
    }

    /** Whether it serves over TLS. */
    public boolean secure() {
        return server instanceof HttpsServer;
    }

    private static void handle(HttpExchange exchange, Supplier<String> scrape, Semaphore turns, WebConfig web) {
        try (exchange) {
            String method = exchange.getRequestMethod();
            web.headers.forEach(exchange.getResponseHeaders()::set);
            if (web.auth != null && !web.auth.allows(exchange.getRequestHeaders().getFirst("Authorization"))) {
                exchange.getResponseHeaders().set("WWW-Authenticate", "Basic realm=\"stellix-stat\", charset=\"UTF-8\"");
                answer(exchange, 401, "a user and password are needed here\n", method);
                return;
            }
            if (!PATH.equals(exchange.getRequestURI().getPath())) {
                answer(exchange, 404, "only " + PATH + " is served here\n", method);
                return;
            }
            if (!method.equals("GET") && !method.equals("HEAD")) {
                exchange.getResponseHeaders().set("Allow", "GET, HEAD");
                answer(exchange, 405, PATH + " answers GET and HEAD only\n", method);
                return;
            }
            String body;
            if (!turns.tryAcquire(REQUEST_SECONDS, TimeUnit.SECONDS)) {
                answer(exchange, 503, "too many scrapes at once\n", method);
                return;
            }
            try {
                body = scrape.get();
            } catch (RuntimeException e) {
                answer(exchange, 500, "the scrape failed: " + e + "\n", method);
                return;
            } finally {
                turns.release();
            }
            exchange.getResponseHeaders().set("Content-Type", PrometheusText.CONTENT_TYPE);
            answer(exchange, 200, body, method);
        } catch (IOException e) {
            // The client went away or was too slow; the server closes its connection.
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt(); // the server is stopping
        }
    }

    private static void answer(HttpExchange exchange, int status, String body, String method) throws IOException {
        if (!exchange.getResponseHeaders().containsKey("Content-Type")) {
            exchange.getResponseHeaders().set("Content-Type", "text/plain; charset=utf-8");
        }
        if (method.equals("HEAD")) {
            exchange.sendResponseHeaders(status, -1);
            return;
        }
        byte[] bytes = body.getBytes(StandardCharsets.UTF_8);
        exchange.sendResponseHeaders(status, bytes.length);
        try (OutputStream out = exchange.getResponseBody()) {
            out.write(bytes);
        }
    }

    /** The server reads these once, when it is first used; a value given on the command line stays. */
    private static void boundRequestTimes() {
        for (String p : new String[] {"sun.net.httpserver.maxReqTime", "sun.net.httpserver.maxRspTime"}) {
            if (System.getProperty(p) == null) System.setProperty(p, String.valueOf(REQUEST_SECONDS));
        }
        if (System.getProperty("sun.net.httpserver.nodelay") == null) System.setProperty("sun.net.httpserver.nodelay", "true");
    }

    private static ThreadFactory daemons() {
        AtomicInteger n = new AtomicInteger();
        return r -> {
            Thread t = new Thread(r, "stellix-metrics-" + n.incrementAndGet());
            t.setDaemon(true);
            return t;
        };
    }
}
