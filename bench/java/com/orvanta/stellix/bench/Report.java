package com.orvanta.stellix.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.jar.JarFile;

/** The figures of one run: Markdown tables on the console and in results.md, the CSV files, and the chart. */
final class Report {
    /** The machine and the software measured on it. */
    record Machine(String cpu, int cpus, String os, String jdk, String ffmJdk, String jna) {
        static Machine describe(String jnaJar, String ffmJava) {
            String cpu = "unknown";
            try {
                for (String line : Files.readAllLines(Path.of("/proc/cpuinfo"))) {
                    if (line.startsWith("model name")) {
                        cpu = line.substring(line.indexOf(':') + 1).trim();
                        break;
                    }
                }
            } catch (IOException e) {
                // not Linux: the model stays unknown
            }
            String jna = "unknown";
            try (JarFile jar = new JarFile(jnaJar.split(java.io.File.pathSeparator)[0])) {
                jna = jar.getManifest().getMainAttributes().getValue("Implementation-Version");
            } catch (IOException e) {
                // the version stays unknown
            }
            return new Machine(cpu, Runtime.getRuntime().availableProcessors(),
                    System.getProperty("os.name") + " " + System.getProperty("os.version"),
                    System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version"), ffmJava, jna);
        }
    }

    private final Results results;
    private final List<Plan.Ratio> ratios;
    private final boolean ffm;
    private final Machine machine;
    private final int forks;
    private final double seconds;

    Report(Results results, List<Plan.Ratio> ratios, boolean ffm, Machine machine, int forks, double seconds) {
        this.results = results;
        this.ratios = ratios;
        this.ffm = ffm;
        this.machine = machine;
        this.forks = forks;
        this.seconds = seconds;
    }

    // ---- cells -------------------------------------------------------------------------

    private static String number(double v) {
        return Double.isNaN(v) ? "—" : v >= 10_000 ? String.format(Locale.ROOT, "%,.0f", v)
                : String.format(Locale.ROOT, "%.1f", v);
    }

    private static String spread(Stats.Summary s) {
        return String.format(Locale.ROOT, " ±%.0f%%", 100 * s.spread());
    }

    /** ns per call with the rounds' spread. */
    private static String ns(Stats.Summary s) {
        return s == null ? "—" : number(s.median()) + spread(s);
    }

    private static String ratioNumber(double v) {
        return v >= 100 ? String.format(Locale.ROOT, "%.0f", v) : v >= 10 ? String.format(Locale.ROOT, "%.1f", v)
                : String.format(Locale.ROOT, "%.2f", v);
    }

    /** A ratio with the rounds' spread. */
    private static String ratio(Stats.Summary s) {
        return s == null ? "—" : ratioNumber(s.median()) + spread(s);
    }

    private static String forks(Stats.Summary s) {
        return s == null ? "—" : ratioNumber(s.lowest()) + "–" + ratioNumber(s.highest());
    }

    private Stats.Summary ns(String group, String way, String caseId) {
        return results.ns(group, new Plan.Side(way, caseId));
    }

    private Stats.Summary ratio(String id) {
        for (Plan.Ratio r : ratios) {
            if (r.id().equals(id)) {
                return results.ratio(r);
            }
        }
        return null;
    }

    private static void table(StringBuilder out, List<String> header, List<List<String>> rows) {
        out.append("| ").append(String.join(" | ", header)).append(" |\n|");
        for (int i = 0; i < header.size(); i++) {
            out.append(i == 0 ? "---|" : "---:|");
        }
        out.append('\n');
        for (List<String> row : rows) {
            out.append("| ").append(String.join(" | ", row)).append(" |\n");
        }
        out.append('\n');
    }

    // ---- the report --------------------------------------------------------------------------

