package com.orvanta.stellix.tools;

import com.orvanta.stellix.StellixInternalJNI;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.ReentrantLock;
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

    /**
     * How long the hook waits for a sample in progress. A library that does not return in that time
     * is not going to: the process ends without closing, rather than hang on the signal.
     */
    static final long HOOK_WAIT_SECONDS = 5;

    private final long value;
    private final Thread hook;
    private final ReentrantLock turn = new ReentrantLock();
    private boolean closed; // guarded by turn

    private Handle(long value) {
        this.value = value;
        this.hook = new Thread(this::closeFromHook, "stellix-stat: close the handle");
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
            handle.close(); // too late for a hook: nothing is sampled on it
        }
        return handle;
    }

    /** The calls' answer, or null once the handle is closed. */
    <T> T use(LongFunction<T> calls) {
        turn.lock();
        try {
            return closed ? null : calls.apply(value);
        } finally {
            turn.unlock();
        }
    }

    @Override
    public void close() {
        turn.lock();
        try {
            closeOnce();
        } finally {
            turn.unlock();
        }
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException shuttingDown) {
            // the hook runs, or ran, and finds the handle closed
        }
    }

    private void closeFromHook() {
        try {
            if (!turn.tryLock(HOOK_WAIT_SECONDS, TimeUnit.SECONDS)) return;
        } catch (InterruptedException e) {
            return;
        }
        try {
            closeOnce();
        } finally {
            turn.unlock();
        }
    }

    private void closeOnce() {
        if (!closed) {
            closed = true;
            StellixInternalJNI.Stellix_CloseHandle(value);
        }
    }
}
