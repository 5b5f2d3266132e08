package com.orvanta.stellix.bench;

import java.math.BigInteger;

/**
 * Benchmark-only native methods of the bridge's Java shapes: empty ones, ones
 * that do only the JNI work a method cannot avoid, and the 64-bit getter cut
 * off after each of its steps.
 */
final class Floors {
    static {
        System.loadLibrary("stellixBench");
    }

    private Floors() {}

    // Return at once.
    static native int empty();

    static native int emptyHandle(long handle);

    static native int emptyHolder(long[] holder);

    static native int emptyHandleHolder(long handle, long[] holder);

    static native int emptyHandleObjects(long handle, BigInteger[] holder);

    static native int emptyPool(long handle, int[] size, byte[] buffer);

    static native String emptyText(int code);

    // The holder check and the element-0 accesses of each shape, without the library.
    static native int holderWrite(long[] holder);

    static native int holderWriteHandle(long handle, long[] holder);

    static native int holderReadWrite(long handle, long[] holder);

    static native int holderObject(long handle, BigInteger[] holder);

    static native int holderPool(long handle, int[] size, byte[] buffer);

    /** The string of the scripted error text, made without the library. */
    static native String textFloor(int code);

    /** A 32-bit getter that obtains and releases its whole holder. */
    static native int wholeArray(long handle, long[] holder);

    // The 64-bit getter run up to and including step n.
    static native int steps1(long handle, BigInteger[] holder);

    static native int steps2(long handle, BigInteger[] holder);

    static native int steps3(long handle, BigInteger[] holder);

    static native int steps4(long handle, BigInteger[] holder);

    static native int steps5(long handle, BigInteger[] holder);

    static native int steps6(long handle, BigInteger[] holder);

    static native int steps7(long handle, BigInteger[] holder);

    static native int steps8(long handle, BigInteger[] holder);

    static native int steps9(long handle, BigInteger[] holder);

    static native int steps10(long handle, BigInteger[] holder);

    static native int steps11(long handle, BigInteger[] holder);

    /** The whole 64-bit getter with region calls for both byte forms. */
    static native int regionCodec(long handle, BigInteger[] holder);

    /** Calls library operation `which` n times from native code; the sum of what it answered. */
    static native long library(int which, int n);
}
