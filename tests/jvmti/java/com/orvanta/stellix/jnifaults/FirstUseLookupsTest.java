package com.orvanta.stellix.jnifaults;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orvanta.stellix.StellixInternalJNI;
import com.orvanta.stellix.testsupport.StandIn;
import com.orvanta.stellix.testsupport.StandIn.Op;
import java.math.BigInteger;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The bridge's lookups, in a JVM of their own where none has been made yet: each is made at its
 * first use only. A lookup that fails leaves its exception for the caller and nothing kept, so the
 * next call looks again; one that succeeded is never made again, so a failure armed for it never
 * fires. The 64-bit getters go the JNI way here: their Java half is refused at its first use.
 */
class FirstUseLookupsTest {
    /** A BigInteger subclass with no change of its own: read through its toByteArray. */
    static final class Plain extends BigInteger {
        private static final long serialVersionUID = 1L;

        Plain() {
            super("5");
        }
    }

    @BeforeAll
    static void agent() {
        assertTrue(JniFaults.installed(), "start the JVM with -agentpath:<libstellixJniFaults.so>");
        assertEquals(0, StellixInternalJNI.STELLIX_ERROR_SUCCESS_get());  // loads the bridge, looks nothing up
        assertTrue(JniFaults.reset(), "the agent finds the bridge");
    }

    /** Runs call with function's first call failed; returns what it raised, null when nothing fired. */
    private static Throwable failingFirst(String function, Runnable call) {
        JniFaults.reset();
        JniFaults.failCall(function, 1);
        Throwable[] raised = {null};
        JniFaults.inBridge(() -> {
            try {
                call.run();
            } catch (RuntimeException | Error e) {
                raised[0] = e;
            }
        });
        assertEquals(0, JniFaults.elementsHeld(), "array elements not released");
        assertEquals(0, JniFaults.pendingFaults(), () -> JniFaults.firstPendingFault() + " called with an exception pending");
        boolean fired = JniFaults.fired();
        JniFaults.reset();
        return fired ? raised[0] : null;
    }

    /** The failure fires at the first use, the next call looks again and succeeds, and then nothing is looked up. */
    private static void lookedUpOnce(String what, String function, Class<? extends Throwable> raises, String detail,
            long libraryCallsWhenFailed, Op op, Runnable call, Runnable afterSuccess) {
        StandIn.scripted();
        Throwable raised = failingFirst(function, call);
        assertSame(raises, raised == null ? null : raised.getClass(), what + ": raised " + raised);
        assertTrue(raised.getMessage().contains(detail), () -> what + ": message " + raised.getMessage());
        if (op != null) {
            assertEquals(libraryCallsWhenFailed, StandIn.calls(op), what + ": library calls");
        }
        StandIn.scripted();
        afterSuccess.run();
        StandIn.scripted();
        assertNull(failingFirst(function, afterSuccess), what + ": looked up again after it was found");
        assertNull(failingFirst("FindClass", afterSuccess), what + ": a class looked up again");
        assertNull(failingFirst("GetMethodID", afterSuccess), what + ": a method looked up again");
    }

    private static <T extends Throwable> Runnable raising(Class<T> type, String message, Runnable call) {
        return () -> {
            Throwable raised = null;
            try {
                call.run();
            } catch (RuntimeException | Error e) {
                raised = e;
            }
            assertSame(type, raised == null ? null : raised.getClass(), "raised " + raised);
            assertEquals(message, raised.getMessage());
        };
    }

