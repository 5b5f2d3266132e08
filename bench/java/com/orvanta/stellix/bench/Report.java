package com.orvanta.stellix.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.jar.JarFile;

/** The figures of one run: Markdown tables on the console and in results.md, results.csv, and the chart. */
final class Report {
    /** A row of the main table: one entry point, and which baselines it has. */
    record Row(String caseId, String label, String chartLabel, String shape, boolean hasFloor, boolean hasJna) {}

    static final String MAIN_GETTER_32 = "Stellix_GetMemUsedMB";

    static final List<Row> MAIN_ROWS = List.of(
            new Row("success", "STELLIX_ERROR_SUCCESS_get", "SUCCESS_get", "int f()", false, false),
            new Row("update", "Stellix_UpdateInfo", "UpdateInfo", "int f(long)", false, true),
            new Row("open", "Stellix_OpenHandle", "OpenHandle", "int f(long[])", true, true),
            new Row("session", "Stellix_GetSessionId", "GetSessionId", "int f(long, long[])", true, true),
            new Row("get32", "32-bit getter (" + MAIN_GETTER_32 + ")", "32-bit getter", "int f(long, long[])", true,
                    true),
            new Row("get64", "64-bit getter (Stellix_GetCpuUsedMs)", "64-bit getter", "int f(long, BigInteger[])",
                    true, true),
            new Row("pool64", "Stellix_GetResourcePoolPath, 64 B buffer", "PoolPath 64 B",
                    "int f(long, int[], byte[])", true, true),
            new Row("pool4k", "Stellix_GetResourcePoolPath, 4 KiB buffer", "PoolPath 4 KiB",
                    "int f(long, int[], byte[])", true, true),
            new Row("text", "Stellix_GetErrorText", "GetErrorText", "String f(int)", true, true));

    /** What each step of the 64-bit getter adds, and which kind of cost it is. */
    record Step(String what, String kind) {}

    static final List<Step> STEPS = List.of(
            new Step("holder check, element 0 fetched (GetArrayLength, GetObjectArrayElement)", "holder"),
            new Step("GetObjectClass, GetMethodID toByteArray", "lookups"),
            new Step("CallObjectMethod toByteArray (a Java call that allocates the byte form)", "call into Java"),
            new Step("byte form obtained, folded, released (Get/ReleaseByteArrayElements)", "conversion"),
            new Step("the library operation", "library"),
            new Step("NewByteArray(9)", "allocation"),
            new Step("nine bytes obtained, filled, released (Get/ReleaseByteArrayElements)", "conversion"),
            new Step("FindClass java/math/BigInteger", "lookups"),
            new Step("GetMethodID <init> ([B)V", "lookups"),
            new Step("NewObject BigInteger(byte[]) (allocates, runs the constructor)", "allocation"),
            new Step("SetObjectArrayElement", "holder"));

    /** One configuration's figures, ns per call. */
    record Measured(Bench.Config config, int pass, double median, double min, double p25, double p75, double max, int rounds,
            int callsPerRound, String javaVersion) {
        /** The rounds' full range relative to their median. */
        double range() {
            return (max - min) / median;
        }
    }

    /** The machine and the software measured on it. */
    record Machine(String cpu, int cpus, String os, String jdk, String jna) {
        static Machine describe(String jnaJar) {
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
                    System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version"), jna);
        }
    }

    private final Map<String, Measured> results;
    private final List<Measured> everyPass;
    private final boolean ffm;
    private final Machine machine;
    private final double seconds;
    private final List<String> goals = new ArrayList<>();

    /** results: each configuration's fastest pass; everyPass: every JVM's figures. */
    Report(Map<String, Measured> results, List<Measured> everyPass, boolean ffm, Machine machine, double seconds) {
        this.results = results;
        this.everyPass = everyPass;
        this.ffm = ffm;
        this.machine = machine;
        this.seconds = seconds;
    }

    private Measured get(String way, String caseId, boolean ffmJdk) {
        return results.get(new Bench.Config(way, caseId, ffmJdk).key());
    }

