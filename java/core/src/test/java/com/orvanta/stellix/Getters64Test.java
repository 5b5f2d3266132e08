package com.orvanta.stellix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orvanta.stellix.Families.Getter;
import com.orvanta.stellix.testsupport.StandIn;
import java.math.BigInteger;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The three 64-bit getters and the unsigned conversion between BigInteger and 64 bits. */
class Getters64Test {
    private static final BigInteger TWO_64 = BigInteger.ONE.shiftLeft(64);

    @BeforeEach
    void script() {
        StandIn.scripted();
    }

    static List<Getter> getters() {
        return Families.GETTERS_64;
    }

    @Test
    void allThreeAreServed() {
        assertEquals(3, getters().size());
    }

    /** A BigInteger subclass that changes nothing: read through its toByteArray, not its fields. */
    static final class Plain extends BigInteger {
        private static final long serialVersionUID = 1L;

        Plain(BigInteger value) {
            super(value.toByteArray());
        }
    }

    /**
     * Element 0 in, the value the library is handed (and, storing nothing, gets back): the same for a
     * BigInteger, read by its fields, and for a subclass, read by its byte form. The rows sit at the
     * fold's edges: 2^63, 2^64, and the negatives whose byte form is just under or at eight bytes.
     */
    @ParameterizedTest(name = "{0} reads as {1}")
    @CsvSource({
        "0, 0",
        "1, 1",
        "9223372036854775807, 9223372036854775807",
        "9223372036854775808, 9223372036854775808",
        "18446744073709551615, 18446744073709551615",
        "18446744073709551616, 0",
        "18446744073709551621, 5",
        "-1, 255",
        "-128, 128",
        "-129, 65407",
        "-36028797018963968, 36028797018963968",
        "-36028797018963969, 18410715276690587647",
        "-72057594037927936, 18374686479671623680",
        "-9223372036854775808, 9223372036854775808",
        "-9223372036854775809, 9223372036854775807",
        "-18446744073709551615, 1",
        "-18446744073709551616, 0",
        "-18446744073709551617, 18446744073709551615",
    })
    void readsElementZeroAsUnsigned64Bits(BigInteger value, BigInteger expected) {
        assertEquals(expected, model(value), "the row agrees with the fold");
        for (Getter g : getters()) {
            for (BigInteger in : List.of(value, new Plain(value))) {
                StandIn.storesNothing(g.op());
                BigInteger[] holder = {in};
                assertEquals(0, g.call(1L, holder));
                assertEquals(expected.longValue(), StandIn.lastIn(g.op()), g + ", " + in.getClass());
                assertEquals(expected, holder[0], g + ", " + in.getClass());
                assertSame(BigInteger.class, holder[0].getClass());
                assertNotSame(in, holder[0], "element 0 is replaced by a new object");
            }
        }
    }

    @ParameterizedTest(name = "stored {0}")
    @CsvSource({"0, 0", "1, 1", "-9223372036854775808, 9223372036854775808", "-1, 18446744073709551615"})
    void writesWhatTheLibraryStoresAsANonNegativeBigInteger(long storedBits, BigInteger expected) {
        for (Getter g : getters()) {
            StandIn.output(g.op(), storedBits);
            BigInteger[] holder = {BigInteger.TEN, BigInteger.TWO};
            assertEquals(0, g.call(1L, holder));
            assertEquals(expected, holder[0], g.toString());
            assertSame(BigInteger.TWO, holder[1], "only element 0 is replaced");
        }
    }

    /**
     * Each write is a new object, also of a value the JDK keeps a shared constant of (0 to 16), and
     * on both sides of 2^63, where the bridge makes it another way.
     */
    @ParameterizedTest(name = "stored {0}")
    @CsvSource({"0", "1", "16", "17", "9223372036854775807", "-9223372036854775808", "-1"})
    void everyWriteIsANewBigIntegerEvenOfTheSameValue(long storedBits) {
        BigInteger expected = new BigInteger(Long.toUnsignedString(storedBits));
        for (Getter g : getters()) {
            StandIn.output(g.op(), storedBits);
            BigInteger[] holder = {BigInteger.ONE};
            assertEquals(0, g.call(1L, holder));
            BigInteger first = holder[0];
            assertEquals(0, g.call(1L, holder));
            assertEquals(expected, first, g.toString());
            assertEquals(expected, holder[0], g.toString());
            assertSame(BigInteger.class, holder[0].getClass());
            assertNotSame(first, holder[0], g + ": a new object each call");
            assertNotSame(BigInteger.valueOf(storedBits), holder[0], g + ": not the JDK's shared constant");
        }
    }