    String markdown() {
        StringBuilder out = new StringBuilder();
        String mainVersion = results.javaVersion(false);
        String ffmVersion = results.javaVersion(true);
        out.append(String.format(Locale.ROOT, "Machine: %s, %d CPUs; %s; %s; JNA %s%s. %d groups × %d forks, and"
                + " further forks where a judged ratio's forks scattered, in %.0f s.%n%n",
                machine.cpu(), machine.cpus(), machine.os(), machine.jdk(), machine.jna(),
                ffm ? "; FFM and the bridge beside it on JDK " + ffmVersion : "", results.groups().size(),
                forks, seconds));
        out.append("Each group of calls runs in one JVM, and again in a fresh JVM per fork. In a JVM every side"
                + " (the bridge, its baselines) has its own copy of the timing loop, so each call site inlines its"
                + " one target, and the sides take turns in short rounds, forwards and backwards. A ratio is taken"
                + " round by round within one JVM, its median over the JVM's rounds, then the median over the forks;"
                + " ± is half the rounds' interquartile range, and \"forks\" gives the lowest and the highest fork."
                + " ns per call are the median round, the median over the forks, and only informative: no goal is"
                + " judged on them. Ratios are the bridge's time over the other's: below 1 the bridge is faster.\n\n");

        // ---- every entry point against its floors and the alternatives
        List<List<String>> rows = new ArrayList<>();
        for (Plan.Row row : Plan.MAIN_ROWS) {
            String g = Plan.rowGroup(row.caseId());
            List<String> cells = new ArrayList<>(List.of(row.label(), "`" + row.shape() + "`",
                    ns(ns(g, "bridge", row.caseId()))));
            if (ffm) {
                cells.add(ns(ns(Plan.ffmRowGroup(row.caseId()), "bridge", row.caseId())));
            }
            cells.addAll(List.of(ns(ns(g, "empty", row.caseId())), ratio(ratio("empty." + row.caseId())),
                    row.hasFloor() ? ns(ns(g, "floor", row.caseId())) : "", row.hasFloor() ? ratio(ratio("floor."
                            + row.caseId())) : "",
                    row.hasJna() ? ns(ns(g, "library", row.caseId())) : "",
                    row.hasJna() ? ns(ns(g, "jna", row.caseId())) : "",
                    row.hasJna() ? ratio(ratio("jna." + row.caseId())) : ""));
            if (ffm) {
                cells.add(row.hasJna() ? ns(ns(Plan.ffmRowGroup(row.caseId()), "ffm", row.caseId())) : "");
                cells.add(row.hasJna() ? ratio(ratio("ffm." + row.caseId())) : "");
            }
            rows.add(cells);
        }
        List<String> header = new ArrayList<>(List.of("method", "Java shape", "bridge ns, JDK " + mainVersion));
        if (ffm) {
            header.add("bridge ns, JDK " + ffmVersion);
        }
        header.addAll(List.of("empty ns", "÷ empty", "holder floor ns", "÷ floor", "library alone ns", "JNA ns",
                "÷ JNA"));
        if (ffm) {
            header.addAll(List.of("FFM ns", "÷ FFM (JDK " + ffmVersion + ")"));
        }
        out.append("### Every entry point\n\n");
        table(out, header, rows);
        out.append("Empty: a native method of the same shape that returns at once. Holder floor: the same shape doing"
                + " only the JNI work the method cannot avoid, without the library: the holder check and element 0's"
                + " region write (open, session id), read and write around an empty function where the library would be called"
                + " (32-bit getter), fetch and store (64-bit"
                + " getter), the pool path's checks, clamp and byte buffer get/release, or the error text's"
                + " NewStringUTF. Library alone: the stand-in's operation called in a loop from native code, so the"
                + " bridge's time is about the holder floor plus this. JNA: direct mapping of the same stand-in"
                + " operation, wrapped in Java to behave as the bridge's method. "
                + (ffm ? "FFM: the same operation through the Foreign Function & Memory API, downcalls linked"
                        + " critical with heap access, wrapped likewise; its ratio is the bridge's time on the same"
                        + " JDK in the same JVM. " : "")
                + "STELLIX_ERROR_SUCCESS_get calls no library operation: without a bridge it is a Java constant.\n\n");

        if (ffm) {
            rows = new ArrayList<>();
            for (Plan.Row row : Plan.MAIN_ROWS) {
                if (!row.hasJna()) {
                    continue;
                }
                String g = Plan.ffmRowGroup(row.caseId());
                rows.add(List.of(row.label(), ns(ns(g, "ffm", row.caseId())), ns(ns(g, "empty", row.caseId())),
                        ratio(ratio("ffm-over-empty." + row.caseId())), ns(ns(g, "bridge", row.caseId())),
                        ratio(ratio("ffm." + row.caseId())), forks(ratio("ffm." + row.caseId()))));
            }
            out.append("### FFM, and the bridge beside it (JDK ").append(ffmVersion).append(")\n\n");
            table(out, List.of("method", "FFM ns", "empty JNI call ns", "FFM ÷ empty", "bridge ns", "bridge ÷ FFM",
                    "forks"), rows);
        }

        // ---- every 32-bit getter against the holder floor
        rows = new ArrayList<>();
        for (String getter : Plan.GETTERS_32) {
            String g = Plan.gettersGroup(getter);
            Stats.Summary floor = ratio("getter." + getter);
            rows.add(List.of(getter, ns(ns(g, "bridge", Plan.getterCase(getter))), ns(ns(g, "floor", "get32")),
                    ratio(floor), forks(floor), ratio(ratio("getter-empty." + getter))));
        }
        out.append("### The fifteen 32-bit getters, five to a JVM with the holder floor and the empty call\n\n");
        table(out, List.of("getter", "bridge ns", "holder floor ns, same JVM", "÷ holder floor", "forks",
                "÷ empty"), rows);

        // ---- holder length
        rows = new ArrayList<>();
        Map<String, String> holderWays = new LinkedHashMap<>();
        holderWays.put("bridge", "bridge");
        holderWays.put("floor", "holder floor");
        holderWays.put("jna", "JNA");
        holderWays.put("whole", "whole holder obtained and released (Get/ReleaseLongArrayElements)");
        for (Map.Entry<String, String> way : holderWays.entrySet()) {
            Stats.Summary r = ratio("holder." + way.getKey());
            rows.add(List.of(way.getValue(), ns(ns(Plan.HOLDER_GROUP, way.getKey(), "get32")),
                    ns(ns(Plan.HOLDER_GROUP, way.getKey(), "get32.huge")), ratio(r), forks(r)));
        }
        if (ffm) {
            for (String way : Plan.HOLDER_WAYS_FFM_JDK) {
                Stats.Summary r = ratio("ffm-jdk.holder." + way);
                rows.add(List.of((way.equals("ffm") ? "FFM" : "bridge") + ", JDK " + ffmVersion,
                        ns(ns(Plan.FFM_HOLDER_GROUP, way, "get32")), ns(ns(Plan.FFM_HOLDER_GROUP, way, "get32.huge")),
                        ratio(r), forks(r)));
            }
        }
        out.append("### A 32-bit getter's holder: length 1 against length 1,000,000\n\n");
        table(out, List.of("way", "length 1 ns", "length 1,000,000 ns", "ratio", "forks"), rows);

        steps(out);

        // ---- goals
        out.append("### Goals\n\n```\n");
        double widest = 0;
        String widestId = "—";
        for (Plan.Ratio r : ratios) {
            if (!r.judged()) {
                continue;
            }
            Stats.Summary s = results.ratio(r);
            if (s == null) {
                out.append("NOT RUN ").append(r.label()).append('\n');
                continue;
            }
            if (s.forkRange() > widest) {
                widest = s.forkRange();
                widestId = r.label();
            }
            boolean met = s.median() < r.limit();
            boolean forksAgree = (s.highest() < r.limit()) == met && (s.lowest() < r.limit()) == met;
            out.append(String.format(Locale.ROOT, "%s %s: %.3f ±%.1f%%, %d forks %.3f–%.3f%s%n", met ? "MET    "
                    : "MISSED ", r.label(), s.median(), 100 * s.spread(), s.forks().length, s.lowest(), s.highest(),
                    forksAgree ? "" : " (not every fork agrees)"));
        }
        out.append("```\n\n");
        out.append(String.format(Locale.ROOT, "The judged ratios' widest range between forks: %.1f%% (%s).%n",
                100 * widest, widestId));
        Stats.Summary inRow = ratio("get64-over-get32.row");
        if (inRow != null) {
            out.append(String.format(Locale.ROOT, "%nThe 64-bit getter ÷ a 32-bit getter in the main row's JVM, which also"
                    + " runs JNA's case: %s (forks %s); for information, the judged ratio above is taken in a JVM that"
                    + " runs the two getters alone.%n", ratio(inRow), forks(inRow)));
        }
        return out.toString();
    }

