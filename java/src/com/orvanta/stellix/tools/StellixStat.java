package com.orvanta.stellix.tools;

import com.orvanta.stellix.StellixInternalJNI;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** stellix-stat: prints every figure of the guest statistics library through the bridge. */
public final class StellixStat {
    private StellixStat() {}

    /** One row of the table: the figure, its value or the error it gave, its unit. */
    record Row(String figure, String value, String unit) {}

    interface Getter32 {
        int get(long handle, long[] value);
    }

    interface Getter64 {
        int get(long handle, BigInteger[] value);
    }

    public static void main(String[] args) {
        long[] handle = new long[1];
        int rc = StellixInternalJNI.Stellix_OpenHandle(handle);
        if (rc != StellixInternalJNI.STELLIX_ERROR_SUCCESS_get()) {
            System.err.println("stellix-stat: cannot open a handle: " + describe(rc));
            System.exit(1);
        }
        try {
            rc = StellixInternalJNI.Stellix_UpdateInfo(handle[0]);
            if (rc != StellixInternalJNI.STELLIX_ERROR_SUCCESS_get()) {
                System.err.println("stellix-stat: cannot read the figures: " + describe(rc));
                System.exit(1);
            }
            print(read(handle[0]));
        } finally {
            StellixInternalJNI.Stellix_CloseHandle(handle[0]);
        }
    }

    /** Every figure of one updated handle, in a fixed order. */
    static List<Row> read(long h) {
        List<Row> rows = new ArrayList<>();
        long[] id = new long[1];
        int rc = StellixInternalJNI.Stellix_GetSessionId(h, id);
        rows.add(new Row("session id", rc == 0 ? String.format("%016x", id[0]) : describe(rc), ""));
        figure32(rows, h, "host processor speed", "MHz", StellixInternalJNI::Stellix_GetHostProcessorSpeed);
        figure32(rows, h, "CPU limit", "MHz", StellixInternalJNI::Stellix_GetCpuLimitMHz);
        figure32(rows, h, "CPU reservation", "MHz", StellixInternalJNI::Stellix_GetCpuReservationMHz);
        figure32(rows, h, "CPU shares", "", StellixInternalJNI::Stellix_GetCpuShares);
        figure64(rows, h, "CPU used", "ms", StellixInternalJNI::Stellix_GetCpuUsedMs);
        figure64(rows, h, "elapsed", "ms", StellixInternalJNI::Stellix_GetElapsedMs);
        figure32(rows, h, "memory limit", "MB", StellixInternalJNI::Stellix_GetMemLimitMB);
        figure32(rows, h, "memory reservation", "MB", StellixInternalJNI::Stellix_GetMemReservationMB);
        figure32(rows, h, "memory shares", "", StellixInternalJNI::Stellix_GetMemShares);
        figure64(rows, h, "memory shares (64-bit)", "", StellixInternalJNI::Stellix_GetMemShares64);
        figure32(rows, h, "memory used", "MB", StellixInternalJNI::Stellix_GetMemUsedMB);
        figure32(rows, h, "memory active", "MB", StellixInternalJNI::Stellix_GetMemActiveMB);
        figure32(rows, h, "memory mapped", "MB", StellixInternalJNI::Stellix_GetMemMappedMB);
        figure32(rows, h, "memory shared", "MB", StellixInternalJNI::Stellix_GetMemSharedMB);
        figure32(rows, h, "memory shared saved", "MB", StellixInternalJNI::Stellix_GetMemSharedSavedMB);
        figure32(rows, h, "memory ballooned", "MB", StellixInternalJNI::Stellix_GetMemBalloonedMB);
        figure32(rows, h, "memory swapped", "MB", StellixInternalJNI::Stellix_GetMemSwappedMB);
        figure32(rows, h, "memory overhead", "MB", StellixInternalJNI::Stellix_GetMemOverheadMB);
        rows.add(new Row("resource pool path", poolPath(h), ""));
        return rows;
    }

    private static void figure32(List<Row> rows, long h, String name, String unit, Getter32 getter) {
        long[] value = {0L}; // zero first, so the 32-bit figure reads as unsigned
        int rc = getter.get(h, value);
        rows.add(new Row(name, rc == 0 ? Long.toString(value[0]) : describe(rc), rc == 0 ? unit : ""));
    }

    private static void figure64(List<Row> rows, long h, String name, String unit, Getter64 getter) {
        BigInteger[] value = {BigInteger.ZERO};
        int rc = getter.get(h, value);
        rows.add(new Row(name, rc == 0 ? value[0].toString() : describe(rc), rc == 0 ? unit : ""));
    }

    /** The path, asking again with the size the library says it needs when the first buffer is short. */
    private static String poolPath(long h) {
        byte[] buffer = new byte[256];
        int[] size = {buffer.length};
        int rc = StellixInternalJNI.Stellix_GetResourcePoolPath(h, size, buffer);
        if (rc != 0 && size[0] > buffer.length) {
            buffer = new byte[size[0]];
            size[0] = buffer.length;
            rc = StellixInternalJNI.Stellix_GetResourcePoolPath(h, size, buffer);
        }
        if (rc != 0) {
            return describe(rc);
        }
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) {
            end++;
        }
        return new String(buffer, 0, end, StandardCharsets.UTF_8);
    }

    private static void print(List<Row> rows) {
        int width = rows.stream().mapToInt(r -> r.figure().length()).max().orElse(0);
        for (Row r : rows) {
            String line = String.format("%-" + width + "s  %s%s", r.figure(), r.value(), r.unit().isEmpty() ? "" : " " + r.unit());
            System.out.println(line.stripTrailing());
        }
    }

    static String describe(int rc) {
        String text = StellixInternalJNI.Stellix_GetErrorText(rc);
        return "error " + rc + (text != null ? ": " + text : "");
    }
}
