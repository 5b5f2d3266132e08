package com.orvanta.stellix.jnifaults;

/**
 * Controls the stellixJniFaults agent, which wraps the JVM's JNI function
 * table (the JVM must be started with -agentpath:&lt;libstellixJniFaults.so&gt;).
 * It counts, and can fail, only the calls the bridge's own code makes.
 */
public final class JniFaults {
    static {
        System.loadLibrary("stellixJniFaults");
    }

    private JniFaults() {}

    /** Whether the agent has wrapped the function table. */
    public static native boolean installed();

    /** Disarms, zeroes every count and finds the bridge in memory; false while the bridge is not loaded. */
    public static native boolean reset();

    /**
     * From now on, the bridge's nth call (counting from 1 since the last reset) of function fails as a
     * real JVM fails it: FindClass with NoClassDefFoundError pending, GetMethodID with NoSuchMethodError,
     * NewByteArray, NewObject, NewStringUTF and Get&lt;Type&gt;ArrayElements with OutOfMemoryError, and
     * ThrowNew returning JNI_ERR with OutOfMemoryError instead of its own exception.
     */
    public static void failCall(String function, long nth) {
        arm(index(function), nth);
    }

    /**
     * Runs a call into the bridge with this thread marked as inside it, so that
     * the agent also sees the JNI calls the bridge makes as tail calls.
     */
    public static void inBridge(Runnable call) {
        inBridgeCall(true);
        try {
            call.run();
        } finally {
            inBridgeCall(false);
        }
    }

    /** Whether the armed failure has happened. */
    public static native boolean fired();

    /** The bridge's calls of function since the last reset. */
    public static long calls(String function) {
        return callsOf(index(function));
    }

    /** Array elements the bridge obtained and has not released. */
    public static native long elementsHeld();

    /** Local references handed to the bridge, less those it deleted. */
    public static native long localRefs();

    /** The bridge's JNI calls made with an exception pending that JNI does not allow then. */
    public static native long pendingFaults();

    /** The function of the first such call, or null. */
    public static native String firstPendingFault();

    private static int index(String function) {
        int i = functionIndex(function);
        if (i < 0) {
            throw new IllegalArgumentException("the agent does not wrap " + function);
        }
        return i;
    }

    private static native int functionIndex(String function);

    private static native void arm(int function, long nth);

    private static native void inBridgeCall(boolean inside);

    private static native long callsOf(int function);
}
