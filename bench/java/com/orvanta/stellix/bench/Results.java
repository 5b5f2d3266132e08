package com.orvanta.stellix.bench;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** Every round of every side of every fork, and the figures taken from them. */
final class Results {
    /** One group's JVM in one fork: ns per call of each side in each round. */
    record GroupRun(int fork, String javaVersion, Map<String, double[]> rounds, Map<String, Integer> calls) {}

    private final Map<String, Plan.Group> groups = new LinkedHashMap<>();
    private final Map<String, List<GroupRun>> runs = new LinkedHashMap<>();

    Results(List<Plan.Group> plan) {
        for (Plan.Group g : plan) {
            groups.put(g.id(), g);
            runs.put(g.id(), new ArrayList<>());
        }
    }

    void add(String groupId, GroupRun run) {
        runs.get(groupId).add(run);
    }

    Map<String, Plan.Group> groups() {
        return groups;
    }

    List<GroupRun> runs(String groupId) {
        return runs.getOrDefault(groupId, List.of());
    }

    boolean has(String groupId) {
        return !runs(groupId).isEmpty();
    }

    /** Over the forks that ran every side named; a further fork may run only the sides it is needed for. */
    private List<Stats.InFork> perFork(String groupId, List<Plan.Side> needs,
            java.util.function.Function<GroupRun, double[]> values) {
        List<Stats.InFork> forks = new ArrayList<>();
        for (GroupRun run : runs(groupId)) {
            if (needs.stream().allMatch(s -> run.rounds().containsKey(s.key()))) {
                forks.add(Stats.InFork.of(values.apply(run)));
            }
        }
        return forks;
    }

    private static double[] rounds(GroupRun run, Plan.Side side) {
        double[] r = run.rounds().get(side.key());
        if (r == null) {
            throw new IllegalArgumentException("no side " + side.key() + " in fork " + run.fork());
        }
        return r;
    }

    /** ns per call of a side; null when its group did not run. */
    Stats.Summary ns(String groupId, Plan.Side side) {
        return has(groupId) ? Stats.Summary.of(perFork(groupId, List.of(side), run -> rounds(run, side))) : null;
    }

    /** The median of the per-round ratios numerator ÷ denominator, fork by fork; null when not run. */
    Stats.Summary ratio(String groupId, Plan.Side numerator, Plan.Side denominator) {
        return has(groupId) ? Stats.Summary.of(perFork(groupId, List.of(numerator, denominator),
                run -> Stats.pairwise(rounds(run, numerator),
                rounds(run, denominator), (a, b) -> a / b))) : null;
    }

    Stats.Summary ratio(Plan.Ratio r) {
        return ratio(r.group(), r.numerator(), r.denominator());
    }

    /** The median of the per-round differences a − b in ns, fork by fork; null when not run. */
    Stats.Summary difference(String groupId, Plan.Side a, Plan.Side b) {
        return has(groupId) ? Stats.Summary.of(perFork(groupId, List.of(a, b), run -> Stats.pairwise(rounds(run, a),
                rounds(run, b), (x, y) -> x - y))) : null;
    }

    /** The Java version the JVMs of the main JDK, or of the FFM JDK, reported. */
    String javaVersion(boolean ffmJdk) {
        for (Map.Entry<String, List<GroupRun>> e : runs.entrySet()) {
            if (groups.get(e.getKey()).ffmJdk() == ffmJdk && !e.getValue().isEmpty()) {
                return e.getValue().get(0).javaVersion();
            }
        }
        return "?";
    }
}
