package com.orvanta.stellix.bench;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * The benchmark. Without arguments it runs every configuration, each in a
 * fresh JVM, and writes the report; with "--child WAY CASE" it is that JVM,
 * timing one case of one way of calling and printing one RESULT line.
 */
public final class Bench {
    private Bench() {}

    /** One configuration: a way of calling, a case, and whether it runs on the FFM JDK. */
    record Config(String way, String caseId, boolean ffmJdk) {
        String key() {
            return way + "|" + caseId + "|" + (ffmJdk ? "ffm-jdk" : "jdk");
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("--child")) {
            child(args[1], args[2]);
        } else {
            parent();
        }
    }

    // ---- child: one case in this JVM ---------------------------------------------

    private static Case.Set setFor(String way) throws ReflectiveOperationException {
        String name = switch (way) {
            case "bridge" -> "com.orvanta.stellix.bench.BridgeCases";
            case "jna" -> "com.orvanta.stellix.bench.JnaCases";
            case "ffm" -> "com.orvanta.stellix.bench.ffm.FfmCases";
            default -> "com.orvanta.stellix.bench.FloorCases";
        };
        // By name, so that a JVM loads the classes of its own way only (no JNA where it is not measured).
        return (Case.Set) Class.forName(name).getDeclaredConstructor().newInstance();
    }

    private static void child(String way, String caseId) throws Exception {
        Fixture.script();
        Case c = setFor(way).make(way, caseId);
        if (c == null) {
            throw new IllegalArgumentException("no case " + caseId + " for " + way);
        }
        c.check().run();
        Harness.Result r = Harness.measure(c.loop(),
                Long.getLong("bench.warmup.ms", 500) * 1_000_000L,
                Integer.getInteger("bench.rounds", 9),
                Long.getLong("bench.round.ms", 100) * 1_000_000L);
        System.out.printf(Locale.ROOT, "RESULT %.3f %.3f %.3f %.3f %.3f %d %d %s %d%n", r.median(), r.min(),
                r.p25(), r.p75(), r.max(), r.rounds(), r.callsPerRound(), System.getProperty("java.version"),
                Harness.sink & 1);
    }

    // ---- parent: every configuration, then the report -------------------------------

