package com.orvanta.stellix.monitoring;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.sun.tools.attach.VirtualMachine;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javax.management.MBeanServerConnection;
import javax.management.ObjectName;
import javax.management.remote.JMXConnector;
import javax.management.remote.JMXConnectorFactory;
import javax.management.remote.JMXServiceURL;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The agent loaded into a running JVM that was started knowing nothing of stellix: no client jar
 * on its class path, nothing on its java.library.path. It finds the bridge where the client does
 * (the jar's own copy), or in the folder its library= option names.
 */
class AgentAttachTest {
    @TempDir
    Path dir;

    /** An application that waits to be looked at, for a bounded time. */
    public static final class Target {
        public static void main(String[] args) throws InterruptedException {
            System.out.println("ready");
            Thread.sleep(60_000);
        }
    }

    @ParameterizedTest(name = "library option: {0}")
    @ValueSource(booleans = {false, true})
    void anAttachedAgentFindsTheBridgeAndPublishesTheBean(boolean libraryOption) throws Exception {
        // With the option the jar carries no natives: the folder is the only place to find them.
        Path jar = libraryOption ? ChildJvm.clientJarWithoutNatives(dir) : ChildJvm.clientJar();
        String options = libraryOption ? "library=" + System.getProperty("java.library.path") : "";
        Path target = Path.of(Target.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        List<String> command = new ArrayList<>(List.of(ChildJvm.java().toString(), "-Xcheck:jni",
                "--enable-native-access=ALL-UNNAMED", "-Djava.library.path=" + Files.createDirectories(dir.resolve("empty"))));
        if (Runtime.version().feature() >= 21) command.add("-XX:+EnableDynamicAgentLoading");
        command.addAll(List.of("-cp", target.toString(), Target.class.getName()));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(dir.resolve("target.log").toFile());
        builder.environment().put("XDG_CACHE_HOME", dir.resolve("cache").toString());
        Process app = builder.start();
        try {
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
            while (!Files.readString(dir.resolve("target.log")).contains("ready")) {
                assertTrue(app.isAlive() && System.nanoTime() < deadline, "the target JVM does not start");
                Thread.sleep(20);
            }
            VirtualMachine vm = VirtualMachine.attach(String.valueOf(app.pid()));
            String address;
            try {
                vm.loadAgent(jar.toString(), options);
                address = vm.startLocalManagementAgent();
            } finally {
                vm.detach();
            }
            try (JMXConnector c = JMXConnectorFactory.connect(new JMXServiceURL(address))) {
                MBeanServerConnection server = c.getMBeanServerConnection();
                ObjectName bean = new ObjectName(GuestStatisticsBean.OBJECT_NAME);
                assertEquals(true, server.getAttribute(bean, "Available"), Files.readString(dir.resolve("target.log")));
                assertTrue((Long) server.getAttribute(bean, "ElapsedMs") > 0);
            }
        } finally {
            app.destroyForcibly().waitFor(10, TimeUnit.SECONDS);
        }
        String log = Files.readString(dir.resolve("target.log"), StandardCharsets.UTF_8);
        System.out.print(log);
        assertEquals("ready\n", log, "not a line from the agent, the loader or -Xcheck:jni");
        assertEquals(!libraryOption, Files.isDirectory(dir.resolve("cache/stellixjava")), "the jar's copy only without the option");
    }
}
