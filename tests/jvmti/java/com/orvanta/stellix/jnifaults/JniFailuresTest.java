package com.orvanta.stellix.jnifaults;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.orvanta.stellix.StellixInternalJNI;
import com.orvanta.stellix.testsupport.StandIn;
import com.orvanta.stellix.testsupport.StandIn.Op;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.function.Supplier;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The bridge when a JNI call fails: a class or method lookup finding nothing,
 * an allocation or an array's elements not to be had. Each failure leaves the
 * runtime's exception pending and the bridge returns at once: Java sees that
 * exception, the library is not called after a failed read, every array's
 * elements obtained are released, and no JNI call is made with an exception
 * pending that JNI forbids.
 */
class JniFailuresTest {
    private static final Map<String, Method> NATIVES = Arrays.stream(StellixInternalJNI.class.getDeclaredMethods())
            .filter(m -> Modifier.isNative(m.getModifiers()))
            .collect(Collectors.toMap(Method::getName, m -> m));

    /** The JNI functions the agent can fail. */
    static final List<String> FAILABLE = List.of("FindClass", "ThrowNew", "GetMethodID", "GetStaticMethodID", "NewObjectV",
            "CallStaticObjectMethodV", "NewByteArray", "NewStringUTF", "GetByteArrayElements", "GetLongArrayElements",
            "GetIntArrayElements");

    private static final int SCRIPTED_TEXT_CODE = 7;

    @BeforeAll
    static void agent() {
        assertTrue(JniFaults.installed(), "start the JVM with -agentpath:<libstellixJniFaults.so>");
        assertEquals(0, StellixInternalJNI.STELLIX_ERROR_SUCCESS_get());  // loads the bridge
        assertTrue(JniFaults.reset(), "the agent finds the bridge");
    }

    @BeforeEach
    void script() {
        StandIn.scripted();
        StandIn.errorText(SCRIPTED_TEXT_CODE, "scripted text");
        StandIn.poolPath("/pool".getBytes());
        JniFaults.reset();
    }

    // ---- calls --------------------------------------------------------------------

    /** A BigInteger subclass with no change of its own: an array of it refuses a plain BigInteger. */
    static final class Plain extends BigInteger {
        private static final long serialVersionUID = 1L;

        Plain() {
            super("5");
        }
    }

    /** A BigInteger whose toByteArray returns null. */
    static final class NoByteForm extends BigInteger {
        private static final long serialVersionUID = 1L;

        NoByteForm() {
            super("6");
        }

        @Override
        public byte[] toByteArray() {
            return null;
        }
    }

    /** One native call with its arguments, made fresh for each run. */
    record Call(String name, String method, Supplier<Object[]> arguments) {
        Op op() {
            return method.equals("STELLIX_ERROR_SUCCESS_get") ? null : Op.valueOf(method);
        }

        /** The exception the call raised, or null; the arguments are left in args. */
        Throwable run(Object[] args) {
            Throwable[] raised = {null};
            JniFaults.inBridge(() -> {
                try {
                    NATIVES.get(method).invoke(null, args);
                } catch (InvocationTargetException e) {
                    raised[0] = e.getCause();
                } catch (IllegalAccessException e) {
                    throw new AssertionError(e);
                }
            });
            return raised[0];
        }

        long libraryCalls() {
            return op() == null ? 0 : StandIn.calls(op());
        }

        @Override
        public String toString() {
            return name;
        }
    }

    /** Every native method, called as it should be and in each way that makes the bridge raise an exception itself. */
    static List<Call> calls() {
        List<Call> calls = new ArrayList<>();
        calls.add(new Call("STELLIX_ERROR_SUCCESS_get", "STELLIX_ERROR_SUCCESS_get", () -> new Object[0]));
        for (Method m : NATIVES.values().stream().sorted((a, b) -> a.getName().compareTo(b.getName())).toList()) {
            String n = m.getName();
            Class<?>[] p = m.getParameterTypes();
            if (p.length == 0) {
                continue;
            }
            if (n.equals("Stellix_GetErrorText")) {
                calls.add(new Call(n + " with a text", n, () -> new Object[] {SCRIPTED_TEXT_CODE}));
                calls.add(new Call(n + " without one", n, () -> new Object[] {SCRIPTED_TEXT_CODE + 1}));
            } else if (p.length == 1 && p[0] == long.class) {
                calls.add(new Call(n, n, () -> new Object[] {1L}));
            } else if (p.length == 1) {
                holderVariants(calls, n, holder -> new Object[] {holder}, long[].class);
            } else if (p.length == 2) {
                holderVariants(calls, n, holder -> new Object[] {1L, holder}, p[1]);
            } else {
                holderVariants(calls, n, holder -> new Object[] {1L, holder, new byte[16]}, p[1]);
                calls.add(new Call(n + " with a null buffer", n, () -> new Object[] {1L, new int[] {16}, null}));
            }
        }
        for (Method m : NATIVES.values()) {
            if (Arrays.equals(m.getParameterTypes(), new Class<?>[] {long.class, BigInteger[].class})) {
                String n = m.getName();
                calls.add(new Call(n + " with a null element", n, () -> new Object[] {1L, new BigInteger[] {null}}));
                calls.add(new Call(n + " with a null byte form", n, () -> new Object[] {1L, new BigInteger[] {new NoByteForm()}}));
                calls.add(new Call(n + " into a subclass array", n, () -> new Object[] {1L, new Plain[] {new Plain()}}));
                calls.add(new Call(n + " with a subclass element", n, () -> new Object[] {1L, new BigInteger[] {new Plain()}}));
                for (long stored : new long[] {5, Long.MIN_VALUE}) {
                    calls.add(new Call(n + " storing " + Long.toUnsignedString(stored), n, () -> {
                        StandIn.output(Op.valueOf(n), stored);
                        return new Object[] {1L, new BigInteger[] {BigInteger.TEN}};
                    }));
                }
            }
        }
        return calls;
    }