    @Test
    void everyLookupIsMadeAtItsFirstUseAndKept() {
        lookedUpOnce("the null holder's NullPointerException", "FindClass", NoClassDefFoundError.class,
                "java/lang/NullPointerException", 0, Op.Stellix_GetMemUsedMB,
                () -> StellixInternalJNI.Stellix_GetMemUsedMB(1L, null),
                raising(NullPointerException.class, "array null", () -> StellixInternalJNI.Stellix_GetMemUsedMB(1L, null)));
        lookedUpOnce("the empty holder's IndexOutOfBoundsException", "FindClass", NoClassDefFoundError.class,
                "java/lang/IndexOutOfBoundsException", 0, Op.Stellix_GetCpuShares,
                () -> StellixInternalJNI.Stellix_GetCpuShares(1L, new long[0]),
                raising(IndexOutOfBoundsException.class, "Array must contain at least 1 element",
                        () -> StellixInternalJNI.Stellix_GetCpuShares(1L, new long[0])));

        // The 64-bit getters' Java half is looked up at their first call; binding its native failing
        // there, that call and every later one go the JNI way, with no exception of the lookup's.
        StandIn.scripted();
        JniFaults.reset();
        JniFaults.failCall("RegisterNatives", 1);
        BigInteger[] nullElement = {null};
        JniFaults.inBridge(() -> raising(NullPointerException.class, "array element null",
                () -> StellixInternalJNI.Stellix_GetCpuUsedMs(1L, nullElement)).run());
        assertTrue(JniFaults.fired(), "the Java half was found and its binding failed");
        assertEquals(1, JniFaults.calls("GetObjectArrayElement"), "the JNI way");
        assertEquals(0, JniFaults.pendingFaults(), () -> JniFaults.firstPendingFault() + " called with an exception pending");
        JniFaults.reset();

        // BigInteger itself, then its private constructor from a long (the fields are found by GetFieldID).
        BigInteger[] holder = {BigInteger.TEN};
        Runnable fast = () -> {
            StandIn.output(Op.Stellix_GetCpuUsedMs, 77);
            assertEquals(0, StellixInternalJNI.Stellix_GetCpuUsedMs(1L, holder));
        };
        StandIn.scripted();
        Throwable noClass = failingFirst("FindClass", fast);
        assertSame(NoClassDefFoundError.class, noClass == null ? null : noClass.getClass(), "raised " + noClass);
        assertTrue(noClass.getMessage().contains("java/math/BigInteger"), noClass.getMessage());
        assertEquals(0, StandIn.calls(Op.Stellix_GetCpuUsedMs), "library calls");
        assertSame(BigInteger.TEN, holder[0], "element 0 kept");
        // GetMethodID #1 is the constructor from a long; the one from a magnitude comes with it.
        StandIn.scripted();
        Throwable noConstructor = failingFirst("GetMethodID", fast);
        assertSame(NoSuchMethodError.class, noConstructor == null ? null : noConstructor.getClass());
        assertTrue(noConstructor.getMessage().contains("<init>"), noConstructor.getMessage());
        assertEquals(0, StandIn.calls(Op.Stellix_GetCpuUsedMs), "library calls");
        assertSame(BigInteger.TEN, holder[0], "element 0 kept");
        // GetStaticMethodID's one use is Long's unsigned helper, which a JDK may lack: 2^63 and
        // above are then made from a magnitude, and the call succeeds.
        BigInteger twoTo63 = BigInteger.ONE.shiftLeft(63);
        StandIn.scripted();
        StandIn.output(Op.Stellix_GetCpuUsedMs, Long.MIN_VALUE);
        JniFaults.reset();
        JniFaults.failCall("GetStaticMethodID", 1);
        JniFaults.inBridge(() -> assertEquals(0, StellixInternalJNI.Stellix_GetCpuUsedMs(1L, holder)));
        assertTrue(JniFaults.fired(), "the helper was looked up");
        assertEquals(twoTo63, holder[0]);
        JniFaults.reset();
        // Found now, all of them: none is looked up again.
        for (String lookup : List.of("FindClass", "GetMethodID", "GetStaticMethodID")) {
            StandIn.scripted();
            assertNull(failingFirst(lookup, fast), lookup + " made again");
            assertEquals(BigInteger.valueOf(77), holder[0]);
            StandIn.scripted();
            StandIn.output(Op.Stellix_GetCpuUsedMs, -1L);
            assertNull(failingFirst(lookup, () -> StellixInternalJNI.Stellix_GetCpuUsedMs(1L, holder)), lookup);
            assertEquals(twoTo63.shiftLeft(1).subtract(BigInteger.ONE), holder[0]);
        }

        // A subclass's toByteArray. (The constructor from the byte form serves only a JDK without
        // BigInteger's fields: the Windows bridge test's fake JNIEnv is one.)
        BigInteger[] subclassHolder = {new Plain()};
        lookedUpOnce("toByteArray", "GetMethodID", NoSuchMethodError.class, "toByteArray", 0, Op.Stellix_GetElapsedMs,
                () -> StellixInternalJNI.Stellix_GetElapsedMs(1L, subclassHolder),
                () -> {
                    StandIn.output(Op.Stellix_GetElapsedMs, 9);
                    assertEquals(0, StellixInternalJNI.Stellix_GetElapsedMs(1L, subclassHolder));
                    assertEquals(BigInteger.valueOf(9), subclassHolder[0]);
                });
    }
}
