package com.orvanta.stellix.bench;

import java.util.ArrayList;
import java.util.List;

/**
 * What the benchmark runs: groups of sides, each group in one JVM per fork,
 * and the ratios taken between sides of one group. A ratio's two sides always
 * share a JVM and alternate round by round, so whatever slows that JVM or that
 * moment slows both.
 */
final class Plan {
    private Plan() {}

    /** One way of calling one case: "bridge" / "get32", "floor" / "get32.huge", "steps4" / "get64". */
    record Side(String way, String caseId) {
        String key() {
            return way + ":" + caseId;
        }

        static Side parse(String key) {
            int colon = key.indexOf(':');
            return new Side(key.substring(0, colon), key.substring(colon + 1));
        }
    }

    /** The sides that share one JVM; on the main JDK or on the FFM JDK. */
    record Group(String id, boolean ffmJdk, List<Side> sides) {
        int indexOf(Side side) {
            int i = sides.indexOf(side);
            if (i < 0) {
                throw new IllegalArgumentException(side.key() + " is not in group " + id);
            }
            return i;
        }

        boolean uses(String way) {
            return sides.stream().anyMatch(s -> s.way().equals(way));
        }
    }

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

    /** The fifteen 32-bit getters, which share one body. */
    static final List<String> GETTERS_32 = List.of("Stellix_GetCpuLimitMHz", "Stellix_GetCpuReservationMHz",
            "Stellix_GetCpuShares", "Stellix_GetHostProcessorSpeed", "Stellix_GetMemActiveMB",
            "Stellix_GetMemBalloonedMB", "Stellix_GetMemLimitMB", "Stellix_GetMemMappedMB",
            "Stellix_GetMemOverheadMB", "Stellix_GetMemReservationMB", "Stellix_GetMemSharedMB",
            "Stellix_GetMemSharedSavedMB", "Stellix_GetMemShares", "Stellix_GetMemSwappedMB", "Stellix_GetMemUsedMB");

    /** What each step of the 64-bit getter adds, and which kind of cost it is. */
    record Step(String what, String kind) {}

    static final List<Step> STEPS = List.of(
            new Step("element 0 fetched (GetObjectArrayElement)", "holder"),
            new Step("GetObjectClass", "class check"),
            new Step("IsSameObject with BigInteger", "class check"),
            new Step("GetIntField signum", "fields read"),
            new Step("GetObjectField mag", "fields read"),
            new Step("GetArrayLength, GetIntArrayRegion of the last two words, folded", "fields read"),
            new Step("the library operation", "library"),
            new Step("Long.toUnsignedBigInteger (a call into Java: allocates, shifts and adds), ExceptionCheck",
                    "call into Java"),
            new Step("SetObjectArrayElement", "holder"));

    /** The ways whose length-1 and length-1,000,000 holders are set side by side. */
    static final List<String> HOLDER_WAYS = List.of("bridge", "floor", "jna", "whole");
    static final List<String> HOLDER_WAYS_FFM_JDK = List.of("bridge", "ffm");

    static String rowGroup(String caseId) {
        return "row." + caseId;
    }

    static String ffmRowGroup(String caseId) {
        return "ffm." + caseId;
    }

    /** The getters run five to a JVM, each with its own floor and empty call, so that a round is short. */
    static final int GETTERS_PER_GROUP = 5;

    static String gettersGroup(String getter) {
        return "getters32." + (char) ('a' + GETTERS_32.indexOf(getter) / GETTERS_PER_GROUP);
    }
    static final String HOLDER_GROUP = "holder";
    static final String FFM_HOLDER_GROUP = "ffm.holder";
    static final String STEPS_GROUP = "steps64";
    /** The 64-bit getter and a 32-bit one, alone in their JVM. */
    static final String PAIR_GROUP = "pair.get64";

    static String getterCase(String getter) {
        return "get32." + getter;
    }

    /** Every group, in the order a fork runs them. */
    static List<Group> groups(boolean ffm) {
        List<Group> groups = new ArrayList<>();
        for (Row row : MAIN_ROWS) {
            List<Side> sides = new ArrayList<>(List.of(new Side("bridge", row.caseId()), new Side("empty",
                    row.caseId())));
            if (row.hasFloor()) {
                sides.add(new Side("floor", row.caseId()));
            }
            if (row.hasJna()) {
                sides.add(new Side("library", row.caseId()));
                sides.add(new Side("jna", row.caseId()));
            }
            if (row.caseId().equals("get64")) {
                sides.add(new Side("bridge", "get32"));  // the 64-bit getter against a 32-bit one, same JVM
            }
            groups.add(new Group(rowGroup(row.caseId()), false, sides));
            if (ffm) {
                List<Side> onFfmJdk = new ArrayList<>(List.of(new Side("bridge", row.caseId()), new Side("empty",
                        row.caseId())));
                if (row.hasJna()) {
                    onFfmJdk.add(new Side("ffm", row.caseId()));
                }
                groups.add(new Group(ffmRowGroup(row.caseId()), true, onFfmJdk));
            }
        }
        for (int first = 0; first < GETTERS_32.size(); first += GETTERS_PER_GROUP) {
            List<Side> getters = new ArrayList<>(List.of(new Side("floor", "get32"), new Side("empty", "get32")));
            for (String getter : GETTERS_32.subList(first, Math.min(GETTERS_32.size(), first + GETTERS_PER_GROUP))) {
                getters.add(new Side("bridge", getterCase(getter)));
            }
            groups.add(new Group(gettersGroup(GETTERS_32.get(first)), false, getters));
        }
        groups.add(new Group(HOLDER_GROUP, false, holderSides(HOLDER_WAYS)));
        if (ffm) {
            groups.add(new Group(FFM_HOLDER_GROUP, true, holderSides(HOLDER_WAYS_FFM_JDK)));
        }
        // The two getters of the judged 64 ÷ 32 ratio with nothing else in their JVM: the 64-bit
        // getter's time moves with what else runs beside it (its allocations meet the fences of the
        // JNI transitions), the 32-bit getter's does not; the main row's JVM gives its figure too.
        groups.add(new Group(PAIR_GROUP, false, List.of(new Side("bridge", "get64"), new Side("bridge", "get32"))));
        List<Side> steps = new ArrayList<>(List.of(new Side("empty", "get64")));
        for (int i = 1; i <= STEPS.size(); i++) {
            steps.add(new Side("steps" + i, "get64"));
        }
        steps.add(new Side("bridge", "get64"));
        steps.add(new Side("region", "get64"));
        groups.add(new Group(STEPS_GROUP, false, steps));
        return groups;
    }

