package com.orvanta.stellix.tools;

import java.time.Instant;
import java.util.List;

/** One way of writing samples out. */
interface Format {
    /** One sample: its number from 1, when it began, and every figure read. */
    record Sample(long number, Instant time, List<Figures.Row> rows) {}

    /** The line ending of the platform, as println would write it. */
    String NEWLINE = System.lineSeparator();

    /** The text of one sample, each line ending in {@link #NEWLINE}. */
    String format(Sample sample);
}
