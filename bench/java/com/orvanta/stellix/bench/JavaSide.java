package com.orvanta.stellix.bench;

import java.math.BigInteger;

/**
 * What a Java program calling the library without the bridge must do itself
 * to give its callers the bridge's behaviour: the holder checks, element 0
 * alone, the unsigned conversions and the clamp of the pool path's capacity.
 * Shared by the JNA and FFM ways, so both do the same Java-side work.
 */
public final class JavaSide {
    private JavaSide() {}

    public static void checkHolder(long[] holder) {
        if (holder == null) {
            throw new NullPointerException("array null");
        }
        if (holder.length == 0) {
            throw new IndexOutOfBoundsException("Array must contain at least 1 element");
        }
    }

    public static void checkHolder(int[] holder) {
        if (holder == null) {
            throw new NullPointerException("array null");
        }
        if (holder.length == 0) {
            throw new IndexOutOfBoundsException("Array must contain at least 1 element");
        }
    }

    public static BigInteger element0(BigInteger[] holder) {
        if (holder == null) {
            throw new NullPointerException("array null");
        }
        if (holder.length == 0) {
            throw new IndexOutOfBoundsException("Array must contain at least 1 element");
        }
        BigInteger element = holder[0];
        if (element == null) {
            throw new NullPointerException("array element null");
        }
        return element;
    }

    public static void checkBuffer(byte[] buffer) {
        if (buffer == null) {
            throw new NullPointerException("array null");
        }
    }

    /** Element 0 with its low 32 bits replaced by the figure, as a little-endian store in place leaves it. */
    public static long withFigure32(long element, int figure) {
        return (element & 0xFFFF_FFFF_0000_0000L) | Integer.toUnsignedLong(figure);
    }

    /** Every byte of the byte form folded in unsigned: the last eight survive. */
    public static long readUnsigned(BigInteger value) {
        byte[] form = value.toByteArray();
        long folded = 0;
        for (byte b : form) {
            folded = (folded << 8) | (b & 0xFF);
        }
        return folded;
    }

    /** A new BigInteger equal to the bits read as unsigned. */
    public static BigInteger writeUnsigned(long bits) {
        byte[] magnitude = new byte[8];
        for (int i = 0; i < 8; i++) {
            magnitude[i] = (byte) (bits >>> (8 * (7 - i)));
        }
        return new BigInteger(1, magnitude);
    }

    /** The capacity the library may use: element 0 read unsigned, never more than the buffer. */
    public static int clamp(int requested, int bufferLength) {
        return (int) Math.min(Integer.toUnsignedLong(requested), bufferLength);
    }
}
