package com.orvanta.stellix.monitoring;

import java.io.PrintStream;
import java.lang.instrument.Instrumentation;
import java.math.BigDecimal;
import java.time.Duration;

/**
 * The Java agent of the client jar: {@code -javaagent:stellixjava.jar[=OPTIONS]} at launch, or
 * loaded into a running JVM, publishes the guest's figures as the bean and the Flight Recorder
 * event of {@link StellixMonitoring} without a change to the application.
 *
 * <p>OPTIONS, comma-separated: {@code interval=DURATION} how long the bean keeps a snapshot
 * (default {@code 1s}; {@code 500ms}, {@code 2s}, {@code 0} for a snapshot per read);
 * {@code jmx=false} no bean; {@code jfr=false} no event.
 *
 * <p>It never stops the application: whatever goes wrong (bad options, the bridge or the library
 * missing, the library refusing a handle) it prints one line to standard error and publishes
 * nothing.
 */
public final class StellixAgent {
    private static StellixMonitoring running; // guarded by StellixAgent.class

    private StellixAgent() {}

    /** The options of the agent's argument string. */
    record Options(Duration interval, boolean jmx, boolean jfr) {
        static Options parse(String text) {
            Duration interval = GuestStatisticsBean.DEFAULT_INTERVAL;
            boolean jmx = true;
            boolean jfr = true;
            if (text != null && !text.isBlank()) {
                for (String option : text.split(",", -1)) {
                    int eq = option.indexOf('=');
                    if (eq < 0) throw new IllegalArgumentException("option without a value: \"" + option + "\"");
                    String name = option.substring(0, eq).strip();
                    String value = option.substring(eq + 1).strip();
                    switch (name) {
                        case "interval" -> interval = duration(value);
                        case "jmx" -> jmx = bool(name, value);
                        case "jfr" -> jfr = bool(name, value);
                        default -> throw new IllegalArgumentException("unknown option \"" + name + "\"");
                    }
                }
            }
            return new Options(interval, jmx, jfr);
        }

        private static boolean bool(String name, String value) {
            return switch (value) {
                case "true" -> true;
                case "false" -> false;
                default -> throw new IllegalArgumentException(name + " takes true or false, not \"" + value + "\"");
            };
        }

        /** "1s", "2.5s", "500ms" or "0". */
        private static Duration duration(String value) {
            try {
                BigDecimal millis;
                if (value.endsWith("ms")) {
                    millis = new BigDecimal(value.substring(0, value.length() - 2));
                } else if (value.endsWith("s")) {
                    millis = new BigDecimal(value.substring(0, value.length() - 1)).movePointRight(3);
                } else if (new BigDecimal(value).signum() == 0) {
                    millis = BigDecimal.ZERO;
                } else {
                    throw new NumberFormatException();
                }
                if (millis.signum() < 0) throw new NumberFormatException();
                return Duration.ofNanos(millis.movePointRight(6).longValueExact());
            } catch (NumberFormatException | ArithmeticException e) {
                throw new IllegalArgumentException("interval takes a duration such as 1s or 500ms, not \"" + value + "\"");
            }
        }
    }

    public static void premain(String options, Instrumentation instrumentation) {
        start(options, System.err);
    }

    public static void premain(String options) {
        start(options, System.err);
    }

    public static void agentmain(String options, Instrumentation instrumentation) {
        start(options, System.err);
    }

    public static void agentmain(String options) {
        start(options, System.err);
    }

    /**
     * The line for a bridge that cannot be loaded. The first use of the bridge loads it, and with
     * it the library it imports; a JVM that denies native access refuses it while the class
     * initialises, and then the reason is the cause.
     */
    static String loadFailure(LinkageError e) {
        String why = e instanceof ExceptionInInitializerError && e.getCause() != null
                ? e.getCause().getMessage() + "; start java with --enable-native-access=ALL-UNNAMED"
                : e.getMessage();
        return "stellix agent: the stellixJava bridge or the stellix library cannot be loaded (" + why + "); nothing published";
    }

    /** Withdraws what the agent published and closes its handle; a later start publishes afresh. */
    static synchronized void stop() {
        if (running != null) running.close();
        running = null;
    }

    static synchronized void start(String text, PrintStream err) {
        try {
            if (running != null) {
                err.println("stellix agent: already publishing; options \"" + text + "\" ignored");
                return;
            }
            Options o = Options.parse(text);
            running = StellixMonitoring.start(o.interval(), o.jmx(), o.jfr());
        } catch (IllegalArgumentException e) {
            err.println("stellix agent: " + e.getMessage() + "; nothing published");
        } catch (LinkageError e) {
            err.println(loadFailure(e));
        } catch (javax.management.InstanceAlreadyExistsException e) {
            err.println("stellix agent: " + GuestStatisticsBean.OBJECT_NAME + " is registered already; nothing published");
        } catch (com.orvanta.stellix.client.StellixException e) {
            err.println("stellix agent: " + e.getMessage() + "; nothing published");
        } catch (Throwable e) {
            err.println("stellix agent: " + e + "; nothing published");
        }
    }
}
