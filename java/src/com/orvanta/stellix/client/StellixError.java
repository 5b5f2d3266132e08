package com.orvanta.stellix.client;

/**
 * A result code of the guest statistics library other than success, with the library's text for
 * it, or null where the library has none.
 */
public record StellixError(int code, String text) {
    /** "error 5: figure not available on this machine", or "error 9" without a text. */
    @Override
    public String toString() {
        return "error " + code + (text != null ? ": " + text : "");
    }
}
