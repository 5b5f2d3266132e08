package com.orvanta.stellix.client;

/** The guest statistics library refused to open a handle or to take a snapshot. */
public final class StellixException extends Exception {
    private static final long serialVersionUID = 1L;

    private final StellixError error;

    StellixException(String what, StellixError error) {
        super(what + ": " + error);
        this.error = error;
    }

    public StellixError error() {
        return error;
    }

    /** The library's result code. */
    public int code() {
        return error.code();
    }

    /** The library's text for the code, or null where it has none. */
    public String text() {
        return error.text();
    }
}
