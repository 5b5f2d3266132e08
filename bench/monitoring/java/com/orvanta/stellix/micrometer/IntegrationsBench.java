package com.orvanta.stellix.micrometer;

import com.orvanta.stellix.bench.monitoring.MonitoringBench;
import com.orvanta.stellix.client.StellixSession;
import com.orvanta.stellix.opentelemetry.StellixTelemetry;
import io.micrometer.core.instrument.Meter;
import io.micrometer.core.instrument.Tags;
import io.micrometer.core.instrument.simple.SimpleMeterRegistry;
import io.micrometer.prometheusmetrics.PrometheusConfig;
import io.micrometer.prometheusmetrics.PrometheusMeterRegistry;
import io.opentelemetry.exporter.prometheus.PrometheusHttpServer;
import io.opentelemetry.exporter.prometheus.PrometheusMetricReader;
import io.prometheus.metrics.expositionformats.PrometheusTextFormatWriter;
import java.io.ByteArrayOutputStream;
import io.opentelemetry.sdk.OpenTelemetrySdk;
import io.opentelemetry.sdk.metrics.SdkMeterProvider;
import io.opentelemetry.sdk.testing.exporter.InMemoryMetricReader;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicLong;
import javax.net.SocketFactory;

/**
 * One collection through the Micrometer binder and the OpenTelemetry instruments, for the
 * monitoring benchmark's table (it calls {@link #rows} when these modules are on its class path).
 * In this package for the binder's clock: stepped by an interval before each scrape, every scrape
 * takes one snapshot, as a registry scraped once per interval does.
 */
public final class IntegrationsBench {
    private IntegrationsBench() {}

    /**
     * Prints the rows: each collection with its snapshot, and Micrometer's also with the snapshot
     * kept, which is what the registry itself costs.
     *
     * @param session the session the other rows read
     * @return the medians, µs: Micrometer Prometheus scrape, OpenTelemetry in-memory collection,
     *     OpenTelemetry Prometheus text, OpenTelemetry Prometheus scrape over HTTP (each snapshot
     *     included)
     * @throws Exception when a row cannot be measured
     */
    public static double[] rows(StellixSession session) throws Exception {
        double[] medians = new double[4];
        AtomicLong now = new AtomicLong();
        PrometheusMeterRegistry prometheus = new PrometheusMeterRegistry(PrometheusConfig.DEFAULT);
        SimpleMeterRegistry simple = new SimpleMeterRegistry();
        try (StellixMetrics metrics = new StellixMetrics(StellixSession.open(), Duration.ofSeconds(1), Tags.empty(), now::get)) {
            metrics.bindTo(prometheus);
            metrics.bindTo(simple);
            long second = Duration.ofSeconds(1).toNanos();
            medians[0] = MonitoringBench.row("Micrometer: Prometheus registry scrape (snapshot included)", () -> {
                now.addAndGet(second);
                return prometheus.scrape();
            });
            MonitoringBench.row("Micrometer: Prometheus registry scrape (snapshot kept)", prometheus::scrape);
            MonitoringBench.row("Micrometer: every meter of a simple registry read (snapshot included)", () -> {
                now.addAndGet(second);
                double sum = 0;
                for (Meter m : simple.getMeters()) sum += m.measure().iterator().next().getValue();
                return sum;
            });
        }

        InMemoryMetricReader reader = InMemoryMetricReader.create();
        try (OpenTelemetrySdk sdk = OpenTelemetrySdk.builder()
                .setMeterProvider(SdkMeterProvider.builder().registerMetricReader(reader).build()).build();
             StellixTelemetry registered = StellixTelemetry.register(sdk, StellixSession.open())) {
            medians[1] = MonitoringBench.row("OpenTelemetry: in-memory reader's collection (snapshot included)",
                    reader::collectAllMetrics);
        }

        PrometheusMetricReader prometheusReader = PrometheusMetricReader.create();
        PrometheusTextFormatWriter writer = PrometheusTextFormatWriter.create();
        try (OpenTelemetrySdk sdk = OpenTelemetrySdk.builder()
                .setMeterProvider(SdkMeterProvider.builder().registerMetricReader(prometheusReader).build()).build();
             StellixTelemetry registered = StellixTelemetry.register(sdk, StellixSession.open())) {
            medians[2] = MonitoringBench.row("OpenTelemetry: Prometheus reader's text of a collection (snapshot included)", () -> {
                ByteArrayOutputStream text = new ByteArrayOutputStream(8192);
                writer.write(text, prometheusReader.collect());
                return text;
            });
        }

        // Over HTTP the exporter's server answers a kept connection about 40 ms after each request,
        // however idle the machine: its latency, not its work (the row above is the work).
        int port;
        try (ServerSocket free = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            port = free.getLocalPort();
        }
        PrometheusHttpServer exporter = PrometheusHttpServer.builder()
                .setHost(InetAddress.getLoopbackAddress().getHostAddress()).setPort(port).build();
        try (OpenTelemetrySdk sdk = OpenTelemetrySdk.builder()
                .setMeterProvider(SdkMeterProvider.builder().registerMetricReader(exporter).build()).build();
             StellixTelemetry registered = StellixTelemetry.register(sdk, StellixSession.open());
             MonitoringBench.Scraper scraper = new MonitoringBench.Scraper(SocketFactory.getDefault(),
                     new InetSocketAddress(InetAddress.getLoopbackAddress(), port), null)) {
            medians[3] = MonitoringBench.row("OpenTelemetry: Prometheus exporter scrape over HTTP (keep-alive, snapshot included)",
                    scraper::scrape);
        }
        return medians;
    }
}
