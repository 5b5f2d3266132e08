package com.orvanta.stellix.bench;

import java.math.BigInteger;

/**
 * Benchmark-only native methods of the bridge's Java shapes: empty ones, ones
 * that do only the JNI work a method cannot avoid, and the 64-bit getter cut
 * off after each of its steps.
 */
public final class Floors {
    static {
        System.loadLibrary("stellixBench");
    }

    private Floors() {}

    // Return at once.
    public static native int empty();

    public static native int emptyHandle(long handle);

    public static native int emptyHolder(long[] holder);

    public static native int emptyHandleHolder(long handle, long[] holder);

    public static native int emptyHandleObjects(long handle, BigInteger[] holder);

    public static native int emptyPool(long handle, int[] size, byte[] buffer);

    public static native String emptyText(int code);

    // The holder check and the element-0 accesses of each shape, without the library.
    public static native int holderWrite(long[] holder);

    public static native int holderWriteHandle(long handle, long[] holder);

    public static native int holderReadWrite(long handle, long[] holder);

    public static native int holderObject(long handle, BigInteger[] holder);

    public static native int holderPool(long handle, int[] size, byte[] buffer);

    /** The string of the scripted error text, made without the library. */
    public static native String textFloor(int code);

    /** A 32-bit getter that obtains and releases its whole holder. */
    public static native int wholeArray(long handle, long[] holder);

    // The 64-bit getter run up to and including step n.
    public static native int steps1(long handle, BigInteger[] holder);

    public static native int steps2(long handle, BigInteger[] holder);

    public static native int steps3(long handle, BigInteger[] holder);

    public static native int steps4(long handle, BigInteger[] holder);

    public static native int steps5(long handle, BigInteger[] holder);

    public static native int steps6(long handle, BigInteger[] holder);

    public static native int steps7(long handle, BigInteger[] holder);

    public static native int steps8(long handle, BigInteger[] holder);

    public static native int steps9(long handle, BigInteger[] holder);

    /** The whole 64-bit getter the portable way: toByteArray folded, BigInteger(byte[]). */
    public static native int regionCodec(long handle, BigInteger[] holder);

    /** Calls library operation `which` n times from native code; the sum of what it answered. */
    public static native long library(int which, int n);
}
