package com.orvanta.stellix.exporter;

import com.orvanta.stellix.client.StellixException;
import com.orvanta.stellix.client.StellixSession;
import com.orvanta.stellix.exporter.transport.TlsTransport;
import com.orvanta.stellix.exporter.transport.Transport;
import com.orvanta.stellix.exporter.webconfig.WebConfig;
import com.orvanta.stellix.exporter.webconfig.WebConfigSource;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.nio.channels.ClosedChannelException;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.time.Duration;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Semaphore;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;

/**
 * Serves {@code /metrics} over HTTP/1.1: GET and HEAD (405 with {@code Allow} for other methods),
 * a small page naming it at {@code /}, 404 for every other path, 431 for a head longer than
 * {@link Limits#headBytes}, 400 only for what is not HTTP.
 *
 * <p>Its own small server over the JDK's non-blocking sockets: one thread accepts connections and
 * does nothing else, one thread reads and writes every connection without blocking on any, one
 * takes the scrapes, each shared by every request that waits for it (see {@link ScrapeCoalescer}). So no
 * client holds a thread, and a slow one costs only its own connection: a request's line and
 * headers must arrive within {@link Limits#request} of its connection (or of its first byte, on a
 * kept connection), an answer be taken within {@link Limits#answer}, or the connection is closed;
 * a scrape that the library does not finish within {@link Limits#scrape} is answered 503. Past
 * {@link Limits#connections} open connections, the one silent longest among those never served
 * (nor past the password check) is closed to make room, so a scraper's kept connection keeps its
 * place; with none such the newcomer is answered 503 once its request has come (over TLS, after its
 * handshake), never reset. Should the connections' thread die of an {@link Error}, the server says
 * so and stops listening ({@link #awaitFailure}). Its settings are its own: nothing of the JVM's is changed.
 *
 * <p>With a {@link WebConfig} it serves over TLS ({@link TlsTransport}: the handshake is part of
 * the request's time, so a slow one costs its own connection only), asks for a user's password
 * (401 with {@code WWW-Authenticate: Basic} before anything else is answered; the checks run on
 * threads of their own, never on the connections') and adds the file's headers to every answer.
 * With a {@link WebConfigSource} watching the file, each new connection gets the certificate and
 * each request the users and headers of the file as it is then.
 *
 * <p>After the library's figures every scrape carries the server's own ({@link ServerCounters}):
 * answers by status, failed logins and handshakes, connections refused by the server and those
 * their clients left before taking an answer, each by reason, and the scrapes' time.
 */
public final class MetricsServer implements AutoCloseable {
    public static final String PATH = "/metrics";

    /**
     * What the server allows its clients.
     *
     * @param request     from a connection's start (or a kept connection's next byte) to its request's whole head
     * @param answer      from an answer's start to the client taking its last byte
     * @param scrape      from a request to its scrape; past it, a 503
     * @param idle        how long a kept connection may wait for its next request
     * @param connections how many connections are served at once
     * @param headBytes   the longest request line and headers, together
     * @param headFields  the most header fields
     */
    record Limits(Duration request, Duration answer, Duration scrape, Duration idle, int connections, int headBytes,
                  int headFields) {
        static final Limits DEFAULT = new Limits(Duration.ofSeconds(2), Duration.ofSeconds(5), Duration.ofSeconds(5),
                Duration.ofSeconds(60), 1024, 8 * 1024, 100);

        Limits withRequest(Duration d) {
            return new Limits(d, answer, scrape, idle, connections, headBytes, headFields);
        }

        Limits withAnswer(Duration d) {
            return new Limits(request, d, scrape, idle, connections, headBytes, headFields);
        }

        Limits withScrape(Duration d) {
            return new Limits(request, answer, d, idle, connections, headBytes, headFields);
        }

        Limits withConnections(int n) {
            return new Limits(request, answer, scrape, idle, n, headBytes, headFields);
        }
    }

    /** Connections beyond the limit that are being answered 503; past these, new ones wait in the kernel's backlog. */
    static final int REJECTED_AT_ONCE = 256;
    private static final int SEND_BUFFER = 64 * 1024;
    /**
     * Connections the kernel completes before they are accepted: a burst of reconnects waits
     * there, not in SYN retries a second apart. The kernel caps it at its own limit (somaxconn).
     */
    static final int BACKLOG = 4096;
    /** Threads for the TLS handshakes' computations, and the handshakes that may wait for them; past those, closed. */
    private static final int HANDSHAKERS = 2;
    private static final int HANDSHAKES_QUEUED = 256;

    private final ServerSocketChannel listener;
    private final InetSocketAddress address;
    private final ScrapeCoalescer scrapes;
    private final HttpLoop loop;
    private final Thread loopThread;
    private final Thread acceptor;
    private final ThreadPoolExecutor handshakes;
    /** A slot for each connection open or being accepted; the acceptor takes one before it accepts. */
    private final Semaphore slots;
    private final CountDownLatch stopped = new CountDownLatch(1);
    private volatile Throwable failure;

    private final WebConfigSource web;
    private final ServerCounters counters = ServerCounters.toStderr();

