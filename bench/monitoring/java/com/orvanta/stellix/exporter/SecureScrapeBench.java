package com.orvanta.stellix.exporter;

import static com.orvanta.stellix.bench.monitoring.MonitoringBench.row;

import com.orvanta.stellix.bench.monitoring.MonitoringBench.Scraper;
import com.orvanta.stellix.exporter.webconfig.WebConfig;

import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.cert.CertificateFactory;
import java.util.Base64;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import javax.net.SocketFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;

/**
 * What TLS and a password add to a scrape: the same answer (one snapshot's text, taken once, so
 * only the transport differs) over plain HTTP and over TLS with basic auth, on a kept connection
 * and on a new one per scrape, in one run, with the ratios. The certificate (P-256) is made by
 * openssl and the hash (cost 10) by htpasswd, in a temporary folder, as an operator would.
 * In the tools package for the server's package-private entry with a web configuration file.
 */
public final class SecureScrapeBench {
    private SecureScrapeBench() {}

    public static void main(String[] args) throws Exception {
        Path dir = Files.createTempDirectory("stellix-secure-scrape-");
        try {
            run(dir);
        } finally {
            try (var files = Files.walk(dir)) {
                files.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    private static void run(Path dir) throws Exception {
        tool(dir, "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "server.key", "-out", "server.pem", "-days", "1", "-subj", "/CN=localhost",
                "-addext", "subjectAltName=IP:127.0.0.1");
        String hashLine = tool(dir, "htpasswd", "-nbBC", "10", "bench", "bench password").strip();
        Files.writeString(dir.resolve("web.yml"), String.join("\n",
                "tls_server_config:", "  cert_file: server.pem", "  key_file: server.key",
                "basic_auth_users:", "  bench: " + hashLine.substring(hashLine.indexOf(':') + 1), ""));
        String body;
        try (var session = com.orvanta.stellix.client.StellixSession.open()) {
            body = PrometheusText.format(session.snapshot());
        }
        Supplier<String> scrape = () -> body;
        InetSocketAddress loopback = new InetSocketAddress(InetAddress.getLoopbackAddress(), 0);
        String right = "Basic " + Base64.getEncoder().encodeToString("bench:bench password".getBytes(StandardCharsets.UTF_8));
        String wrong = "Basic " + Base64.getEncoder().encodeToString("bench:wrong".getBytes(StandardCharsets.UTF_8));
        SSLContext trusting = trusting(dir.resolve("server.pem"));
        SocketFactory tls = trusting.getSocketFactory();
        SocketFactory plain = SocketFactory.getDefault();

        System.out.println();
        System.out.println("| scrape (" + body.length() + " bytes of text, no snapshot) | µs per scrape (median) | spread (min–max) |");
        System.out.println("|---|---:|---:|");
        try (MetricsServer http = MetricsServer.start(loopback, scrape);
             MetricsServer https = MetricsServer.start(loopback, scrape, WebConfig.read(dir.resolve("web.yml")))) {
            double keptPlain;
            double keptTls;
            try (Scraper c = new Scraper(plain, http.address(), null)) {
                keptPlain = row("plain HTTP, kept connection", c::scrape);
            }
            try (Scraper c = new Scraper(tls, https.address(), right)) {
                keptTls = row("TLS and basic auth, kept connection (password remembered)", c::scrape);
            }
            double freshPlain = row("plain HTTP, a new connection per scrape", () -> once(plain, http.address(), null));
            double freshTls = row("TLS and basic auth, a new connection (full handshake) per scrape",
                    () -> once(tls, https.address(), right));
            double refused;
            try (Scraper c = new Scraper(tls, https.address(), wrong)) {
                refused = row("TLS, a wrong password: 401 after one bcrypt check (cost 10), kept connection", c::scrape);
            }
            System.out.printf(Locale.ROOT, "%nTLS and basic auth against plain HTTP: %.2fx on a kept connection, "
                    + "%.2fx with a new connection per scrape; a refusal takes %.0f ms%n",
                    keptTls / keptPlain, freshTls / freshPlain, refused / 1000);
        }
    }

    private static Object once(SocketFactory f, InetSocketAddress at, String authorization) throws IOException {
        try (Scraper c = new Scraper(f, at, authorization)) {
            return c.scrape();
        }
    }

    private static SSLContext trusting(Path cert) throws Exception {
        KeyStore store = KeyStore.getInstance("PKCS12");
        store.load(null, null);
        try (InputStream in = Files.newInputStream(cert)) {
            store.setCertificateEntry("server", CertificateFactory.getInstance("X.509").generateCertificate(in));
        }
        TrustManagerFactory tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
        tmf.init(store);
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(null, tmf.getTrustManagers(), null);
        return context;
    }

    private static String tool(Path dir, String... command) throws Exception {
        Process p = new ProcessBuilder(List.of(command)).directory(dir.toFile()).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IOException(command[0] + " ran past 60 s");
        }
        if (p.exitValue() != 0) throw new IOException(String.join(" ", command) + ": " + out);
        return out;
    }
}
