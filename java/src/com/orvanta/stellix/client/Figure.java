package com.orvanta.stellix.client;

import com.orvanta.stellix.StellixInternalJNI;
import java.math.BigInteger;
import java.util.Locale;

/**
 * The figures of the guest statistics library: each one's name, unit, width and getter, written
 * once here. Every output (stellix-stat's table and JSON, the MXBean's attributes, the Flight
 * Recorder event's fields, the Prometheus families) derives its names and units from this table,
 * so a figure is added or renamed in this one place. The order is the order every output shows.
 */
public enum Figure {
    HOST_PROCESSOR_SPEED("hostProcessorSpeed", "host processor speed", Unit.MEGAHERTZ, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetHostProcessorSpeed),
    CPU_LIMIT("cpuLimit", "CPU limit", Unit.MEGAHERTZ, Kind.GAUGE, StellixInternalJNI::Stellix_GetCpuLimitMHz),
    CPU_RESERVATION("cpuReservation", "CPU reservation", Unit.MEGAHERTZ, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetCpuReservationMHz),
    CPU_SHARES("cpuShares", "CPU shares", Unit.SHARES, Kind.GAUGE, StellixInternalJNI::Stellix_GetCpuShares),
    CPU_USED("cpuUsed", "CPU used", Unit.MILLISECONDS, Kind.COUNTER, StellixInternalJNI::Stellix_GetCpuUsedMs),
    ELAPSED("elapsed", "elapsed", Unit.MILLISECONDS, Kind.COUNTER, StellixInternalJNI::Stellix_GetElapsedMs),
    MEM_LIMIT("memLimit", "memory limit", Unit.MEGABYTES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemLimitMB),
    MEM_RESERVATION("memReservation", "memory reservation", Unit.MEGABYTES, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetMemReservationMB),
    MEM_SHARES("memShares", "memory shares", Unit.SHARES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemShares),
    MEM_SHARES_64("memShares64", "memory shares (64-bit)", Unit.SHARES, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetMemShares64),
    MEM_USED("memUsed", "memory used", Unit.MEGABYTES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemUsedMB),
    MEM_ACTIVE("memActive", "memory active", Unit.MEGABYTES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemActiveMB),
    MEM_MAPPED("memMapped", "memory mapped", Unit.MEGABYTES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemMappedMB),
    MEM_SHARED("memShared", "memory shared", Unit.MEGABYTES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemSharedMB),
    MEM_SHARED_SAVED("memSharedSaved", "memory shared saved", Unit.MEGABYTES, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetMemSharedSavedMB),
    MEM_BALLOONED("memBallooned", "memory ballooned", Unit.MEGABYTES, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetMemBalloonedMB),
    MEM_SWAPPED("memSwapped", "memory swapped", Unit.MEGABYTES, Kind.GAUGE, StellixInternalJNI::Stellix_GetMemSwappedMB),
    MEM_OVERHEAD("memOverhead", "memory overhead", Unit.MEGABYTES, Kind.GAUGE,
            StellixInternalJNI::Stellix_GetMemOverheadMB);

    /** Whether a figure goes up and down, or only grows (until the guest restarts). */
    public enum Kind { GAUGE, COUNTER }

    /** A 32-bit getter of StellixInternalJNI. */
    interface Getter32 {
        int get(long handle, long[] value);
    }

    /** A 64-bit getter of StellixInternalJNI. */
    interface Getter64 {
        int get(long handle, BigInteger[] value);
    }

    private final String key;
    private final String label;
    private final Unit unit;
    private final Kind kind;
    private final Getter32 getter32;
    private final Getter64 getter64;

    Figure(String key, String label, Unit unit, Kind kind, Getter32 getter) {
        this(key, label, unit, kind, getter, null);
    }

    Figure(String key, String label, Unit unit, Kind kind, Getter64 getter) {
        this(key, label, unit, kind, null, getter);
    }

    Figure(String key, String label, Unit unit, Kind kind, Getter32 getter32, Getter64 getter64) {
        this.key = key;
        this.label = label;
        this.unit = unit;
        this.kind = kind;
        this.getter32 = getter32;
        this.getter64 = getter64;
    }

    /** The figure's name in camel case ("memLimit"): JSON keys and Flight Recorder fields. */
    public String key() {
        return key;
    }

    /** The figure's name in words, lower case but for abbreviations ("memory limit"). */
    public String label() {
        return label;
    }

    /** The label with each word capitalised ("Memory Limit"). */
    public String title() {
        StringBuilder b = new StringBuilder(label.length());
        boolean start = true;
        for (char c : label.toCharArray()) {
            b.append(start ? Character.toUpperCase(c) : c);
            start = c == ' ';
        }
        return b.toString();
    }

    /** The name with its unit, capitalised ("MemLimitMB", "CpuUsedMs", "CpuShares"). */
    public String attributeName() {
        return Character.toUpperCase(key.charAt(0)) + key.substring(1) + unit.nameSuffix();
    }

    /** The label in snake case ("memory_limit", "memory_shares_64_bit"). */
    public String snakeName() {
        return label.toLowerCase(Locale.ROOT).replaceAll("[^a-z0-9]+", "_").replaceAll("^_|_$", "");
    }

    public Unit unit() {
        return unit;
    }

    public Kind kind() {
        return kind;
    }

    /**
     * Whether the library gives the figure in 64 bits, unsigned (0 to 2^64 - 1); the others are
     * 32 bits, unsigned (0 to 2^32 - 1).
     */
    public boolean is64Bit() {
        return getter64 != null;
    }

    /** Reads the figure from an updated handle into value[0] as its unsigned bits; returns the code. */
    int read(long handle, long[] value) {
        if (getter64 != null) {
            BigInteger[] wide = {BigInteger.ZERO};
            int rc = getter64.get(handle, wide);
            value[0] = wide[0].longValue(); // the bridge hands back 0 to 2^64 - 1: its low 64 bits
            return rc;
        }
        value[0] = 0L; // the library stores 32 bits over the low half: zeroed, the long reads unsigned
        return getter32.get(handle, value);
    }
}
