package com.orvanta.stellix.tools;

import com.orvanta.stellix.client.Snapshot;
import com.orvanta.stellix.client.StellixException;
import com.orvanta.stellix.client.StellixSession;

/**
 * A session that a signal can end. The shutdown hook and the sampling loop take turns on it: the
 * hook waits for a snapshot in progress, then closes the session, and the loop takes no snapshot
 * after that. Whoever comes first closes it, exactly once.
 */
final class Handle implements AutoCloseable {
    private final StellixSession session;
    private final Thread hook;

    private Handle(StellixSession session) {
        this.session = session;
        this.hook = new Thread(session::close, "stellix-stat: close the handle");
    }

    static Handle open() throws StellixException {
        Handle handle = new Handle(StellixSession.open());
        try {
            Runtime.getRuntime().addShutdownHook(handle.hook);
        } catch (IllegalStateException shuttingDown) {
            handle.session.close(); // too late for a hook: nothing is sampled on it
        }
        return handle;
    }

    StellixSession session() {
        return session;
    }

    /** A fresh snapshot, or null once the session is closed. */
    Snapshot snapshot() throws StellixException {
        try {
            return session.snapshot();
        } catch (IllegalStateException closed) {
            return null;
        }
    }

    @Override
    public void close() {
        session.close();
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException shuttingDown) {
            // the hook runs, or ran, and finds the session closed
        }
    }
}
