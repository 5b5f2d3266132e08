package com.orvanta.stellix.bench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/** Two runs' ratios side by side: how far each moved, and whether any verdict changed. */
final class Comparison {
    /** One line of ratios.csv. */
    record Entry(String id, String label, double limit, double median, double lowest, double highest) {
        boolean judged() {
            return !Double.isNaN(limit);
        }

        String verdict() {
            return !judged() ? "" : median < limit ? "MET" : "MISSED";
        }
    }

    static final String HEADER = "id,label,limit,median,lowest_fork,highest_fork,spread,forks";

    static String line(Plan.Ratio r, Stats.Summary s) {
        StringBuilder forks = new StringBuilder();
        for (double f : s.forks()) {
            forks.append(forks.length() == 0 ? "" : " ").append(String.format(Locale.ROOT, "%.4f", f));
        }
        return String.format(Locale.ROOT, "%s,\"%s\",%s,%.4f,%.4f,%.4f,%.4f,%s", r.id(), r.label().replace("\"", "'"),
                r.judged() ? String.format(Locale.ROOT, "%.2f", r.limit()) : "", s.median(), s.lowest(), s.highest(),
                s.spread(), forks);
    }

    static Map<String, Entry> read(Path csv) throws IOException {
        Map<String, Entry> entries = new LinkedHashMap<>();
        List<String> lines = Files.readAllLines(csv);
        for (String line : lines.subList(1, lines.size())) {
            // id,"label",limit,median,lowest,highest,...: the label is the only quoted field
            int open = line.indexOf('"');
            int close = line.indexOf('"', open + 1);
            String id = line.substring(0, open - 1);
            String label = line.substring(open + 1, close);
            String[] rest = line.substring(close + 2).split(",");
            entries.put(id, new Entry(id, label, rest[0].isEmpty() ? Double.NaN : Double.parseDouble(rest[0]),
                    Double.parseDouble(rest[1]), Double.parseDouble(rest[2]), Double.parseDouble(rest[3])));
        }
        return entries;
    }

    private final List<Entry[]> pairs;

    private Comparison(List<Entry[]> pairs) {
        this.pairs = pairs;
    }

    static Comparison of(Map<String, Entry> a, Map<String, Entry> b) {
        List<Entry[]> pairs = new ArrayList<>();
        for (Entry e : a.values()) {
            Entry other = b.get(e.id());
            if (other != null) {
                pairs.add(new Entry[] {e, other});
            }
        }
        return new Comparison(pairs);
    }

    private static double change(Entry[] p) {
        return p[1].median() / p[0].median() - 1;
    }

    String markdown(String nameA, String nameB) {
        StringBuilder out = new StringBuilder("### Against " + nameA + "\n\n");
        out.append("| judged ratio | ").append(nameA).append(" | ").append(nameB).append(" | change | verdicts |\n");
        out.append("|---|---:|---:|---:|---|\n");
        double worstJudged = 0;
        String worstJudgedId = "—";
        int flips = 0;
        int judged = 0;
        for (Entry[] p : pairs) {
            if (!p[0].judged()) {
                continue;
            }
            judged++;
            double change = change(p);
            if (Math.abs(change) > Math.abs(worstJudged)) {
                worstJudged = change;
                worstJudgedId = p[0].id();
            }
            boolean flip = !p[0].verdict().equals(p[1].verdict());
            flips += flip ? 1 : 0;
            out.append(String.format(Locale.ROOT, "| %s | %.3f | %.3f | %+.1f%% | %s |%n", p[0].label(), p[0].median(),
                    p[1].median(), 100 * change, flip ? "**" + p[0].verdict() + " → " + p[1].verdict() + "**"
                            : p[1].verdict()));
        }
        double worstOther = 0;
        String worstOtherId = "—";
        int others = 0;
        for (Entry[] p : pairs) {
            if (!p[0].judged()) {
                others++;
                if (Math.abs(change(p)) > Math.abs(worstOther)) {
                    worstOther = change(p);
                    worstOtherId = p[0].label();
                }
            }
        }
        out.append(String.format(Locale.ROOT, "%nJudged ratios: %d, the largest change %+.1f%% (%s), verdicts changed:"
                + " %d. Other ratios: %d, the largest change %+.1f%% (%s).%n", judged, 100 * worstJudged,
                worstJudgedId, flips, others, 100 * worstOther, worstOtherId));
        return out.toString();
    }
}