    private static void holderVariants(List<Call> calls, String n, Function<Object, Object[]> args, Class<?> holderType) {
        calls.add(new Call(n, n, () -> args.apply(holder(holderType, 1))));
        calls.add(new Call(n + " with a null holder", n, () -> args.apply(null)));
        calls.add(new Call(n + " with an empty holder", n, () -> args.apply(holder(holderType, 0))));
    }

    private static Object holder(Class<?> type, int length) {
        if (type == long[].class) {
            return new long[length];
        }
        if (type == int[].class) {
            int[] h = new int[length];
            if (length > 0) {
                h[0] = 16;
            }
            return h;
        }
        BigInteger[] h = new BigInteger[length];
        Arrays.fill(h, BigInteger.TEN);
        return h;
    }

    // ---- every failure point of every call -------------------------------------------

    /**
     * Fails, in turn, each call of each failable JNI function that a native call makes: the first
     * call of FindClass, then the second, and so on until one runs without reaching the armed count.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("calls")
    void everyFailurePointLeavesTheRuntimesExceptionAndNothingHeld(Call call) {
        int points = 0;
        for (String function : FAILABLE) {
            for (int nth = 1; ; nth++) {
                script();
                JniFaults.failCall(function, nth);
                Object[] args = call.arguments().get();
                Throwable raised = call.run(args);
                String where = call + ", " + function + " #" + nth;
                assertClean(where);
                if (!JniFaults.fired()) {
                    break;
                }
                points++;
                if (raised == null) {
                    fail(where + ": the failure was swallowed");
                }
                assertTrue(String.valueOf(raised.getMessage()).contains("injected by stellixJniFaults"),
                        () -> where + ": Java sees " + raised + ", not the runtime's exception");
                assertTrue(call.libraryCalls() <= 1, where + ": the library was called more than once");
            }
        }
        System.out.println(call + ": " + points + " failure points");
    }

    private static void assertClean(String where) {
        assertEquals(0, JniFaults.elementsHeld(), where + ": array elements not released");
        assertEquals(0, JniFaults.pendingFaults(), () -> where + ": " + JniFaults.firstPendingFault()
                + " called with an exception pending");
    }

    /** The calls as they should be made: no failure, and at most six local references each. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("calls")
    void withoutFailuresEveryCallStaysWithinItsLocalReferences(Call call) {
        call.run(call.arguments().get());
        assertClean(call.toString());
        assertTrue(JniFaults.localRefs() <= 6, () -> call + " created " + JniFaults.localRefs() + " local references");
    }

    @Test
    void theMendedFamiliesTouchElementZeroOnlyAndThe64BitGettersMakeFourReferences() {
        JniFaults.inBridge(() -> StellixInternalJNI.Stellix_GetMemUsedMB(1L, new long[4]));
        assertEquals(0, JniFaults.calls("GetLongArrayElements"), "no whole-array copy of a 32-bit holder");
        assertEquals(1, JniFaults.calls("GetLongArrayRegion"));
        assertEquals(1, JniFaults.calls("SetLongArrayRegion"));

        JniFaults.reset();
        JniFaults.inBridge(() -> StellixInternalJNI.Stellix_GetResourcePoolPath(1L, new int[] {16, 0}, new byte[16]));
        assertEquals(0, JniFaults.calls("GetIntArrayElements"), "no whole-array copy of the integer holder");
        assertEquals(1, JniFaults.calls("GetIntArrayRegion"));
        assertEquals(1, JniFaults.calls("SetIntArrayRegion"));
        assertEquals(1, JniFaults.calls("GetByteArrayElements"));

        JniFaults.reset();
        // The element, its class, its magnitude and the new BigInteger.
        StandIn.output(Op.Stellix_GetElapsedMs, 5);
        JniFaults.inBridge(() -> StellixInternalJNI.Stellix_GetElapsedMs(1L, new BigInteger[] {BigInteger.ONE}));
        assertEquals(4, JniFaults.localRefs());

        // Made as the bridge's last act, a tail call: the agent sees it all the same.
        JniFaults.reset();
        JniFaults.inBridge(() -> StellixInternalJNI.Stellix_GetErrorText(SCRIPTED_TEXT_CODE));
        assertEquals(1, JniFaults.calls("NewStringUTF"));
    }

    /** The JDK's natives tail-call JNI too (Object.getClass does); inside the window they are still not the bridge. */
    @Test
    void theJdksOwnTailCallsAreNotCountedAsTheBridges() {
        Object[] objects = {new Object(), "text", 1, new int[0]};
        JniFaults.inBridge(() -> {
            for (int i = 0; i < 100; i++) {
                for (Object o : objects) {
                    assertNotNull(o.getClass());
                }
            }
        });
        assertEquals(0, JniFaults.calls("GetObjectClass"));
        assertEquals(0, JniFaults.localRefs());
    }

