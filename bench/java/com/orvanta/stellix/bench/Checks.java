package com.orvanta.stellix.bench;

import java.math.BigInteger;
import java.util.Arrays;
import java.util.function.Consumer;

/**
 * Before it is timed, every way of calling an operation must answer one call
 * exactly as the bridge does: the same result, the same holder contents, the
 * same exceptions. A figure for a path that fails or does less is worthless.
 */
public final class Checks {
    private Checks() {}

    static void require(boolean ok, String what) {
        if (!ok) {
            throw new IllegalStateException("check failed: " + what);
        }
    }

    static void throwsWith(Class<? extends RuntimeException> type, String message, Runnable call) {
        try {
            call.run();
        } catch (RuntimeException e) {
            require(type.isInstance(e) && message.equals(e.getMessage()), "expected " + type.getName() + " \""
                    + message + "\", got " + e);
            return;
        }
        throw new IllegalStateException("check failed: no " + type.getName() + " \"" + message + "\"");
    }

    static void holderChecks(Consumer<Object> callWith, Object empty) {
        throwsWith(NullPointerException.class, "array null", () -> callWith.accept(null));
        throwsWith(IndexOutOfBoundsException.class, "Array must contain at least 1 element",
                () -> callWith.accept(empty));
    }

    public static void success(Shapes.NoArgs f) {
        require(f.call() == 0, "success constant is 0");
    }

    public static void update(Shapes.Handle f) {
        require(f.call(Fixture.HANDLE) == 0, "update succeeds");
    }

    public static void open(Shapes.Holder f) {
        long[] holder = {-5, 9};
        require(f.call(holder) == 0, "open succeeds");
        require(holder[0] == Fixture.OPENED && holder[1] == 9, "open stores the handle in element 0 alone");
        holderChecks(h -> f.call((long[]) h), new long[0]);
    }

    public static void session(Shapes.HandleHolder f) {
        long[] holder = {-5, 9};
        require(f.call(Fixture.HANDLE, holder) == 0, "session id succeeds");
        require(holder[0] == Fixture.SESSION && holder[1] == 9, "session id in element 0 alone");
        holderChecks(h -> f.call(Fixture.HANDLE, (long[]) h), new long[0]);
    }

    public static void getter32(Shapes.HandleHolder f) {
        long[] holder = {-1, 9};
        require(f.call(Fixture.HANDLE, holder) == 0, "32-bit getter succeeds");
        require(holder[0] == (0xFFFF_FFFF_0000_0000L | Fixture.FIGURE_32),
                "the figure replaces the low half of element 0 and the high half stays, got "
                        + Long.toHexString(holder[0]));
        require(holder[1] == 9, "element 1 untouched");
        holderChecks(h -> f.call(Fixture.HANDLE, (long[]) h), new long[0]);
    }

    public static void getter64(Shapes.HandleObjects f, int op) {
        BigInteger other = BigInteger.TEN;
        BigInteger[] holder = {BigInteger.ONE.shiftLeft(64).add(BigInteger.valueOf(5)), other};
        require(f.call(Fixture.HANDLE, holder) == 0, "64-bit getter succeeds");
        require(Script.lastIn(op) == 5, "2^64 + 5 reaches the library as 5");
        require(holder[0].equals(Fixture.unsigned(Fixture.FIGURE_64)), "the figure comes back unsigned");
        require(holder[1] == other, "element 1 untouched");
        throwsWith(NullPointerException.class, "array element null",
                () -> f.call(Fixture.HANDLE, new BigInteger[1]));
        holderChecks(h -> f.call(Fixture.HANDLE, (BigInteger[]) h), new BigInteger[0]);
    }

    public static void pool(Shapes.Pool f, int bufferLength) {
        byte[] buffer = new byte[bufferLength];
        Arrays.fill(buffer, (byte) 0x55);
        int[] size = {100_000, 9};
        require(f.call(Fixture.HANDLE, size, buffer) == 0, "pool path succeeds");
        require(Script.lastIn(Script.GET_RESOURCE_POOL_PATH) == bufferLength,
                "the capacity is clamped to the buffer's length");
        require(size[0] == Fixture.POOL_PATH.length && size[1] == 9, "the answer in element 0 alone");
        int written = Math.min(bufferLength, Fixture.POOL_PATH.length);
        require(Arrays.equals(buffer, 0, written, Fixture.POOL_PATH, 0, written), "the path's bytes unchanged");
        for (int i = written; i < bufferLength; i++) {
            require(buffer[i] == 0x55, "bytes not written keep the caller's values");
        }
        throwsWith(NullPointerException.class, "array null", () -> f.call(Fixture.HANDLE, new int[1], null));
        holderChecks(h -> f.call(Fixture.HANDLE, (int[]) h, buffer), new int[0]);
    }

    public static void text(Shapes.Text f) {
        require(Script.floorText().equals(f.call(Fixture.TEXT_CODE)), "the scripted error text");
        require(f.call(Fixture.TEXT_CODE + 1) == null, "no text for an unscripted code");
    }
}
