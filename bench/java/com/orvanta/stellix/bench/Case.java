package com.orvanta.stellix.bench;

/** One way of calling one operation: its timing loop, and a check that it answers as the bridge does. */
public record Case(Loop loop, Runnable check) {
    /** Calls the operation n times; the sum depends on every result. */
    public interface Loop {
        long run(int n);
    }

    /** The cases of one or more ways of calling. */
    public interface Set {
        /** The case of way for caseId, or null when that way has none. */
        Case make(String way, String caseId);
    }
}
