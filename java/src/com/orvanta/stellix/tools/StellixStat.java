package com.orvanta.stellix.tools;

import com.orvanta.stellix.StellixInternalJNI;

/** stellix-stat: prints the guest statistics library's figures through the bridge. */
public final class StellixStat {
    private StellixStat() {}

    public static void main(String[] args) {
        long[] handle = new long[1];
        int rc = StellixInternalJNI.Stellix_OpenHandle(handle);
        if (rc != StellixInternalJNI.STELLIX_ERROR_SUCCESS_get()) {
            System.err.println("stellix-stat: cannot open a handle: " + describe(rc));
            System.exit(1);
        }
        try {
            rc = StellixInternalJNI.Stellix_UpdateInfo(handle[0]);
            if (rc != 0) {
                System.err.println("stellix-stat: cannot update: " + describe(rc));
                System.exit(1);
            }
            long[] id = new long[1];
            rc = StellixInternalJNI.Stellix_GetSessionId(handle[0], id);
            System.out.println("session id  " + (rc == 0 ? Long.toUnsignedString(id[0], 16) : describe(rc)));
        } finally {
            StellixInternalJNI.Stellix_CloseHandle(handle[0]);
        }
    }

    private static String describe(int rc) {
        String text = StellixInternalJNI.Stellix_GetErrorText(rc);
        return "error " + Integer.toUnsignedString(rc) + (text != null ? " (" + text + ")" : "");
    }
}
