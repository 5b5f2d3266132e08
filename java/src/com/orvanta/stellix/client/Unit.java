package com.orvanta.stellix.client;

/** The unit the library reports a figure in. */
public enum Unit {
    /** Megahertz, 10^6 hertz. */
    MEGAHERTZ("MHz", "MHz"),
    /** Megabytes of 2^20 bytes. */
    MEGABYTES("MB", "MB"),
    MILLISECONDS("ms", "Ms"),
    /** A relative weight, without a unit. */
    SHARES("", "");

    private final String symbol;
    private final String nameSuffix;

    Unit(String symbol, String nameSuffix) {
        this.symbol = symbol;
        this.nameSuffix = nameSuffix;
    }

    /** The unit as people write it after a value ("MHz"); empty for shares. */
    public String symbol() {
        return symbol;
    }

    /** The unit as it ends a name written in camel case ("CpuUsedMs"); empty for shares. */
    public String nameSuffix() {
        return nameSuffix;
    }
}
