package com.orvanta.stellix.bench;

import java.math.BigInteger;

/** A case of each shape, made alike for every way of calling: the same loop, the same arguments, the same check. */
public final class Cases {
    private Cases() {}

    public static Case success(Shapes.NoArgs f) {
        return new Case(n -> Loops.noArgs(f, n), () -> Checks.success(f));
    }

    public static Case update(Shapes.Handle f) {
        return new Case(n -> Loops.handle(f, n), () -> Checks.update(f));
    }

    public static Case open(Shapes.Holder f) {
        long[] holder = new long[1];
        return new Case(n -> Loops.holder(f, holder, n), () -> Checks.open(f));
    }

    public static Case session(Shapes.HandleHolder f) {
        long[] holder = new long[1];
        return new Case(n -> Loops.handleHolder(f, holder, n), () -> Checks.session(f));
    }

    public static Case getter32(Shapes.HandleHolder f, int holderLength) {
        long[] holder = new long[holderLength];
        return new Case(n -> Loops.handleHolder(f, holder, n), () -> Checks.getter32(f));
    }

    public static Case getter64(Shapes.HandleObjects f) {
        BigInteger[] holder = {BigInteger.valueOf(1234567)};
        return new Case(n -> Loops.handleObjects(f, holder, n), () -> Checks.getter64(f, Script.GET_CPU_USED_MS));
    }

    public static Case pool(Shapes.Pool f, int bufferLength) {
        byte[] buffer = new byte[bufferLength];
        return new Case(n -> Loops.pool(f, buffer, n), () -> Checks.pool(f, bufferLength));
    }

    public static Case text(Shapes.Text f) {
        return new Case(n -> Loops.text(f, n), () -> Checks.text(f));
    }

    /** The cases every way of calling the library offers, by id; null for an id without one. */
    public static Case standard(String caseId, Shapes.Handle update, Shapes.Holder open, Shapes.HandleHolder session,
            Shapes.HandleHolder getter32, Shapes.HandleObjects getter64, Shapes.Pool pool, Shapes.Text text) {
        switch (caseId) {
            case "update":
                return update(update);
            case "open":
                return open(open);
            case "session":
                return session(session);
            case "get32":
                return getter32(getter32, 1);
            case "get32.huge":
                return getter32(getter32, Fixture.HOLDER_HUGE);
            case "get64":
                return getter64(getter64);
            case "pool64":
                return pool(pool, 64);
            case "pool4k":
                return pool(pool, 4096);
            case "text":
                return text(text);
            default:
                return null;
        }
    }
}