    private void steps(StringBuilder out) {
        if (!results.has(Plan.STEPS_GROUP)) {
            return;
        }
        String g = Plan.STEPS_GROUP;
        List<List<String>> rows = new ArrayList<>();
        rows.add(List.of("0", "empty call of the shape", ns(ns(g, "empty", "get64")), "", ""));
        Map<String, Double> byKind = new LinkedHashMap<>();
        Plan.Side previous = new Plan.Side("empty", "get64");
        for (int i = 1; i <= Plan.STEPS.size(); i++) {
            Plan.Side side = new Plan.Side("steps" + i, "get64");
            double step = results.difference(g, side, previous).median();
            byKind.merge(Plan.STEPS.get(i - 1).kind(), step, Double::sum);
            rows.add(List.of(String.valueOf(i), Plan.STEPS.get(i - 1).what(), ns(results.ns(g, side)),
                    String.format(Locale.ROOT, "%+.1f", step), Plan.STEPS.get(i - 1).kind()));
            previous = side;
        }
        out.append("### The 64-bit getter the JNI way, one step at a time\n\n");
        out.append("The way the bridge takes where the jar's Java half of the 64-bit getters cannot be found: each"
                + " row is the getter cut off after that step (benchmark library, same code as the bridge's), all in"
                + " one JVM; the step's cost is the median of its per-round difference to the row before.\n\n");
        table(out, List.of("steps", "last step added", "ns", "step ns", "kind"), rows);
        double all = results.difference(g, new Plan.Side("steps" + Plan.STEPS.size(), "get64"),
                new Plan.Side("empty", "get64")).median();
        rows = new ArrayList<>();
        for (Map.Entry<String, Double> e : byKind.entrySet()) {
            rows.add(List.of(e.getKey(), String.format(Locale.ROOT, "%.1f", e.getValue()),
                    String.format(Locale.ROOT, "%.0f%%", 100 * e.getValue() / all)));
        }
        table(out, List.of("kind", "ns", "share of the work beyond the empty call"), rows);
        Stats.Summary region = ratio("region");
        out.append(String.format(Locale.ROOT, "All steps: %s ns; the bridge's own getter, one call into its Java"
                + " half, in the same JVM: %s ns. The same getter the portable way, as a subclass of BigInteger is read (toByteArray folded, the"
                + " nine-byte form given to BigInteger(byte[]), the IDs found once): %s ns, %s× the bridge's"
                + " (forks %s).%n%n",
                ns(ns(g, "steps" + Plan.STEPS.size(), "get64")), ns(ns(g, "bridge", "get64")),
                ns(ns(g, "region", "get64")), ratio(region), forks(region)));
    }

