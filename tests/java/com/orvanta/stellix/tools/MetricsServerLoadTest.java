package com.orvanta.stellix.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orvanta.stellix.bench.monitoring.ScrapeLoad;
import com.orvanta.stellix.client.StellixSession;
import com.orvanta.stellix.testsupport.StandIn;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/**
 * A scraper every 100 ms on its own connection, alone and then among every kind of client that
 * used to take the server over, all at once: every scrape is answered 200, and its 99th
 * percentile stays within three times the one it had alone, measured in this same run.
 */
class MetricsServerLoadTest {
    /**
     * Alone on the loopback a scrape takes a fraction of a millisecond, where the machine's other
     * work (a compiler, a garbage collection) adds a few at random: the bound is three times the
     * latency alone, or three times this, whichever is more.
     */
    static final long FLOOR_NANOS = TimeUnit.MILLISECONDS.toNanos(5);

    @Test
    @Timeout(value = 60, unit = TimeUnit.SECONDS)
    void aScraperIsServedAsWellUnderAbuseAsAlone() throws Exception {
        StandIn.reset(); // the default face: this machine's own figures, read at each update
        try (StellixSession session = StellixSession.open();
             MetricsServer server = MetricsServer.start(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0),
                     MetricsServer.scrapes(session))) {
            ScrapeLoad.Scraper alone;
            ScrapeLoad.Scraper abused;
            ScrapeLoad.Tally kept;
            ScrapeLoad.Tally tricklers;
            ScrapeLoad.Tally pipeliners;
            try (ScrapeLoad load = new ScrapeLoad(server.address())) {
                load.scrape(1000, 0); // warm-up: the server and the client compiled
                alone = load.scrape(50, 100);
                tricklers = load.tricklers(40);
                pipeliners = load.pipeliners(40);
                kept = load.keepAlive(200);
                Thread.sleep(1000);
                abused = load.scrape(100, 100);
            }
            long[] a = alone.sortedNanos();
            long[] b = abused.sortedNanos();
            long p99Alone = ScrapeLoad.quantile(a, 0.99);
            long p99Abused = ScrapeLoad.quantile(b, 0.99);
            System.out.printf("| scraper | p50 ms | p99 ms | 200 | other | resets |%n|---|---:|---:|---:|---:|---:|%n");
            System.out.printf("| alone | %.2f | %.2f | %d | %d | %d |%n", ms(ScrapeLoad.quantile(a, 0.5)), ms(p99Alone),
                    alone.tally().ok(), alone.tally().otherStatus(), alone.tally().resets());
            System.out.printf("| with 40 tricklers, 40 pipeliners, 200 keep-alive | %.2f | %.2f | %d | %d | %d |%n",
                    ms(ScrapeLoad.quantile(b, 0.5)), ms(p99Abused), abused.tally().ok(), abused.tally().otherStatus(),
                    abused.tally().resets());
            System.out.printf("keep-alive clients: %d answered 200, %d other, %d resets; tricklers cut off %d times,"
                    + " pipeliners %d times%n", kept.ok(), kept.otherStatus(), kept.resets(), tricklers.resets(),
                    pipeliners.resets());
            assertEquals(50, alone.tally().ok());
            assertEquals(100, abused.tally().ok(), "every scrape answered 200");
            long bound = 3 * Math.max(p99Alone, FLOOR_NANOS);
            assertTrue(p99Abused <= bound, String.format("p99 %.2f ms under abuse, more than %.2f ms", ms(p99Abused), ms(bound)));
            assertEquals(0, kept.resets(), "no keep-alive client reset");
            assertEquals(0, kept.otherStatus(), "every keep-alive scrape answered 200");
        }
    }

    private static double ms(long nanos) {
        return nanos / 1e6;
    }
}