    private static String required(String property) {
        String value = System.getProperty(property);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException("missing -D" + property);
        }
        return value;
    }

    static List<Config> plan(boolean ffm) {
        List<Config> plan = new ArrayList<>();
        for (Report.Row row : Report.MAIN_ROWS) {
            plan.add(new Config("bridge", row.caseId(), false));
            plan.add(new Config("empty", row.caseId(), false));
            if (row.hasFloor()) {
                plan.add(new Config("floor", row.caseId(), false));
            }
            if (row.hasJna()) {
                plan.add(new Config("library", row.caseId(), false));
                plan.add(new Config("jna", row.caseId(), false));
                if (ffm) {
                    plan.add(new Config("ffm", row.caseId(), true));
                    plan.add(new Config("empty", row.caseId(), true));
                }
            }
        }
        for (String getter : BridgeCases.GETTERS_32.keySet().stream().sorted().toList()) {
            if (!getter.equals(Report.MAIN_GETTER_32)) {
                plan.add(new Config("bridge", "get32." + getter, false));
            }
        }
        for (String way : List.of("bridge", "floor", "jna")) {
            plan.add(new Config(way, "get32.huge", false));
        }
        if (ffm) {
            plan.add(new Config("ffm", "get32.huge", true));
        }
        plan.add(new Config("whole", "get32", false));
        plan.add(new Config("whole", "get32.huge", false));
        for (int steps = 1; steps <= Report.STEPS.size(); steps++) {
            plan.add(new Config("steps" + steps, "get64", false));
        }
        plan.add(new Config("region", "get64", false));
        return plan;
    }

    private static void parent() throws Exception {
        String mainJava = required("bench.java");
        String classpath = required("bench.classpath");
        String jnaClasspath = required("bench.jna.classpath");
        String libDir = required("bench.libdir");
        String stellix = required("bench.stellix");
        Path out = Path.of(required("bench.out"));
        String ffmJava = System.getProperty("bench.ffm.java", "");
        String ffmClasspath = System.getProperty("bench.ffm.classpath", "");
        boolean ffm = !ffmJava.isEmpty() && !ffmClasspath.isEmpty();
        List<String> jvmArgs = List.of(System.getProperty("bench.jvm.args", "-Xms512m -Xmx512m").trim().split("\\s+"));
        Pattern only = Pattern.compile(System.getProperty("bench.only", ".*"));
        Files.createDirectories(out);

        Launch launch = new Launch(mainJava, ffmJava, classpath, jnaClasspath, ffmClasspath, libDir, stellix,
                jvmArgs);
        List<Config> plan = plan(ffm).stream().filter(c -> only.matcher(c.key()).find()).toList();
        int passes = Integer.getInteger("bench.passes", 2);
        System.out.println("stellixJava benchmark: " + plan.size() + " configurations, one JVM each, " + passes
                + " passes");
        if (!ffm) {
            System.out.println("FFM: skipped, no JDK 22 or later given (configure with"
                    + " -DSTELLIX_BENCH_FFM_JDK=<its home> to measure it)");
        }
        // Other processes only ever add time, so of the passes each configuration keeps its fastest.
        Map<String, Report.Measured> best = new LinkedHashMap<>();
        List<Report.Measured> all = new ArrayList<>();
        long started = System.nanoTime();
        for (int pass = 1; pass <= passes; pass++) {
            int index = 0;
            for (Config config : plan) {
                index++;
                Report.Measured m = runChild(launch.command(config), config, pass);
                all.add(m);
                best.merge(config.key(), m, (a, b) -> b.median() < a.median() ? b : a);
                System.out.printf(Locale.ROOT, "[%d: %2d/%d] %-8s %-36s %s %10.1f ns/call (range %.1f%%)%n",
                        pass, index, plan.size(), config.way(), config.caseId(),
                        config.ffmJdk() ? "ffm-jdk" : "       ", m.median(), 100 * m.range());
            }
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        new Report(best, all, ffm, Report.Machine.describe(jnaClasspath), seconds).write(out,
                System.getProperty("bench.gnuplot", ""), System.getProperty("bench.chart", ""));
    }

    /** How a child JVM is started. */
    private record Launch(String mainJava, String ffmJava, String classpath, String jnaClasspath,
            String ffmClasspath, String libDir, String stellix, List<String> jvmArgs) {
        List<String> command(Config config) {
            List<String> command = new ArrayList<>();
            command.add(config.ffmJdk() ? ffmJava : mainJava);
            command.addAll(jvmArgs);
            if (config.ffmJdk()) {
                command.add("--enable-native-access=ALL-UNNAMED");
            }
            command.add("-Djava.library.path=" + libDir);
            command.add("-Dbench.stellix=" + stellix);
            for (String p : List.of("bench.warmup.ms", "bench.rounds", "bench.round.ms")) {
                if (System.getProperty(p) != null) {
                    command.add("-D" + p + "=" + System.getProperty(p));
                }
            }
            // JNA's jar only where JNA is measured, so no other JVM can load it.
            String cp = classpath;
            if (config.way().equals("jna")) {
                cp += File.pathSeparator + jnaClasspath;
            }
            if (config.way().equals("ffm")) {
                cp += File.pathSeparator + ffmClasspath;
            }
            command.addAll(List.of("-cp", cp, Bench.class.getName(), "--child", config.way(), config.caseId()));
            return command;
        }
    }

    private static Report.Measured runChild(List<String> command, Config config, int pass) throws IOException,
            InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String resultLine = null;
        StringBuilder output = new StringBuilder();
        try (BufferedReader reader = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = reader.readLine()) != null;) {
                if (line.startsWith("RESULT ")) {
                    resultLine = line;
                } else {
                    output.append(line).append('\n');
                }
            }
        }
        int exit = process.waitFor();
        if (exit != 0 || resultLine == null) {
            throw new IllegalStateException(config.key() + " failed (exit " + exit + "):\n" + output);
        }
        String[] f = resultLine.split(" ");
        return new Report.Measured(config, pass, Double.parseDouble(f[1]), Double.parseDouble(f[2]),
                Double.parseDouble(f[3]), Double.parseDouble(f[4]), Double.parseDouble(f[5]), Integer.parseInt(f[6]),
                Integer.parseInt(f[7]), f[8]);
    }
}
