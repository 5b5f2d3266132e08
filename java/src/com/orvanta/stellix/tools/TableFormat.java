package com.orvanta.stellix.tools;

/**
 * A table of name and value, for people. Repeated samples each get a header line with their number
 * and time, and a blank line between them.
 */
record TableFormat(boolean headers) implements Format {
    @Override
    public String format(Sample sample) {
        StringBuilder b = new StringBuilder();
        if (headers) {
            if (sample.number() > 1) b.append(NEWLINE);
            b.append("sample ").append(sample.number()).append(" at ").append(sample.time()).append(NEWLINE);
        }
        int width = sample.rows().stream().mapToInt(r -> r.figure().length()).max().orElse(0);
        for (Figures.Row r : sample.rows()) {
            b.append(String.format("%-" + width + "s  %s", r.figure(), r.shown()).stripTrailing()).append(NEWLINE);
        }
        return b.toString();
    }
}
