package com.orvanta.stellix.tools;

import com.orvanta.stellix.StellixInternalJNI;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** Every figure of an updated handle, read through the bridge, in the order stellix-stat prints them. */
final class Figures {
    private Figures() {}

    /** One row: the figure, and its value with its unit, or the error the library gave. */
    record Row(String figure, String key, String unit, Object value, int error, String errorText) {
        static Row of(String figure, String key, String unit, Object value) {
            return new Row(figure, key, unit, value, 0, null);
        }

        static Row failed(String figure, String key, int error) {
            return new Row(figure, key, "", null, error, StellixInternalJNI.Stellix_GetErrorText(error));
        }

        String shown() {
            if (error != 0) {
                return StellixStat.describe(error, errorText);
            }
            return value + (unit.isEmpty() ? "" : " " + unit);
        }
    }

    private interface Getter32 {
        int get(long handle, long[] value);
    }

    private interface Getter64 {
        int get(long handle, BigInteger[] value);
    }

    static List<Row> read(long h) {
        List<Row> rows = new ArrayList<>();
        long[] id = new long[1];
        int rc = StellixInternalJNI.Stellix_GetSessionId(h, id);
        rows.add(rc == 0 ? Row.of("session id", "sessionId", "", String.format("%016x", id[0]))
                         : Row.failed("session id", "sessionId", rc));
        figure32(rows, h, "host processor speed", "hostProcessorSpeed", "MHz",
                StellixInternalJNI::Stellix_GetHostProcessorSpeed);
        figure32(rows, h, "CPU limit", "cpuLimit", "MHz", StellixInternalJNI::Stellix_GetCpuLimitMHz);
        figure32(rows, h, "CPU reservation", "cpuReservation", "MHz", StellixInternalJNI::Stellix_GetCpuReservationMHz);
        figure32(rows, h, "CPU shares", "cpuShares", "", StellixInternalJNI::Stellix_GetCpuShares);
        figure64(rows, h, "CPU used", "cpuUsed", "ms", StellixInternalJNI::Stellix_GetCpuUsedMs);
        figure64(rows, h, "elapsed", "elapsed", "ms", StellixInternalJNI::Stellix_GetElapsedMs);
        figure32(rows, h, "memory limit", "memLimit", "MB", StellixInternalJNI::Stellix_GetMemLimitMB);
        figure32(rows, h, "memory reservation", "memReservation", "MB", StellixInternalJNI::Stellix_GetMemReservationMB);
        figure32(rows, h, "memory shares", "memShares", "", StellixInternalJNI::Stellix_GetMemShares);
        figure64(rows, h, "memory shares (64-bit)", "memShares64", "", StellixInternalJNI::Stellix_GetMemShares64);
        figure32(rows, h, "memory used", "memUsed", "MB", StellixInternalJNI::Stellix_GetMemUsedMB);
        figure32(rows, h, "memory active", "memActive", "MB", StellixInternalJNI::Stellix_GetMemActiveMB);
        figure32(rows, h, "memory mapped", "memMapped", "MB", StellixInternalJNI::Stellix_GetMemMappedMB);
        figure32(rows, h, "memory shared", "memShared", "MB", StellixInternalJNI::Stellix_GetMemSharedMB);
        figure32(rows, h, "memory shared saved", "memSharedSaved", "MB", StellixInternalJNI::Stellix_GetMemSharedSavedMB);
        figure32(rows, h, "memory ballooned", "memBallooned", "MB", StellixInternalJNI::Stellix_GetMemBalloonedMB);
        figure32(rows, h, "memory swapped", "memSwapped", "MB", StellixInternalJNI::Stellix_GetMemSwappedMB);
        figure32(rows, h, "memory overhead", "memOverhead", "MB", StellixInternalJNI::Stellix_GetMemOverheadMB);
        rows.add(poolPath(h));
        return rows;
    }

    private static void figure32(List<Row> rows, long h, String name, String key, String unit, Getter32 getter) {
        long[] value = {0L}; // zero first, so the 32-bit figure reads as unsigned
        int rc = getter.get(h, value);
        rows.add(rc == 0 ? Row.of(name, key, unit, BigInteger.valueOf(value[0])) : Row.failed(name, key, rc));
    }

    private static void figure64(List<Row> rows, long h, String name, String key, String unit, Getter64 getter) {
        BigInteger[] value = {BigInteger.ZERO};
        int rc = getter.get(h, value);
        rows.add(rc == 0 ? Row.of(name, key, unit, value[0]) : Row.failed(name, key, rc));
    }

    /** Room for most paths, so that one call usually does. */
    static final int FIRST_BUFFER = 256;
    /** An answer beyond this is no path length but a fault, and is not allocated. */
    static final int LARGEST_BUFFER = 1 << 20;

    /**
     * The library answers in the integer how much room the path needs, its terminating 0 byte
     * included. An answer beyond the buffer means the path did not fit, whatever the code says, so
     * it is asked once more with exactly that room.
     */
    private static Row poolPath(long h) {
        byte[] buffer = new byte[FIRST_BUFFER];
        int[] size = {buffer.length};
        int rc = StellixInternalJNI.Stellix_GetResourcePoolPath(h, size, buffer);
        if (size[0] > buffer.length && size[0] <= LARGEST_BUFFER) {
            buffer = new byte[size[0]];
            size[0] = buffer.length;
            rc = StellixInternalJNI.Stellix_GetResourcePoolPath(h, size, buffer);
        }
        if (rc != 0) {
            return Row.failed("resource pool path", "resourcePoolPath", rc);
        }
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) {
            end++;
        }
        return Row.of("resource pool path", "resourcePoolPath", "", new String(buffer, 0, end, StandardCharsets.UTF_8));
    }
}