    private MetricsServer(ServerSocketChannel listener, Limits limits, Supplier<String> scrape, WebConfigSource web) throws IOException {
        this.listener = listener;
        this.address = (InetSocketAddress) listener.getLocalAddress();
        this.scrapes = new ScrapeCoalescer(scrape, counters::scraped);
        this.web = web;
        this.slots = new Semaphore(limits.connections() + REJECTED_AT_ONCE);
        this.loop = new HttpLoop(limits, scrapes, slots, web, this::loopDied, counters);
        AtomicInteger n = new AtomicInteger();
        // There even while the file names no certificate: it may name one later. Its threads start with the first handshake.
        this.handshakes = new ThreadPoolExecutor(HANDSHAKERS, HANDSHAKERS, 0, TimeUnit.SECONDS,
                new ArrayBlockingQueue<>(HANDSHAKES_QUEUED), r -> daemon(r, "stellix-metrics-handshakes-" + n.incrementAndGet()));
        this.loopThread = daemon(loop, "stellix-metrics-connections");
        this.acceptor = daemon(this::accept, "stellix-metrics-accept");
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
        return start(address, scrape, Limits.DEFAULT, WebConfig.PLAIN);
    }

    static MetricsServer start(InetSocketAddress address, Supplier<String> scrape, Limits limits) throws IOException {
        return start(address, scrape, limits, WebConfig.PLAIN);
    }

    /** With the TLS, users and headers of a web configuration file. */
    public static MetricsServer start(InetSocketAddress address, Supplier<String> scrape, WebConfig web) throws IOException {
        return start(address, scrape, Limits.DEFAULT, web);
    }

    /** With the web configuration a file gives at each new connection and request, read again when it changes. */
    public static MetricsServer start(InetSocketAddress address, Supplier<String> scrape, WebConfigSource web) throws IOException {
        return start(address, scrape, Limits.DEFAULT, web);
    }

    static MetricsServer start(InetSocketAddress address, Supplier<String> scrape, Limits limits, WebConfig web) throws IOException {
        return start(address, scrape, limits, WebConfigSource.fixed(web));
    }

    static MetricsServer start(InetSocketAddress address, Supplier<String> scrape, Limits limits, WebConfigSource web) throws IOException {
        ServerSocketChannel listener = ServerSocketChannel.open();
        try {
            listener.bind(address, BACKLOG);
            MetricsServer server = new MetricsServer(listener, limits, scrape, web);
            server.loopThread.start();
            server.acceptor.start();
            return server;
        } catch (IOException | RuntimeException e) {
            listener.close();
            throw e;
        }
    }

    /** The address it listens on, with the port the system chose when asked for port 0. */
    public InetSocketAddress address() {
        return address;
    }

    /** Whether it serves new connections over TLS. */
    public boolean secure() {
        return web.current().tls != null;
    }

    /** The connections' thread ended by a fault: nothing would answer what is accepted, so the server stops. */
    private void loopDied(Throwable fault) {
        failure = fault;
        System.err.println("stellix-stat: the /metrics server stopped: its connections' thread failed: " + fault);
        try {
            listener.close();
        } catch (IOException e) {
            // no longer listening either way
        }
        acceptor.interrupt();
        // The listening socket is let go once the acceptor has left its accept: only then is the
        // server stopped, as awaitFailure promises.
        try {
            acceptor.join(TimeUnit.SECONDS.toMillis(2));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        scrapes.close();
        if (handshakes != null) handshakes.shutdownNow();
        stopped.countDown();
    }

    /**
     * Waits until the server stops by itself (its connections' thread failed) and gives the
     * fault; a server that is closed instead gives null.
     */
    public Throwable awaitFailure() throws InterruptedException {
        stopped.await();
        return failure;
    }

    /** Stops listening, closes every connection and gives up a scrape in progress. */
    @Override
    public void close() {
        try {
            listener.close();
        } catch (IOException e) {
            // no longer listening either way
        }
        acceptor.interrupt();
        try {
            acceptor.join(TimeUnit.SECONDS.toMillis(2)); // nothing accepted is handed over after the loop has ended
            loop.stop();
            loopThread.join(TimeUnit.SECONDS.toMillis(2));
        } catch (InterruptedException e) {
            loop.stop();
            Thread.currentThread().interrupt();
        } finally {
            scrapes.close();
            if (handshakes != null) handshakes.shutdownNow();
            stopped.countDown();
        }
    }

    /** Its own figures, as every scrape carries them after the library's. */
    ServerCounters counters() {
        return counters;
    }

    /** The slots free now: none taken by a connection or by the acceptor's wait. */
    int freeSlots() {
        return slots.availablePermits();
    }

    private void accept() {
        while (listener.isOpen()) {
            try {
                slots.acquire();
            } catch (InterruptedException e) {
                return; // closing
            }
            SocketChannel c;
            try {
                c = listener.accept();
            } catch (ClosedChannelException e) { // closed, or interrupted by close
                return;
            } catch (IOException e) {
                // Out of descriptors, most likely: the connections that close make room; wait for them.
                slots.release();
                try {
                    Thread.sleep(100);
                } catch (InterruptedException stop) {
                    return;
                }
                continue;
            }
            try {
                c.configureBlocking(false);
                c.setOption(StandardSocketOptions.TCP_NODELAY, true); // an answer goes out whole, at once
                // A scrape's answer is a few KiB: a small buffer holds several, and a client that
                // pipelines requests and reads none is stopped after a few answers instead of
                // being sent megabytes of them first.
                c.setOption(StandardSocketOptions.SO_SNDBUF, SEND_BUFFER);
            } catch (IOException e) {
                slots.release();
                try {
                    c.close();
                } catch (IOException ignored) {
                    // it is gone
                }
                continue;
            }
            WebConfig.Tls tls = web.current().tls; // each connection with the certificate of its time
            loop.adopt(tls == null ? Transport.plain(c) : new TlsTransport(c, tls::engine, handshakes));
        }
    }

    private static Thread daemon(Runnable r, String name) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        return t;
    }
}
