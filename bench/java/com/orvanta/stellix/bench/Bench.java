package com.orvanta.stellix.bench;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * The benchmark. Without arguments it runs every group of the plan in a fresh
 * JVM, fork after fork, and writes the report; with "--child ..." it is one
 * such JVM (see {@link Child}).
 */
public final class Bench {
    private Bench() {}

    public static void main(String[] args) throws Exception {
        if (args.length >= 5 && args[0].equals("--child")) {
            List<Plan.Side> sides = Arrays.stream(args, 4, args.length).map(Plan.Side::parse).toList();
            Child.run(Integer.parseInt(args[1]), Long.parseLong(args[2]) * 1_000L, Long.parseLong(args[3]) * 1_000_000L,
                    sides);
        } else if (args.length == 3 && args[0].equals("--compare")) {
            System.out.print(Comparison.of(Comparison.read(Path.of(args[1])), Comparison.read(Path.of(args[2])))
                    .markdown(args[1], args[2]));
        } else {
            parent();
        }
    }

    private static String required(String property) {
        String value = System.getProperty(property);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException("missing -D" + property);
        }
        return value;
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
        int forks = Integer.getInteger("bench.forks", 7);
        int rounds = Integer.getInteger("bench.rounds", 20);
        long roundMicros = Long.getLong("bench.round.us", 5_000);
        long warmupMs = Long.getLong("bench.warmup.ms", 100);
        Files.createDirectories(out);

        // The previous run's ratios, to say at the end how far this run agrees with it.
        Path ratiosFile = out.resolve("ratios.csv");
        Map<String, Comparison.Entry> previous = Files.exists(ratiosFile) ? Comparison.read(ratiosFile) : null;

        Launch launch = new Launch(mainJava, ffmJava, classpath, jnaClasspath, ffmClasspath, libDir, stellix,
                jvmArgs, List.of(String.valueOf(rounds), String.valueOf(roundMicros), String.valueOf(warmupMs)));
        List<Plan.Group> plan = Plan.groups(ffm).stream().filter(g -> only.matcher(g.id()).find()).toList();
        List<Plan.Ratio> ratios = Plan.ratios(ffm).stream().filter(r -> plan.stream()
                .anyMatch(g -> g.id().equals(r.group()))).toList();
        int sides = plan.stream().mapToInt(g -> g.sides().size()).sum();
        System.out.printf(Locale.ROOT, "stellixJava benchmark: %d groups (%d sides), one JVM per group and fork, %d"
                + " forks, %d rounds of %.1f ms per side%n", plan.size(), sides, forks, rounds, roundMicros / 1e3);
        System.out.println(ffm ? "FFM: on " + ffmJava
                : "FFM: skipped, no JDK 22 or later found (configure with -DSTELLIX_BENCH_FFM_JDK=<its home>)");
        Results results = new Results(plan);
        long started = System.nanoTime();
        for (int fork = 1; fork <= forks; fork++) {
            int index = 0;
            for (Plan.Group group : plan) {
                index++;
                long t0 = System.nanoTime();
                Results.GroupRun run = runChild(launch.command(group), group, fork);
                results.add(group.id(), run);
                StringBuilder line = new StringBuilder(String.format(Locale.ROOT, "[fork %d/%d %2d/%d] %-13s %4.1f s ",
                        fork, forks, index, plan.size(), group.id(), (System.nanoTime() - t0) / 1e9));
                for (Plan.Ratio r : ratios) {
                    if (r.group().equals(group.id()) && r.judged()) {
                        double[] perRound = Stats.pairwise(run.rounds().get(r.numerator().key()),
                                run.rounds().get(r.denominator().key()), (a, b) -> a / b);
                        line.append(String.format(Locale.ROOT, " %s %.2f", r.id(), Stats.median(perRound)));
                    }
                }
                System.out.println(line);
            }
        }
        // A judged ratio whose forks scatter (one of its sides has a speed of its own per JVM) gets
        // further forks of just its two sides, until its median is known to within the error allowed
        // and to lie on one side of its limit.
        int maxForks = Integer.getInteger("bench.forks.max", 3 * forks);
        double allowed = Double.parseDouble(System.getProperty("bench.median.error", "0.015"));
        for (Plan.Group group : plan) {
            while (true) {
                List<Plan.Side> needed = new ArrayList<>();
                String why = "";
                for (Plan.Ratio r : ratios) {
                    if (!r.group().equals(group.id()) || !r.judged()) {
                        continue;
                    }
                    Stats.Summary s = results.ratio(r);
                    double error = Stats.medianError(s.forks());
                    boolean decided = Stats.decided(s.forks(), r.limit());
                    if ((error > allowed || !decided) && s.forks().length < maxForks) {
                        for (Plan.Side side : List.of(r.numerator(), r.denominator())) {
                            if (!needed.contains(side)) {
                                needed.add(side);
                            }
                        }
                        why += Double.isInfinite(error) ? String.format(Locale.ROOT, " %s, %d forks too few", r.id(),
                                s.forks().length) : String.format(Locale.ROOT, " %s ±%.1f%% over %d forks%s", r.id(),
                                100 * error, s.forks().length, decided ? "" : ", its verdict undecided");
                    }
                }
                if (needed.isEmpty()) {
                    break;
                }
                List<Plan.Side> partSides = group.sides().stream().filter(needed::contains).toList();
                Plan.Group part = new Plan.Group(group.id(), group.ffmJdk(), partSides);
                long t0 = System.nanoTime();
                int fork = results.runs(group.id()).size() + 1;
                results.add(group.id(), runChild(launch.command(part), part, fork));
                System.out.printf(Locale.ROOT, "[further fork %d] %-13s %4.1f s  for%s%n", fork, group.id(),
                        (System.nanoTime() - t0) / 1e9, why);
            }
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        Report report = new Report(results, ratios, ffm, Report.Machine.describe(jnaClasspath, ffmJava), forks,
                seconds);
        report.write(out, System.getProperty("bench.gnuplot", ""), System.getProperty("bench.chart", ""));
        if (previous != null) {
            Comparison comparison = Comparison.of(previous, Comparison.read(ratiosFile));
            String text = comparison.markdown("the previous run", "this run");
            Files.writeString(out.resolve("comparison.md"), text, StandardCharsets.UTF_8);
            System.out.println();
            System.out.print(text);
        }
    }