    // ---- what each failure means for the caller ---------------------------------------

    /** One JNI failure in one call, and what the caller must see. */
    record Row(String name, Call call, String function, int nth, Class<? extends Throwable> raises, String detail,
            long libraryCalls, Consumer<Object[]> holders) {
        @Override
        public String toString() {
            return name;
        }
    }

    private static Call normal(String method) {
        return calls().stream().filter(c -> c.name().equals(method)).findFirst().orElseThrow();
    }

    private static Call variant(String method, String suffix) {
        return calls().stream().filter(c -> c.name().equals(method + " " + suffix)).findFirst().orElseThrow();
    }

    /** Element 0 of the holder is still the object the caller put there: nothing was written back. */
    private static final Consumer<Object[]> UNWRITTEN = args -> assertSame(BigInteger.TEN, ((BigInteger[]) args[1])[0]);
    private static final Consumer<Object[]> ANY = args -> {};

    static List<Row> rows() {
        List<Row> rows = new ArrayList<>();
        Class<? extends Throwable> oom = OutOfMemoryError.class;
        // The lookups are made at their first use only, and their failures are FirstUseLookupsTest's.
        for (String g : List.of("Stellix_GetCpuUsedMs", "Stellix_GetElapsedMs", "Stellix_GetMemShares64")) {
            Call c = normal(g);
            // Reading a subclass's byte form: the library is not called.
            rows.add(new Row(g + ": the byte form's elements", variant(g, "with a subclass element"),
                    "GetByteArrayElements", 1, oom, "", 0, ANY));
            // Writing the new BigInteger, after the library has been called: the scripted 0
            // by the constructor from a magnitude, 1 to 2^63 - 1 by the one from a long, 2^63
            // and above by Long's unsigned helper.
            rows.add(new Row(g + ": the new BigInteger", c, "NewObjectV", 1, oom, "", 1, UNWRITTEN));
            rows.add(new Row(g + ": the new BigInteger from a long", variant(g, "storing 5"), "NewObjectV", 1, oom, "", 1,
                    UNWRITTEN));
            rows.add(new Row(g + ": the new BigInteger 2^63 by Long's helper", variant(g, "storing 9223372036854775808"),
                    "CallStaticObjectMethodV", 1, oom, "", 1, UNWRITTEN));
        }
        String pool = "Stellix_GetResourcePoolPath";
        rows.add(new Row(pool + ": the buffer's elements", normal(pool), "GetByteArrayElements", 1, oom, "", 0, args -> {
            assertEquals(16, ((int[]) args[1])[0], "the capacity is not overwritten");
        }));
        rows.add(new Row("Stellix_GetErrorText: the string", normal("Stellix_GetErrorText with a text"), "NewStringUTF",
                1, oom, "", 1, ANY));
        // The holder check of every holder-taking method, when the exception it raises cannot be made.
        for (Call c : calls()) {
            if (c.name().endsWith("with a null holder")) {
                rows.add(new Row(c + ": NullPointerException not thrown", c, "ThrowNew", 1, oom, "ThrowNew", 0, ANY));
            }
        }
        return rows;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void theCallerSeesTheRuntimesExceptionAndTheLibraryIsCalledOnlyBeforeIt(Row row) {
        JniFaults.failCall(row.function(), row.nth());
        Object[] args = row.call().arguments().get();
        Throwable raised = row.call().run(args);
        assertTrue(JniFaults.fired(), "the failure happened");
        assertClean(row.name());
        if (raised == null) {
            fail("nothing raised");
        }
        assertEquals(row.raises(), raised.getClass(), () -> "raised " + raised);
        assertTrue(raised.getMessage().contains(row.detail()), () -> "message " + raised.getMessage());
        assertEquals(row.libraryCalls(), row.call().libraryCalls(), "library calls");
        row.holders().accept(args);
    }

    @AfterAll
    static void nothingArmedIsLeft() {
        JniFaults.reset();
        assertNull(JniFaults.firstPendingFault());
    }
}
