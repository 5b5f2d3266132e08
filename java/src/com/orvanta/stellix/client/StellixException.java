package com.orvanta.stellix.client;

/**
 * The guest statistics library refused to open a handle or to take a snapshot, or the bridge or
 * the library could not be loaded at all: then {@link #error()} is null and the cause is the
 * runtime's {@link UnsatisfiedLinkError}, and the message says every place that was tried.
 */
public final class StellixException extends Exception {
    private static final long serialVersionUID = 1L;

    private final StellixError error;

    StellixException(String what, StellixError error) {
        super(what + ": " + error);
        this.error = error;
    }

    StellixException(UnsatisfiedLinkError notLoaded) {
        super(notLoaded.getMessage(), notLoaded);
        this.error = null;
    }

    /**
     * The library's code and text.
     *
     * @return the library's answer, or null when the bridge or the library could not be loaded
     */
    public StellixError error() {
        return error;
    }

    /**
     * The library's result code.
     *
     * @return the code, or 0 (which the library never fails with) when it could not be loaded
     */
    public int code() {
        return error != null ? error.code() : 0;
    }

    /**
     * The library's text for the code.
     *
     * @return the text, or null where the library has none or could not be loaded
     */
    public String text() {
        return error != null ? error.text() : null;
    }
}
