package com.orvanta.stellix;

import java.math.BigInteger;

/**
 * The Java half of the three 64-bit getters, called by the native library from inside each of
 * them: element 0 read as an unsigned 64-bit value, the library operation called with it through
 * {@link #call}, element 0 replaced by a new {@code BigInteger}. The {@code BigInteger} work done
 * here, by compiled Java, costs a fraction of the same work done through JNI calls one at a time,
 * which is what the library does where it cannot find this class (a JVM with a class of its own
 * in this one's place). Every JNI call costs a memory fence, which must wait for the stores of
 * the objects just allocated: the calls back into the library pass plain values.
 */
final class Getters64 {
    private Getters64() {}

    /**
     * Per thread, the arrays a call needs besides the new BigInteger, reused: on this kind of
     * machine every byte a call allocates costs time at the fences of the JNI transitions around
     * it, and the two arrays are most of the bytes. A call cannot reenter the getters on its
     * thread, so one set per thread is enough.
     */
    private static final class Scratch {
        final byte[] magnitude = new byte[8];
        final int[] result = new int[1];
    }

    private static final ThreadLocal<Scratch> SCRATCH = ThreadLocal.withInitial(Scratch::new);

    /**
     * The getter, after the library has checked {@code holder} for null.
     *
     * @param operation 0 {@code Stellix_GetCpuUsedMs}, 1 {@code Stellix_GetElapsedMs}, 2 {@code
     *     Stellix_GetMemShares64}
     */
    static int get(BigInteger[] holder, long handle, int operation) {
        if (holder.length == 0) {
            throw new IndexOutOfBoundsException("Array must contain at least 1 element");
        }
        BigInteger element = holder[0];
        if (element == null) {
            throw new NullPointerException("array element null");
        }
        Scratch scratch = SCRATCH.get();
        int[] result = scratch.result;
        result[0] = 0;
        long working = call(handle, operation, read(element), result);
        // An array of a subclass refuses a plain BigInteger with ArrayStoreException.
        holder[0] = write(working, scratch.magnitude);
        return result[0];
    }

    /**
     * The fold of {@code value.toByteArray()}: every byte shifted in unsigned, the last eight kept,
     * so 0 to 2^64 - 1 read exactly, larger values modulo 2^64, and -1 (0xFF) as 255. A subclass's
     * own {@code toByteArray} is called, whatever it does; for BigInteger itself the fold is
     * computed from its value.
     */
    static long read(BigInteger value) {
        if (value.getClass() == BigInteger.class) {
            long low = value.longValue();  // the low 64 bits of the two's complement
            if (value.signum() < 0) {
                // A negative value's byte form has bitLength / 8 + 1 bytes; under eight, the
                // form stops short of the sign-extended bytes above them.
                int bytes = value.bitLength() / 8 + 1;
                if (bytes < 8) {
                    low &= (1L << (8 * bytes)) - 1;
                }
            }
            return low;
        }
        byte[] form = value.toByteArray();
        if (form == null) {
            throw new NullPointerException("toByteArray returned null");
        }
        long folded = 0;
        for (byte b : form) {
            folded = (folded << 8) | (b & 0xFF);
        }
        return folded;
    }

    /**
     * A new BigInteger, never a shared one, equal to {@code bits} read as unsigned; {@code
     * magnitude}, eight bytes, is overwritten (the BigInteger keeps a copy of its own).
     */
    static BigInteger write(long bits, byte[] magnitude) {
        for (int i = 0; i < 8; i++) {
            magnitude[i] = (byte) (bits >>> (56 - 8 * i));
        }
        return new BigInteger(1, magnitude);
    }

    /**
     * The library operation, handed the address of a working value set from {@code working}; the
     * value it leaves there returned, and its result code put in {@code result[0]} when it is not
     * 0, so that a call that succeeds makes no JNI call at all. Bound by the library when it first
     * finds this class.
     */
    private static native long call(long handle, int operation, long working, int[] result);
}
