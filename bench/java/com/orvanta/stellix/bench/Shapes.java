package com.orvanta.stellix.bench;

import java.math.BigInteger;

/**
 * The Java shapes of the bridge's methods. Every way of calling an operation
 * (bridge, floors, JNA, FFM) is one of these, so one loop per shape times
 * them all; each JVM sees a single target, so the call inlines.
 */
public final class Shapes {
    private Shapes() {}

    public interface NoArgs {
        int call();
    }

    public interface Handle {
        int call(long handle);
    }

    public interface Holder {
        int call(long[] holder);
    }

    public interface HandleHolder {
        int call(long handle, long[] holder);
    }

    public interface HandleObjects {
        int call(long handle, BigInteger[] holder);
    }

    public interface Pool {
        int call(long handle, int[] size, byte[] buffer);
    }

    public interface Text {
        String call(int code);
    }
}