    private static List<Side> holderSides(List<String> ways) {
        List<Side> sides = new ArrayList<>();
        for (String way : ways) {
            sides.add(new Side(way, "get32"));
            sides.add(new Side(way, "get32.huge"));
        }
        return sides;
    }

    // ---- what is judged ---------------------------------------------------------------

    /** A ratio between two sides of one group; judged when limit is set (met while below it). */
    record Ratio(String id, String label, String group, Side numerator, Side denominator, double limit) {
        boolean judged() {
            return !Double.isNaN(limit);
        }
    }

    static Ratio ratio(String id, String label, String group, Side numerator, Side denominator) {
        return new Ratio(id, label, group, numerator, denominator, Double.NaN);
    }

    static final double FLOOR_LIMIT = 1.2;
    static final double HOLDER_LENGTH_LIMIT = 1.2;
    static final double JNA_LIMIT = 1.0;
    static final double GET64_LIMIT = 3.0;

    /** Every ratio the report gives, the judged ones among them. */
    static List<Ratio> ratios(boolean ffm) {
        List<Ratio> ratios = new ArrayList<>();
        for (Row row : MAIN_ROWS) {
            String g = rowGroup(row.caseId());
            Side bridge = new Side("bridge", row.caseId());
            ratios.add(ratio("empty." + row.caseId(), row.label() + " ÷ empty call", g, bridge,
                    new Side("empty", row.caseId())));
            if (row.hasFloor()) {
                ratios.add(ratio("floor." + row.caseId(), row.label() + " ÷ holder floor", g, bridge,
                        new Side("floor", row.caseId())));
            }
            if (row.hasJna()) {
                ratios.add(new Ratio("jna." + row.caseId(), "faster than JNA: " + row.label(), g, bridge,
                        new Side("jna", row.caseId()), JNA_LIMIT));
            }
            if (ffm) {
                String fg = ffmRowGroup(row.caseId());
                ratios.add(ratio("ffm-jdk.empty." + row.caseId(), row.label() + " ÷ empty call, FFM's JDK", fg,
                        bridge, new Side("empty", row.caseId())));
                if (row.hasJna()) {
                    ratios.add(ratio("ffm." + row.caseId(), row.label() + " ÷ FFM", fg, bridge,
                            new Side("ffm", row.caseId())));
                    ratios.add(ratio("ffm-over-empty." + row.caseId(), row.label() + ": FFM ÷ empty JNI call", fg,
                            new Side("ffm", row.caseId()), new Side("empty", row.caseId())));
                }
            }
        }
        ratios.add(new Ratio("get64-over-get32", "64-bit getter within " + GET64_LIMIT + "× a 32-bit getter",
                PAIR_GROUP, new Side("bridge", "get64"), new Side("bridge", "get32"), GET64_LIMIT));
        ratios.add(ratio("get64-over-get32.row", "64-bit getter ÷ a 32-bit getter, in the JVM that runs JNA's case",
                rowGroup("get64"), new Side("bridge", "get64"), new Side("bridge", "get32")));
        for (String getter : GETTERS_32) {
            Side bridge = new Side("bridge", getterCase(getter));
            ratios.add(new Ratio("getter." + getter, getter + " within " + FLOOR_LIMIT + "× the holder floor",
                    gettersGroup(getter), bridge, new Side("floor", "get32"), FLOOR_LIMIT));
            ratios.add(ratio("getter-empty." + getter, getter + " ÷ empty call", gettersGroup(getter), bridge,
                    new Side("empty", "get32")));
        }
        for (String way : HOLDER_WAYS) {
            ratios.add(new Ratio("holder." + way, way + ": holder length 1,000,000 ÷ length 1", HOLDER_GROUP,
                    new Side(way, "get32.huge"), new Side(way, "get32"),
                    way.equals("bridge") ? HOLDER_LENGTH_LIMIT : Double.NaN));
        }
        if (ffm) {
            for (String way : HOLDER_WAYS_FFM_JDK) {
                ratios.add(ratio("ffm-jdk.holder." + way, way + " on FFM's JDK: holder length 1,000,000 ÷ length 1",
                        FFM_HOLDER_GROUP, new Side(way, "get32.huge"), new Side(way, "get32")));
            }
        }
        ratios.add(ratio("region", "64-bit getter the portable way (toByteArray, BigInteger(byte[])) ÷ the bridge's", STEPS_GROUP,
                new Side("region", "get64"), new Side("bridge", "get64")));
        return ratios;
    }
}
