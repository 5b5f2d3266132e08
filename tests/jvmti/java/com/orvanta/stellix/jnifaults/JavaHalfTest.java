package com.orvanta.stellix.jnifaults;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orvanta.stellix.StellixInternalJNI;
import com.orvanta.stellix.testsupport.StandIn;
import com.orvanta.stellix.testsupport.StandIn.Op;
import java.math.BigInteger;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The 64-bit getters where the jar's Java half of them is found, in a JVM of their own: the Java
 * half is looked up and bound at the first 64-bit call, and after that a getter is one call into
 * it, with nothing of the JNI way. (JniFailuresTest, FirstUseLookupsTest and
 * Getters64Test.jniWay run the JNI way; Getters64Test this one, value by value.)
 */
class JavaHalfTest {
    @BeforeAll
    static void agent() {
        assertTrue(JniFaults.installed(), "start the JVM with -agentpath:<libstellixJniFaults.so>");
        assertEquals(0, StellixInternalJNI.STELLIX_ERROR_SUCCESS_get());  // loads the bridge
        assertTrue(JniFaults.reset(), "the agent finds the bridge");
    }

    private static Throwable run(Runnable call) {
        Throwable[] raised = {null};
        JniFaults.inBridge(() -> {
            try {
                call.run();
            } catch (RuntimeException | Error e) {
                raised[0] = e;
            }
        });
        assertEquals(0, JniFaults.pendingFaults(), () -> JniFaults.firstPendingFault() + " called with an exception pending");
        return raised[0];
    }

    @Test
    void foundAtTheFirstCallAndThenOneCallIntoJavaEach() {
        BigInteger[] holder = {BigInteger.TEN};
        StandIn.scripted();
        StandIn.output(Op.Stellix_GetCpuUsedMs, 77);

        // The first call finds the Java half; the call into it fails as an OutOfMemoryError
        // there would: the caller sees it, the library is not called, element 0 is kept.
        JniFaults.reset();
        JniFaults.failCall("CallStaticIntMethodV", 1);
        Throwable raised = run(() -> StellixInternalJNI.Stellix_GetCpuUsedMs(1L, holder));
        assertTrue(JniFaults.fired(), "the call into the Java half was made");
        assertSame(OutOfMemoryError.class, raised == null ? null : raised.getClass(), "raised " + raised);
        assertEquals(0, StandIn.calls(Op.Stellix_GetCpuUsedMs), "library calls");
        assertSame(BigInteger.TEN, holder[0], "element 0 kept");
        assertEquals(1, JniFaults.calls("FindClass"), "the Java half's class");
        assertEquals(1, JniFaults.calls("GetStaticMethodID"), "its get method");
        assertEquals(1, JniFaults.calls("RegisterNatives"), "its native bound");

        // From then on, for every value: one call into Java, no lookup, none of the JNI way's calls.
        for (long stored : new long[] {0, 77, Long.MAX_VALUE, Long.MIN_VALUE, -1}) {
            StandIn.scripted();
            StandIn.output(Op.Stellix_GetElapsedMs, stored);
            JniFaults.reset();
            BigInteger before = holder[0];
            assertEquals(null, run(() -> assertEquals(0, StellixInternalJNI.Stellix_GetElapsedMs(1L, holder))));
            assertEquals(new BigInteger(Long.toUnsignedString(stored)), holder[0]);
            assertTrue(before != holder[0], "a new BigInteger");
            assertEquals(1, JniFaults.calls("CallStaticIntMethodV"), "one call into Java");
            for (String none : new String[] {"FindClass", "GetStaticMethodID", "RegisterNatives", "GetMethodID",
                    "GetObjectArrayElement", "GetObjectClass", "GetObjectField", "SetObjectArrayElement", "NewObjectV",
                    "CallStaticObjectMethodV"}) {
                assertEquals(0, JniFaults.calls(none), none + " made");
            }
            // Back from Java, the library's call: plain values in and out, no JNI call.
            for (String none : new String[] {"GetLongArrayRegion", "SetLongArrayRegion", "SetIntArrayRegion"}) {
                assertEquals(0, JniFaults.calls(none), none + " made");
            }
        }
        // A failure's result code is the one thing that comes back through an array.
        StandIn.scripted();
        StandIn.result(Op.Stellix_GetElapsedMs, 0x80000002);
        StandIn.storesNothing(Op.Stellix_GetElapsedMs);
        BigInteger[] failing = {BigInteger.valueOf(5)};
        JniFaults.reset();
        assertEquals(null, run(() -> assertEquals(0x80000002, StellixInternalJNI.Stellix_GetElapsedMs(1L, failing))));
        assertEquals(BigInteger.valueOf(5), failing[0]);
        assertEquals(1, JniFaults.calls("SetIntArrayRegion"));
    }
}