    private Measured get(String way, String caseId) {
        return get(way, caseId, false);
    }

    private static String ns(Measured m) {
        if (m == null) {
            return "—";
        }
        return m.median() >= 10_000 ? String.format(Locale.ROOT, "%,.0f", m.median())
                : String.format(Locale.ROOT, "%.1f", m.median());
    }

    private static String ratio(Measured a, Measured b) {
        return a == null || b == null ? "—" : String.format(Locale.ROOT, "%.2f", a.median() / b.median());
    }

    private static double ratioValue(Measured a, Measured b) {
        return a == null || b == null ? Double.NaN : a.median() / b.median();
    }

    private static String range(Measured m) {
        return m == null ? "—" : String.format(Locale.ROOT, "%.0f%%", 100 * m.range());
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

    /** ratio: the measured ratio, NaN when a configuration was not run; met when below limit. */
    private void goal(double ratio, double limit, String text) {
        goals.add((Double.isNaN(ratio) ? "NOT RUN " : ratio < limit ? "MET     " : "MISSED  ") + text);
    }

    String markdown() {
        StringBuilder out = new StringBuilder();
        int passes = everyPass.size() / Math.max(1, results.size());
        out.append(String.format(Locale.ROOT,
                "Machine: %s, %d CPUs; %s; %s; JNA %s. %d configurations × %d passes in %.0f s.%n%n", machine.cpu(),
                machine.cpus(), machine.os(), machine.jdk(), machine.jna(), results.size(), passes, seconds));
        out.append("ns per call: the median of a configuration's timed rounds, each configuration in a fresh JVM,"
                + " the fastest of its passes (other load on the machine only ever adds time); range is that"
                + " pass's (slowest − fastest round) / median. Ratios are the bridge's time over the other's:"
                + " below 1 the bridge is faster.\n\n");

        // ---- every entry point against its floors and the alternatives
        List<List<String>> rows = new ArrayList<>();
        for (Row row : MAIN_ROWS) {
            Measured bridge = get("bridge", row.caseId());
            Measured empty = get("empty", row.caseId());
            Measured floor = get("floor", row.caseId());
            Measured jna = get("jna", row.caseId());
            List<String> cells = new ArrayList<>(List.of(row.label(), "`" + row.shape() + "`", ns(bridge),
                    range(bridge), ns(empty), ratio(bridge, empty), ns(floor), ratio(bridge, floor),
                    ns(get("library", row.caseId())), ns(jna), ratio(bridge, jna)));
            if (ffm) {
                Measured viaFfm = get("ffm", row.caseId(), true);
                cells.add(ns(viaFfm));
                cells.add(ratio(bridge, viaFfm));
            }
            rows.add(cells);
        }
        List<String> header = new ArrayList<>(List.of("method", "Java shape", "bridge ns", "range", "empty ns",
                "÷ empty", "holder floor ns", "÷ floor", "library alone ns", "JNA ns", "÷ JNA"));
        if (ffm) {
            header.addAll(List.of("FFM ns", "÷ FFM"));
        }
        out.append("### Every entry point\n\n");
        table(out, header, rows);
        out.append("Empty: a native method of the same shape that returns at once. Holder floor: the same shape doing"
                + " only the JNI work the method cannot avoid, without the library: the holder check and element 0's"
                + " region write (open, session id), read and write (32-bit getter), fetch and store (64-bit"
                + " getter), the pool path's checks, clamp and byte buffer get/release, or the error text's"
                + " NewStringUTF. Library alone: the stand-in's operation called in a loop from native code, so the bridge's time is about the holder floor plus this. JNA: direct mapping of the same stand-in operation, wrapped in Java to behave as"
                + " the bridge's method. STELLIX_ERROR_SUCCESS_get calls no library operation: without a bridge it"
                + " is a Java constant.\n\n");

        // ---- FFM, against the empty JNI call on its own JDK
        if (ffm) {
            rows = new ArrayList<>();
            for (Row row : MAIN_ROWS) {
                Measured viaFfm = get("ffm", row.caseId(), true);
                if (viaFfm != null) {
                    Measured empty = get("empty", row.caseId(), true);
                    rows.add(List.of(row.label(), ns(viaFfm), range(viaFfm), ns(empty), ratio(viaFfm, empty),
                            ns(get("bridge", row.caseId()))));
                }
            }
            String version = results.values().stream().filter(m -> m.config().ffmJdk()).map(Measured::javaVersion)
                    .findFirst().orElse("?");
            out.append("### FFM (JDK ").append(version).append(", downcalls linked critical with heap access)\n\n");
            table(out, List.of("method", "FFM ns", "range", "empty JNI ns on that JDK", "FFM ÷ empty", "bridge ns"),
                    rows);
        } else {
            out.append("FFM: skipped, no JDK 22 or later was given (setting STELLIX_BENCH_FFM_JDK).\n\n");
        }

        // ---- every 32-bit getter against the holder floor
        Measured floor32 = get("floor", "get32");
        Measured empty32 = get("empty", "get32");
        rows = new ArrayList<>();
        double worst = 0;
        String worstName = "";
        for (String name : BridgeCases.GETTERS_32.keySet().stream().sorted().toList()) {
            Measured m = get("bridge", name.equals(MAIN_GETTER_32) ? "get32" : "get32." + name);
            double r = ratioValue(m, floor32);
            if (!Double.isNaN(r) && r > worst) {
                worst = r;
                worstName = name;
            }
            rows.add(List.of(name, ns(m), range(m), ratio(m, floor32), ratio(m, empty32)));
        }
        out.append("### The fifteen 32-bit getters\n\n");
        table(out, List.of("getter", "bridge ns", "range", "÷ holder floor", "÷ empty"), rows);
        Measured main32 = get("bridge", "get32");
        Measured library32 = get("library", "get32");
        goal(worst == 0 ? Double.NaN : worst, 1.2, String.format(Locale.ROOT,
                "every 32-bit getter within 1.2× the holder floor (%s ns): worst %.2f× (%s); %s over the floor"
                        + " is %.1f ns, the library alone %s ns", ns(floor32), worst, worstName, MAIN_GETTER_32,
                main32 == null || floor32 == null ? Double.NaN : main32.median() - floor32.median(),
                ns(library32)));

        // ---- holder length
        rows = new ArrayList<>();
        List<String[]> scaled = new ArrayList<>(List.of(new String[] {"bridge", "bridge"},
                new String[] {"floor", "holder floor"}, new String[] {"jna", "JNA"}));
        if (ffm) {
            scaled.add(new String[] {"ffm", "FFM"});
        }
        scaled.add(new String[] {"whole", "whole holder obtained and released (Get/ReleaseLongArrayElements)"});
        for (String[] way : scaled) {
            boolean onFfm = way[0].equals("ffm");
            Measured one = get(way[0], "get32", onFfm);
            Measured huge = get(way[0], "get32.huge", onFfm);
            rows.add(List.of(way[1], ns(one), ns(huge), ratio(huge, one)));
        }
        out.append("### A 32-bit getter's holder: length 1 against length 1,000,000\n\n");
        table(out, List.of("way", "length 1 ns", "length 1,000,000 ns", "ratio"), rows);
        double sizeRatio = ratioValue(get("bridge", "get32.huge"), get("bridge", "get32"));
        goal(sizeRatio, 1.2, String.format(Locale.ROOT, "holder length 1,000,000 over length 1 below 1.2: %.2f",
                sizeRatio));

        // ---- the 64-bit getter, step by step
        rows = new ArrayList<>();
        Measured previous = get("empty", "get64");
        rows.add(List.of("0", "empty call of the shape", ns(previous), "", ""));
        Map<String, Double> byKind = new java.util.LinkedHashMap<>();
        for (int i = 1; i <= STEPS.size(); i++) {
            Measured m = get("steps" + i, "get64");
            double step = m == null || previous == null ? Double.NaN : m.median() - previous.median();
            byKind.merge(STEPS.get(i - 1).kind(), step, Double::sum);
            rows.add(List.of(String.valueOf(i), STEPS.get(i - 1).what(), ns(m),
                    String.format(Locale.ROOT, "%+.1f", step), STEPS.get(i - 1).kind()));
            previous = m;
        }
        out.append("### The 64-bit getter, one step at a time\n\n");
        out.append("Each row is the getter cut off after that step (benchmark library, same code as the bridge's);"
                + " the step's cost is the difference to the row before.\n\n");
        table(out, List.of("steps", "last step added", "ns", "step ns", "kind"), rows);
        rows = new ArrayList<>();
        Measured whole64 = get("steps" + STEPS.size(), "get64");
        Measured empty64 = get("empty", "get64");
        for (Map.Entry<String, Double> e : byKind.entrySet()) {
            rows.add(List.of(e.getKey(), String.format(Locale.ROOT, "%.1f", e.getValue()),
                    whole64 == null || empty64 == null ? "—" : String.format(Locale.ROOT, "%.0f%%",
                            100 * e.getValue() / (whole64.median() - empty64.median()))));
        }
        table(out, List.of("kind", "ns", "share of the work beyond the empty call"), rows);
        Measured region = get("region", "get64");
        Measured bridge64 = get("bridge", "get64");
        out.append(String.format(Locale.ROOT, "All steps: %s ns; the bridge's own getter: %s ns. The same getter"
                        + " with region calls for both byte forms (GetByteArrayRegion of the form's last eight bytes,"
                        + " SetByteArrayRegion of the nine): %s ns, %s× the bridge's.%n%n", ns(whole64),
                ns(bridge64), ns(region), ratio(region, bridge64)));

        // ---- goals
        for (Row row : MAIN_ROWS) {
            if (row.hasJna()) {
                double r = ratioValue(get("bridge", row.caseId()), get("jna", row.caseId()));
                goal(r, 1, String.format(Locale.ROOT, "faster than JNA: %s, %.2f× JNA's time", row.label(), r));
            }
        }
        out.append("### Goals\n\n```\n");
        goals.forEach(g -> out.append(g).append('\n'));
        out.append("```\n");
        return out.toString();
    }

    String csv() {
        StringBuilder out = new StringBuilder(
                "way,case,jdk,java_version,pass,kept,median_ns,min_ns,p25_ns,p75_ns,max_ns,rounds,calls_per_round\n");
        for (Measured m : everyPass) {
            out.append(String.format(Locale.ROOT, "%s,%s,%s,%s,%d,%s,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%d%n",
                    m.config().way(), m.config().caseId(), m.config().ffmJdk() ? "ffm" : "main", m.javaVersion(),
                    m.pass(), results.get(m.config().key()) == m ? "yes" : "no", m.median(), m.min(), m.p25(),
                    m.p75(), m.max(), m.rounds(), m.callsPerRound()));
        }
        return out.toString();
    }

    /** The main table's figures, one cluster of bars per entry point, for gnuplot. */
    String chartData() {
        List<String[]> columns = new ArrayList<>(List.of(new String[] {"bridge", "bridge"},
                new String[] {"empty", "empty JNI call"}, new String[] {"floor", "holder floor"},
                new String[] {"jna", "JNA"}));
        if (ffm) {
            columns.add(new String[] {"ffm", "FFM"});
        }
        StringBuilder out = new StringBuilder("method");
        for (String[] c : columns) {
            out.append(" \"").append(c[1]).append('"');
        }
        out.append('\n');
        for (Row row : MAIN_ROWS) {
            out.append('"').append(row.chartLabel()).append('"');
            for (String[] c : columns) {
                Measured m = get(c[0], row.caseId(), c[0].equals("ffm"));
                out.append(' ').append(m == null ? "-" : String.format(Locale.ROOT, "%.2f", m.median()));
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
        System.out.println("written: " + dir.resolve("results.md") + ", " + dir.resolve("results.csv")
                + (gnuplot.isEmpty() ? "" : ", " + png));
    }
}
