package com.orvanta.stellix.bench.ffm;

import static java.lang.foreign.ValueLayout.ADDRESS;
import static java.lang.foreign.ValueLayout.JAVA_INT;

import com.orvanta.stellix.bench.Case;
import com.orvanta.stellix.bench.Cases;
import com.orvanta.stellix.bench.JavaSide;
import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemoryLayout;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.SymbolLookup;
import java.lang.invoke.MethodHandle;
import java.math.BigInteger;
import java.nio.file.Path;

/**
 * The same operations through the Foreign Function and Memory API, each
 * wrapped to behave as the bridge's method does. The calls are short and never
 * call back, so they are linked critical with heap access: the library writes
 * straight into a Java array, and nothing is copied or allocated off-heap.
 */
public final class FfmCases implements Case.Set {
    private static final Linker LINKER = Linker.nativeLinker();
    private static final SymbolLookup STELLIX =
            SymbolLookup.libraryLookup(Path.of(System.getProperty("bench.stellix")), Arena.global());
    private static final Linker.Option CRITICAL = Linker.Option.critical(true);

    private static final MethodHandle OPEN_HANDLE = downcall("Stellix_OpenHandle", JAVA_INT, ADDRESS);
    private static final MethodHandle UPDATE_INFO = downcall("Stellix_UpdateInfo", JAVA_INT, JAVA_INT);
    private static final MethodHandle GET_SESSION_ID =
            downcall("Stellix_GetSessionId", JAVA_INT, JAVA_INT, ADDRESS);
    private static final MethodHandle GET_ERROR_TEXT = downcall("Stellix_GetErrorText", ADDRESS, JAVA_INT);
    private static final MethodHandle GET_MEM_USED_MB =
            downcall("Stellix_GetMemUsedMB", JAVA_INT, JAVA_INT, ADDRESS);
    private static final MethodHandle GET_CPU_USED_MS =
            downcall("Stellix_GetCpuUsedMs", JAVA_INT, JAVA_INT, ADDRESS);
    private static final MethodHandle GET_RESOURCE_POOL_PATH =
            downcall("Stellix_GetResourcePoolPath", JAVA_INT, JAVA_INT, ADDRESS, ADDRESS);

    private static MethodHandle downcall(String name, MemoryLayout result, MemoryLayout... arguments) {
        MemorySegment symbol = STELLIX.find(name).orElseThrow();
        return LINKER.downcallHandle(symbol, FunctionDescriptor.of(result, arguments), CRITICAL);
    }

    // Each wrapper behaves as the bridge's method of the same name. invokeExact
    // declares Throwable; downcalls of these signatures throw nothing.

    static int openHandle(long[] holder) {
        JavaSide.checkHolder(holder);
        int[] handle = new int[1];
        int rc;
        try {
            rc = (int) OPEN_HANDLE.invokeExact(MemorySegment.ofArray(handle));
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
        holder[0] = Integer.toUnsignedLong(handle[0]);
        return rc;
    }

    static int updateInfo(long handle) {
        try {
            return (int) UPDATE_INFO.invokeExact((int) handle);
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
    }

    static int getSessionId(long handle, long[] holder) {
        JavaSide.checkHolder(holder);
        holder[0] = 0;  // what the holder gets if the library stores nothing
        try {
            return (int) GET_SESSION_ID.invokeExact((int) handle, MemorySegment.ofArray(holder));
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
    }

    /** The library stores its 32 bits over the first four bytes of element 0, in the array itself. */
    static int getMemUsedMB(long handle, long[] holder) {
        JavaSide.checkHolder(holder);
        try {
            return (int) GET_MEM_USED_MB.invokeExact((int) handle, MemorySegment.ofArray(holder));
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
    }

    static int getCpuUsedMs(long handle, BigInteger[] holder) {
        long[] working = {JavaSide.readUnsigned(JavaSide.element0(holder))};
        int rc;
        try {
            rc = (int) GET_CPU_USED_MS.invokeExact((int) handle, MemorySegment.ofArray(working));
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
        holder[0] = JavaSide.writeUnsigned(working[0]);
        return rc;
    }

    static int getResourcePoolPath(long handle, int[] sizeHolder, byte[] buffer) {
        JavaSide.checkHolder(sizeHolder);
        JavaSide.checkBuffer(buffer);
        int[] size = {JavaSide.clamp(sizeHolder[0], buffer.length)};
        int rc;
        try {
            rc = (int) GET_RESOURCE_POOL_PATH.invokeExact(
                    (int) handle, MemorySegment.ofArray(size), MemorySegment.ofArray(buffer));
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
        sizeHolder[0] = size[0];
        return rc;
    }

    static String getErrorText(int code) {
        MemorySegment text;
        try {
            text = (MemorySegment) GET_ERROR_TEXT.invokeExact(code);
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
        return text.equals(MemorySegment.NULL) ? null : text.reinterpret(Long.MAX_VALUE).getString(0);
    }

    @Override
    public Case make(String way, String caseId) {
        return Cases.standard(caseId, FfmCases::updateInfo, FfmCases::openHandle, FfmCases::getSessionId,
                FfmCases::getMemUsedMB, FfmCases::getCpuUsedMs, FfmCases::getResourcePoolPath,
                FfmCases::getErrorText);
    }
}
