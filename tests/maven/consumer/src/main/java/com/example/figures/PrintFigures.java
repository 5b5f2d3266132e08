package com.example.figures;

import com.orvanta.stellix.client.Figure;
import com.orvanta.stellix.client.Snapshot;
import com.orvanta.stellix.client.StellixSession;

/** Prints every figure of one snapshot, as the README's example does. */
public final class PrintFigures {
    public static void main(String[] args) throws Exception {
        try (StellixSession session = StellixSession.open()) {
            Snapshot s = session.snapshot();
            for (Figure f : Figure.values()) {
                System.out.println(f.label() + " = " + s.text(f).orElse("n/a") + " " + f.unit().symbol());
            }
        }
    }
}
