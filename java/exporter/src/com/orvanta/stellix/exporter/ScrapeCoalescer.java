package com.orvanta.stellix.exporter;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;
import java.util.function.Consumer;
import java.util.function.Supplier;

/**
 * Takes the scrapes the connections ask for, one at a time on a thread of its own, and shares each
 * one among every request that was waiting when it began. The session takes one update at a time
 * anyway; sharing makes a hundred simultaneous scrapes cost one update and one text instead of a
 * hundred queued on the session's lock. Every request still gets a scrape that began after it
 * arrived: one that comes during a scrape waits for the next.
 */
final class ScrapeCoalescer implements AutoCloseable {
    /** What one scrape gave: the text, or the failure that is answered 500. */
    record Result(byte[] body, String failure) {}

    private final Supplier<String> scrape;
    private final ExecutorService thread;
    private List<Consumer<Result>> waiting = new ArrayList<>(); // guarded by this
    private boolean running; // guarded by this

    ScrapeCoalescer(Supplier<String> scrape) {
        this.scrape = scrape;
        this.thread = Executors.newSingleThreadExecutor(r -> {
            Thread t = new Thread(r, "stellix-metrics-scrape");
            t.setDaemon(true); // a library that never returns must not keep the JVM alive
            return t;
        });
    }

    /**
     * Asks for a scrape; {@code done} gets it, on the scraping thread, unless it is
     * {@linkplain #cancel cancelled} first.
     */
    void request(Consumer<Result> done) {
        synchronized (this) {
            waiting.add(done);
            if (running) return;
            running = true;
        }
        try {
            thread.execute(this::drain);
        } catch (RejectedExecutionException closed) {
            // the server is stopping: its connections are closed without an answer
        }
    }

    /**
     * Forgets a request whose connection no longer waits for it (answered 503, or gone): a library
     * that never returns must not keep every such connection's buffers for ever.
     */
    void cancel(Consumer<Result> done) {
        synchronized (this) {
            waiting.remove(done);
        }
    }

    private void drain() {
        while (true) {
            List<Consumer<Result>> batch;
            synchronized (this) {
                if (waiting.isEmpty()) {
                    running = false;
                    return;
                }
                batch = waiting;
                waiting = new ArrayList<>();
            }
            Result r = take();
            for (Consumer<Result> done : batch) done.accept(r);
        }
    }

    private Result take() {
        try {
            return new Result(scrape.get().getBytes(StandardCharsets.UTF_8), null);
        } catch (RuntimeException e) {
            return new Result(null, "the scrape failed: " + e);
        }
    }

    @Override
    public void close() {
        thread.shutdownNow();
    }
}