    /** The fold of the byte form, modelled in Java: every byte shifted in unsigned, the last eight kept. */
    private static BigInteger model(BigInteger value) {
        long folded = 0;
        for (byte b : value.toByteArray()) {
            folded = (folded << 8) | (b & 0xff);
        }
        return new BigInteger(Long.toUnsignedString(folded));
    }

    @Test
    void matchesTheModelOverRandomValuesSignsAndLengths() {
        Random random = new Random(0x5eed_5e11L);
        Getter g = getters().get(0);
        StandIn.storesNothing(g.op());
        for (int i = 0; i < 5_000; i++) {
            BigInteger magnitude = new BigInteger(random.nextInt(200), random);
            BigInteger value = random.nextBoolean() ? magnitude.negate() : magnitude;
            BigInteger[] holder = {value};
            g.call(1L, holder);
            assertEquals(model(value), holder[0], () -> "value " + value);
        }
    }

    /**
     * Threads at once, each with values of its own, on both sides of 2^63: each gets its own back
     * (the library storing nothing), so no state of one call shows in another thread's.
     */
    @Test
    void threadsAtOnceEachGetTheirOwnValuesBack() throws Exception {
        Getter g = getters().get(1);
        StandIn.storesNothing(g.op());
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Future<?>> runs = new java.util.ArrayList<>();
            for (int t = 0; t < 4; t++) {
                long base = (t % 2 == 0 ? 0 : Long.MIN_VALUE) + 1_000_003L * (t + 1);
                runs.add(pool.submit(() -> {
                    BigInteger[] holder = new BigInteger[1];
                    for (int i = 0; i < 20_000; i++) {
                        BigInteger value = new BigInteger(Long.toUnsignedString(base + i));
                        holder[0] = value;
                        assertEquals(0, g.call(1L, holder));
                        assertEquals(value, holder[0]);
                    }
                    return null;
                }));
            }
            for (Future<?> run : runs) {
                run.get(60, TimeUnit.SECONDS);
            }
        } finally {
            pool.shutdownNow();
            assertTrue(pool.awaitTermination(10, TimeUnit.SECONDS));
        }
    }

    /** A BigInteger whose byte form is whatever the test says. */
    static final class Forged extends BigInteger {
        private static final long serialVersionUID = 1L;
        private final byte[] form;
        private final RuntimeException failure;

        Forged(byte[] form, RuntimeException failure) {
            super("77");
            this.form = form;
            this.failure = failure;
        }

        @Override
        public byte[] toByteArray() {
            if (failure != null) {
                throw failure;
            }
            return form;
        }
    }

    @ParameterizedTest
    @MethodSource("getters")
    void anEmptyByteFormReadsAsZeroAndTheLibraryIsStillCalled(Getter g) {
        StandIn.storesNothing(g.op());
        BigInteger[] holder = {new Forged(new byte[0], null)};
        assertEquals(0, g.call(1L, holder));
        assertEquals(1, StandIn.calls(g.op()));
        assertEquals(BigInteger.ZERO, holder[0]);
    }

    @ParameterizedTest
    @MethodSource("getters")
    void unreadableElementsRaiseAndTheLibraryIsNotCalled(Getter g) {
        NullPointerException npe = assertThrows(NullPointerException.class, () -> g.call(1L, new BigInteger[] {null}));
        assertEquals("array element null", npe.getMessage());

        IllegalStateException thrown = new IllegalStateException("no byte form today");
        BigInteger[] holder = {new Forged(null, thrown)};
        assertSame(thrown, assertThrows(IllegalStateException.class, () -> g.call(1L, holder)));

        npe = assertThrows(NullPointerException.class, () -> g.call(1L, new BigInteger[] {new Forged(null, null)}));
        assertEquals("toByteArray returned null", npe.getMessage());

        assertEquals(0, StandIn.calls(g.op()));
    }

    @ParameterizedTest
    @MethodSource("getters")
    void failureCodesPassBackAndTheHolderIsStillWritten(Getter g) {
        StandIn.result(g.op(), 0x80000002);
        StandIn.storesNothing(g.op());
        BigInteger[] holder = {TWO_64.add(BigInteger.valueOf(5))};
        assertEquals(0x80000002, g.call(0x7_ffff_fffeL, holder));
        assertEquals(0xffff_fffeL, StandIn.lastHandle(g.op()));
        assertEquals(BigInteger.valueOf(5), holder[0]);
    }
}
