package com.orvanta.stellix.bench;

import com.orvanta.stellix.StellixInternalJNI;
import java.math.BigInteger;
import java.util.List;

/**
 * The benchmark library's methods: "empty" (return at once), "floor" (the JNI
 * work a method cannot avoid), "whole" (a 32-bit getter copying its whole
 * holder), "stepsN" (the 64-bit getter up to step N), "region" (the 64-bit
 * getter the portable way, toByteArray and BigInteger(byte[])) and "library" (the library
 * operation alone, called from native code).
 */
public final class FloorCases implements Case.Set {
    private static final List<Shapes.HandleObjects> STEPS = List.of(
            Floors::steps1, Floors::steps2, Floors::steps3, Floors::steps4, Floors::steps5,
            Floors::steps6, Floors::steps7, Floors::steps8, Floors::steps9);

    @Override
    public Case make(String way, String caseId) {
        switch (way) {
            case "empty":
                return empty(caseId);
            case "floor":
                return floor(caseId);
            case "whole":
                return caseId.equals("get32") || caseId.equals("get32.huge")
                        ? getter32(Floors::wholeArray, caseId, true) : null;
            case "region":
                return caseId.equals("get64") ? region() : null;
            case "library":
                return library(caseId);
            default:
                if (way.startsWith("steps") && caseId.equals("get64")) {
                    int steps = Integer.parseInt(way.substring("steps".length()));
                    return steps >= 1 && steps <= STEPS.size() ? steps(steps) : null;
                }
                return null;
        }
    }

    private static Case empty(String caseId) {
        switch (caseId) {
            case "success": {
                Shapes.NoArgs f = Floors::empty;
                return new Case(n -> Loops.noArgs(f, n), f::call);
            }
            case "update": {
                Shapes.Handle f = Floors::emptyHandle;
                return new Case(n -> Loops.handle(f, n), () -> f.call(Fixture.HANDLE));
            }
            case "open":
                return holder(Floors::emptyHolder);
            case "session":
            case "get32":
                return getter32(Floors::emptyHandleHolder, caseId, false);
            case "get64":
                return objects(Floors::emptyHandleObjects);
            case "pool64":
                return pool(Floors::emptyPool, 64);
            case "pool4k":
                return pool(Floors::emptyPool, 4096);
            case "text":
                return text(Floors::emptyText);
            default:
                return null;
        }
    }

    private static Case floor(String caseId) {
        switch (caseId) {
            case "open":
                return holder(Floors::holderWrite);
            case "session":
                return getter32(Floors::holderWriteHandle, caseId, false);
            case "get32":
            case "get32.huge":
                return getter32(Floors::holderReadWrite, caseId, false);
            case "get64":
                return objects(Floors::holderObject);
            case "pool64":
                return pool(Floors::holderPool, 64);
            case "pool4k":
                return pool(Floors::holderPool, 4096);
            case "text":
                return text(Floors::textFloor);
            default:
                return null;
        }
    }

    /** The library's own time per call: n calls from one native loop, no JNI in between. */
    private static Case library(String caseId) {
        int which = LIBRARY_CASES.indexOf(caseId);
        if (which < 0) {
            return null;
        }
        return new Case(n -> Floors.library(which, n), () -> Checks.require(Floors.library(which, 1) >= 0, caseId));
    }

    private static final List<String> LIBRARY_CASES =
            List.of("update", "open", "session", "get32", "get64", "pool64", "pool4k", "text");

    private static Case holder(Shapes.Holder f) {
        long[] holder = new long[1];
        return new Case(n -> Loops.holder(f, holder, n), () -> f.call(holder));
    }

    private static Case getter32(Shapes.HandleHolder f, String caseId, boolean answersAsBridge) {
        long[] holder = new long[caseId.equals("get32.huge") ? Fixture.HOLDER_HUGE : 1];
        Runnable check = answersAsBridge ? () -> Checks.getter32(f) : () -> f.call(Fixture.HANDLE, holder);
        return new Case(n -> Loops.handleHolder(f, holder, n), check);
    }

    private static Case objects(Shapes.HandleObjects f) {
        BigInteger[] holder = {BigInteger.valueOf(1234567)};
        return new Case(n -> Loops.handleObjects(f, holder, n), () -> f.call(Fixture.HANDLE, holder));
    }

    private static Case pool(Shapes.Pool f, int bufferLength) {
        byte[] buffer = new byte[bufferLength];
        return new Case(n -> Loops.pool(f, buffer, n), () -> f.call(Fixture.HANDLE, new int[] {bufferLength}, buffer));
    }

    private static Case text(Shapes.Text f) {
        return new Case(n -> Loops.text(f, n), () -> f.call(Fixture.TEXT_CODE));
    }

    private static Case steps(int steps) {
        Shapes.HandleObjects f = STEPS.get(steps - 1);
        if (steps < STEPS.size()) {
            return objects(f);
        }
        BigInteger[] holder = {BigInteger.valueOf(1234567)};
        return new Case(n -> Loops.handleObjects(f, holder, n), () -> Checks.getter64(f, Script.GET_CPU_USED_MS));
    }

    /** The portable way must read and write every value exactly as the bridge does. */
    private static Case region() {
        Shapes.HandleObjects f = Floors::regionCodec;
        Runnable check = () -> {
            Checks.getter64(f, Script.GET_CPU_USED_MS);
            Script.storesNothing(Script.GET_CPU_USED_MS);
            BigInteger two64 = BigInteger.ONE.shiftLeft(64);
            BigInteger[] values = {
                BigInteger.ZERO, BigInteger.ONE, BigInteger.valueOf(Long.MAX_VALUE), BigInteger.ONE.shiftLeft(63),
                two64.subtract(BigInteger.ONE), two64.add(BigInteger.valueOf(5)), BigInteger.valueOf(-1),
                BigInteger.valueOf(-128), BigInteger.valueOf(Long.MIN_VALUE), two64.negate().add(BigInteger.TEN),
                BigInteger.ONE.shiftLeft(200).add(BigInteger.valueOf(77)), BigInteger.valueOf(-300)};
            for (BigInteger value : values) {
                BigInteger[] ours = {value};
                BigInteger[] bridge = {value};
                int rcOurs = f.call(Fixture.HANDLE, ours);
                int rcBridge = StellixInternalJNI.Stellix_GetCpuUsedMs(Fixture.HANDLE, bridge);
                Checks.require(rcOurs == rcBridge && ours[0].equals(bridge[0]) && ours[0] != value,
                        "the portable way reads and writes " + value + " as the bridge does");
            }
            Fixture.script();
        };
        BigInteger[] holder = {BigInteger.valueOf(1234567)};
        return new Case(n -> Loops.handleObjects(f, holder, n), check);
    }
}
