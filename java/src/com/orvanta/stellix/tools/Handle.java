package com.orvanta.stellix.tools;

import com.orvanta.stellix.StellixInternalJNI;
import java.util.function.LongFunction;

/**
 * An open library handle that a signal can end. The shutdown hook and the sampling loop take turns
 * on it: the hook waits for a sample in progress, then closes the handle, and the loop takes no
 * sample after that. Whoever comes first closes it, exactly once.
 */
final class Handle implements AutoCloseable {
    /** The library refused to open a handle. */
    static final class OpenFailed extends Exception {
        private static final long serialVersionUID = 1L;
        final int code;

        OpenFailed(int code) {
            super("error " + code);
            this.code = code;
        }
    }

    private final long value;
    private final Thread hook;
    private boolean closed; // guarded by this

    private Handle(long value) {
        this.value = value;
        this.hook = new Thread(this::closeOnce, "stellix-stat: close the handle");
    }

    static Handle open() throws OpenFailed {
        long[] h = new long[1];
        int rc = StellixInternalJNI.Stellix_OpenHandle(h);
        if (rc != StellixInternalJNI.STELLIX_ERROR_SUCCESS_get()) {
            throw new OpenFailed(rc);
        }
        Handle handle = new Handle(h[0]);
        try {
            Runtime.getRuntime().addShutdownHook(handle.hook);
        } catch (IllegalStateException shuttingDown) {
            handle.closeOnce(); // too late for a hook: nothing is sampled on it
        }
        return handle;
    }

    /** The calls' answer, or null once the handle is closed. */
    synchronized <T> T use(LongFunction<T> calls) {
        return closed ? null : calls.apply(value);
    }

    @Override
    public void close() {
        closeOnce();
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException shuttingDown) {
            // the hook runs, or ran, and finds the handle closed
        }
    }

    private synchronized void closeOnce() {
        if (!closed) {
            closed = true;
            StellixInternalJNI.Stellix_CloseHandle(value);
        }
    }
}