    /** Every side of every fork: its calls per round, its median and every round's ns per call. */
    String csv() {
        StringBuilder out = new StringBuilder("group,jdk,java_version,fork,way,case,calls_per_round,median_ns,rounds_ns\n");
        for (Plan.Group g : results.groups().values()) {
            for (Results.GroupRun run : results.runs(g.id())) {
                for (Plan.Side side : g.sides()) {
                    double[] rounds = run.rounds().get(side.key());
                    if (rounds == null) {
                        continue;  // a further fork runs only the sides it is needed for
                    }
                    StringBuilder values = new StringBuilder();
                    for (double v : rounds) {
                        values.append(values.length() == 0 ? "" : " ").append(String.format(Locale.ROOT, "%.2f", v));
                    }
                    out.append(String.format(Locale.ROOT, "%s,%s,%s,%d,%s,%s,%d,%.3f,%s%n", g.id(),
                            g.ffmJdk() ? "ffm" : "main", run.javaVersion(), run.fork(), side.way(), side.caseId(),
                            run.calls().get(side.key()), Stats.median(rounds), values));
                }
            }
        }
        return out.toString();
    }

    String ratiosCsv() {
        StringBuilder out = new StringBuilder(Comparison.HEADER).append('\n');
        for (Plan.Ratio r : ratios) {
            Stats.Summary s = results.ratio(r);
            if (s != null) {
                out.append(Comparison.line(r, s)).append('\n');
            }
        }
        return out.toString();
    }

