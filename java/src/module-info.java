/**
 * stellixJava: the guest statistics library for Java. {@link com.orvanta.stellix.client} is the
 * typed client, {@link com.orvanta.stellix.monitoring} publishes its figures as an MXBean and a
 * Flight Recorder event, and {@link com.orvanta.stellix.StellixInternalJNI} holds the raw native
 * methods. The module loads native code: grant it with
 * {@code --enable-native-access=com.orvanta.stellix} (JDK 22 and later warn without it).
 *
 * <p>Flight Recorder and the agent's instrumentation are optional: a runtime without
 * {@code jdk.jfr} or {@code java.instrument} still serves the client. stellix-stat's
 * {@code /metrics} needs nothing beyond {@code java.base}.
 */
module com.orvanta.stellix {
    exports com.orvanta.stellix;
    exports com.orvanta.stellix.client;
    exports com.orvanta.stellix.monitoring;

    // The bean's types are part of the monitoring API.
    requires transitive java.management;
    // The agent's entry points, exported with monitoring, take an Instrumentation: a module that
    // reads this one reads java.instrument too, where that is present. Static, so that a runtime
    // without it (an image for stellix-stat, or the client alone) still resolves this module.
    requires static transitive java.instrument;
    requires static jdk.jfr;
}