    /** How a child JVM is started. */
    private record Launch(String mainJava, String ffmJava, String classpath, String jnaClasspath,
            String ffmClasspath, String libDir, String stellix, List<String> jvmArgs, List<String> timing) {
        List<String> command(Plan.Group group) {
            List<String> command = new ArrayList<>();
            command.add(group.ffmJdk() ? ffmJava : mainJava);
            command.addAll(jvmArgs);
            if (group.ffmJdk()) {
                command.add("--enable-native-access=ALL-UNNAMED");
            }
            command.add("-Djava.library.path=" + libDir);
            command.add("-Dbench.stellix=" + stellix);
            // JNA's jar only where JNA is measured, so no other JVM can load it.
            String cp = classpath;
            if (group.uses("jna")) {
                cp += File.pathSeparator + jnaClasspath;
            }
            if (group.uses("ffm")) {
                cp += File.pathSeparator + ffmClasspath;
            }
            command.addAll(List.of("-cp", cp, Bench.class.getName(), "--child"));
            command.addAll(timing);
            group.sides().forEach(s -> command.add(s.key()));
            return command;
        }
    }

    private static Results.GroupRun runChild(List<String> command, Plan.Group group, int fork)
            throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        Map<String, double[]> rounds = new LinkedHashMap<>();
        Map<String, Integer> calls = new HashMap<>();
        String javaVersion = null;
        StringBuilder output = new StringBuilder();
        try (BufferedReader reader = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = reader.readLine()) != null;) {
                String[] f = line.split(" ");
                if (f[0].equals("SIDE") && f.length > 3) {
                    calls.put(f[1], Integer.parseInt(f[2]));
                    rounds.put(f[1], Arrays.stream(f, 3, f.length).mapToDouble(Double::parseDouble).toArray());
                } else if (f[0].equals("JAVA") && f.length == 2) {
                    javaVersion = f[1];
                } else if (!f[0].equals("SINK")) {
                    output.append(line).append('\n');
                }
            }
        }
        int exit = process.waitFor();
        boolean complete = group.sides().stream().allMatch(s -> rounds.containsKey(s.key()));
        if (exit != 0 || !complete || javaVersion == null) {
            throw new IllegalStateException(group.id() + " failed (exit " + exit + "):\n" + output);
        }
        return new Results.GroupRun(fork, javaVersion, rounds, calls);
    }
}
