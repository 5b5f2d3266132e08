package com.orvanta.stellix;

import com.orvanta.stellix.loader.BridgeLoader;
import java.math.BigInteger;

/**
 * The native methods of the stellixJava bridge, one per operation of the
 * guest statistics library. Every method but {@link #STELLIX_ERROR_SUCCESS_get()}
 * and {@link #Stellix_GetErrorText(int)} returns the library's result code
 * unchanged (0 is success); outputs arrive in element 0 of holder arrays,
 * and the resource pool path in its byte buffer. A null or empty holder, a
 * null byte buffer or a null BigInteger element raises an exception and the
 * method returns 0 without calling the library.
 *
 * <p>The class loads the bridge when it initialises, from the places {@link BridgeLoader} searches
 * in order: the file the system property {@code com.orvanta.stellix.bridge} names,
 * {@code java.library.path}, then the jar's own copy. When that fails the initialisation throws
 * an {@link UnsatisfiedLinkError} saying what was tried, and the class stays unusable in this
 * class loader; {@link com.orvanta.stellix.client.StellixSession#open()} reports the same as a
 * {@link com.orvanta.stellix.client.StellixException} and tries again on the next call.
 */
public final class StellixInternalJNI {
    static {
        BridgeLoader.load();
    }

    private StellixInternalJNI() {}

    public static native int STELLIX_ERROR_SUCCESS_get();

    public static native int Stellix_OpenHandle(long[] handle);

    public static native int Stellix_CloseHandle(long handle);

    public static native int Stellix_UpdateInfo(long handle);

    public static native int Stellix_GetSessionId(long handle, long[] id);

    public static native String Stellix_GetErrorText(int code);

    public static native int Stellix_GetCpuLimitMHz(long handle, long[] value);

    public static native int Stellix_GetCpuReservationMHz(long handle, long[] value);

    public static native int Stellix_GetCpuShares(long handle, long[] value);

    public static native int Stellix_GetHostProcessorSpeed(long handle, long[] value);

    public static native int Stellix_GetMemActiveMB(long handle, long[] value);

    public static native int Stellix_GetMemBalloonedMB(long handle, long[] value);

    public static native int Stellix_GetMemLimitMB(long handle, long[] value);

    public static native int Stellix_GetMemMappedMB(long handle, long[] value);

    public static native int Stellix_GetMemOverheadMB(long handle, long[] value);

    public static native int Stellix_GetMemReservationMB(long handle, long[] value);

    public static native int Stellix_GetMemSharedMB(long handle, long[] value);

    public static native int Stellix_GetMemSharedSavedMB(long handle, long[] value);

    public static native int Stellix_GetMemShares(long handle, long[] value);

    public static native int Stellix_GetMemSwappedMB(long handle, long[] value);

    public static native int Stellix_GetMemUsedMB(long handle, long[] value);

    public static native int Stellix_GetCpuUsedMs(long handle, BigInteger[] value);

    public static native int Stellix_GetElapsedMs(long handle, BigInteger[] value);

    public static native int Stellix_GetMemShares64(long handle, BigInteger[] value);

    public static native int Stellix_GetResourcePoolPath(long handle, int[] size, byte[] buffer);
}
