package com.orvanta.stellix.bench;

/** The stand-in library's scripted face, as far as the benchmark needs it. */
public final class Script {
    static {
        System.loadLibrary("stellixBench");
    }

    // The stand-in's operation numbers.
    public static final int OPEN_HANDLE = 0;
    public static final int UPDATE_INFO = 2;
    public static final int GET_SESSION_ID = 3;
    public static final int GET_CPU_LIMIT_MHZ = 5;
    public static final int GET_MEM_USED_MB = 19;
    public static final int GET_CPU_USED_MS = 20;
    public static final int GET_RESOURCE_POOL_PATH = 23;

    private Script() {}

    /** Every script and record cleared, then scripted: every operation succeeds. */
    public static native void scripted();

    public static native void output(int op, long bits);

    public static native void storesNothing(int op);

    /** The error text that {@link Floors#textFloor} also makes, for code. */
    public static native void errorText(int code);

    public static native String floorText();

    public static native void poolPath(byte[] bytes);

    public static native long lastIn(int op);
}
