package com.orvanta.stellix.bench;

import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;

/** The stand-in's operations through JNA direct mapping, with the library's own C types. */
final class JnaStellix {
    static {
        Native.register(JnaStellix.class, NativeLibrary.getInstance(System.getProperty("bench.stellix")));
    }

    private JnaStellix() {}

    static native int Stellix_OpenHandle(int[] handle);

    static native int Stellix_UpdateInfo(int handle);

    static native int Stellix_GetSessionId(int handle, long[] id);

    static native String Stellix_GetErrorText(int code);

    static native int Stellix_GetMemUsedMB(int handle, int[] value);

    static native int Stellix_GetCpuUsedMs(int handle, long[] value);

    static native int Stellix_GetResourcePoolPath(int handle, int[] size, byte[] buffer);
}
