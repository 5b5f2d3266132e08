package com.orvanta.stellix.bench;

import java.math.BigInteger;

/**
 * One timing loop per shape. Every result and every holder value the call
 * leaves is folded into the returned sum, which the harness keeps, so no call
 * or Java-side conversion can be dropped as dead code.
 */
final class Loops {
    private Loops() {}

    static long noArgs(Shapes.NoArgs f, int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += f.call();
        }
        return sum;
    }

    static long handle(Shapes.Handle f, int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += f.call(Fixture.HANDLE);
        }
        return sum;
    }

    static long holder(Shapes.Holder f, long[] holder, int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += f.call(holder) + holder[0];
        }
        return sum;
    }

    static long handleHolder(Shapes.HandleHolder f, long[] holder, int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += f.call(Fixture.HANDLE, holder) + holder[0];
        }
        return sum;
    }

    static long handleObjects(Shapes.HandleObjects f, BigInteger[] holder, int n) {
        long sum = 0;
        BigInteger last = null;
        for (int i = 0; i < n; i++) {
            sum += f.call(Fixture.HANDLE, holder);
            BigInteger now = holder[0];
            sum += now == last ? 0 : 1;
            last = now;
        }
        return sum;
    }

    static long pool(Shapes.Pool f, byte[] buffer, int n) {
        int[] size = new int[1];
        long sum = 0;
        for (int i = 0; i < n; i++) {
            size[0] = buffer.length;
            sum += f.call(Fixture.HANDLE, size, buffer) + size[0];
        }
        return sum + buffer[0];
    }

    static long text(Shapes.Text f, int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            String text = f.call(Fixture.TEXT_CODE);
            sum += text == null ? 0 : text.length();
        }
        return sum;
    }
}