    /** The main table's figures, one cluster of bars per entry point, for gnuplot. */
    String chartData() {
        // label, way, on the FFM JDK
        List<Object[]> columns = new ArrayList<>(List.of(new Object[] {"bridge", "bridge", false},
                new Object[] {"empty JNI call", "empty", false}, new Object[] {"holder floor", "floor", false},
                new Object[] {"JNA", "jna", false}));
        if (ffm) {
            columns.add(new Object[] {"bridge, JDK " + results.javaVersion(true), "bridge", true});
            columns.add(new Object[] {"FFM", "ffm", true});
        }
        StringBuilder out = new StringBuilder("method");
        for (Object[] c : columns) {
            out.append(" \"").append(c[0]).append('"');
        }
        out.append('\n');
        for (Plan.Row row : Plan.MAIN_ROWS) {
            out.append('"').append(row.chartLabel()).append('"');
            for (Object[] c : columns) {
                String group = (Boolean) c[2] ? Plan.ffmRowGroup(row.caseId()) : Plan.rowGroup(row.caseId());
                Plan.Side side = new Plan.Side((String) c[1], row.caseId());
                boolean present = results.groups().containsKey(group)
                        && results.groups().get(group).sides().contains(side);
                Stats.Summary s = present ? results.ns(group, side) : null;
                out.append(' ').append(s == null ? "-" : String.format(Locale.ROOT, "%.2f", s.median()));
            }
            out.append('\n');
        }
        return out.toString();
    }

    void write(Path dir, String gnuplot, String chartScript) throws IOException, InterruptedException {
        String markdown = markdown();
        System.out.println();
        System.out.print(markdown);
        Files.writeString(dir.resolve("results.md"), markdown, StandardCharsets.UTF_8);
        Files.writeString(dir.resolve("results.csv"), csv(), StandardCharsets.UTF_8);
        Files.writeString(dir.resolve("ratios.csv"), ratiosCsv(), StandardCharsets.UTF_8);
        Path data = dir.resolve("chart.dat");
        Files.writeString(data, chartData(), StandardCharsets.UTF_8);
        Path png = dir.resolve("chart.png");
        if (gnuplot.isEmpty() || chartScript.isEmpty()) {
            System.out.println("chart: skipped, no gnuplot (apt-get install gnuplot-nox)");
        } else {
            String title = machine.cpu() + ", " + machine.cpus() + " CPUs; " + machine.jdk();
            Process p = new ProcessBuilder(gnuplot, "-e",
                    "data='" + data + "'; out='" + png + "'; heading='" + title.replace("'", "") + "'", chartScript)
                    .inheritIO().start();
            if (p.waitFor() != 0) {
                throw new IllegalStateException("gnuplot failed");
            }
        }
        System.out.println("written: " + dir.resolve("results.md") + ", results.csv, ratios.csv"
                + (gnuplot.isEmpty() ? "" : ", chart.png"));
    }
}
