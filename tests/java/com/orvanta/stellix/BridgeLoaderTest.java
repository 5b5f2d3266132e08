package com.orvanta.stellix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orvanta.stellix.client.StellixException;
import com.orvanta.stellix.client.StellixSession;
import com.orvanta.stellix.loader.BridgeLoader;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Where the bridge is loaded from, each case in JVMs of their own with an empty java.library.path
 * and a cache folder of the test's: the jar's own copy, extracted once and checked; folders others
 * could write refused; the property first; failures a caller can catch and retry.
 */
class BridgeLoaderTest {
    private static final Path BUILT = Path.of(System.getProperty("java.library.path"));
    private static final String BRIDGE = System.mapLibraryName("stellixJava");

    @TempDir
    Path dir;

    /** Runs each step in order: "open", "raw", or "NAME=VALUE" to set a system property. */
    static final class Probe {
        public static void main(String[] steps) {
            for (String step : steps) {
                if (step.contains("=")) {
                    System.setProperty(step.substring(0, step.indexOf('=')), step.substring(step.indexOf('=') + 1));
                    continue;
                }
                try {
                    if (step.equals("raw")) {
                        System.out.println("raw: " + StellixInternalJNI.STELLIX_ERROR_SUCCESS_get());
                    } else {
                        StellixSession.open().close();
                        System.out.println("opened from " + BridgeLoader.loadedFrom());
                    }
                } catch (StellixException e) {
                    System.out.println("StellixException: " + e.getMessage() + " / error " + e.error());
                } catch (Throwable e) {
                    System.out.println(e.getClass().getName() + ": " + e.getMessage());
                }
            }
        }
    }

    private Process start(String... steps) throws IOException {
        return start(builder -> builder.environment().put("XDG_CACHE_HOME", dir.resolve("cache").toString()), steps);
    }

    private Process start(Consumer<ProcessBuilder> setUp, String... steps) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        for (String option : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            if (!option.startsWith("-Djava.library.path=")) command.add(option);
        }
        command.add("-Djava.library.path=" + Files.createDirectories(dir.resolve("empty")));
        command.add("-Djava.io.tmpdir=" + Files.createDirectories(dir.resolve("tmp")));
        command.addAll(List.of("-cp", System.getProperty("java.class.path"), Probe.class.getName()));
        command.addAll(List.of(steps));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        setUp.accept(builder);
        return builder.start();
    }

    private static String output(Process process) throws Exception {
        try {
            String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertTrue(process.waitFor(2, TimeUnit.MINUTES), "the child JVM hangs");
            System.out.print(out);
            assertEquals(0, process.exitValue(), out);
            return out;
        } finally {
            process.destroyForcibly();
        }
    }

    private String run(String... steps) throws Exception {
        return output(start(steps));
    }

    private Path folder() {
        return dir.resolve("cache/stellixjava");
    }

    private List<String> folderFiles() throws IOException {
        try (Stream<Path> files = Files.list(folder())) {
            return files.map(f -> f.getFileName().toString()).sorted().toList();
        }
    }

    private static String sha256(Path file) throws Exception {
        return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(file)));
    }

    /** Each name carries its file's hash: the stand-in's and the bridge's, nothing else left behind. */
    private void assertExtractedOnce() throws Exception {
        List<String> files = folderFiles();
        assertEquals(2, files.size(), files.toString());
        assertTrue(files.get(0).matches("libstellix-[0-9a-f]{64}\\.so"), files.toString());
        assertTrue(files.get(1).matches("libstellixJava-[0-9a-f]{64}\\.so"), files.toString());
        for (String name : files) {
            assertTrue(name.contains("-" + sha256(folder().resolve(name)) + "."), name);
        }
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(folder())));
    }

    @Test
    void theJarAloneServesSeveralJvmsStartingAtOnceFromOnePrivateCopy() throws Exception {
        List<Process> jvms = new ArrayList<>();
        for (int i = 0; i < 4; i++) jvms.add(start("open"));
        for (Process jvm : jvms) {
            String out = output(jvm);
            assertTrue(out.startsWith("opened from " + folder().resolve("libstellixJava-")), out);
        }
        assertExtractedOnce();
    }

    @Test
    void aCopyThatNoLongerMatchesItsHashIsReplacedBeforeItIsLoaded() throws Exception {
        assertTrue(run("open").startsWith("opened"));
        Path bridge = folder().resolve(folderFiles().get(1));
        Files.write(bridge, new byte[] {0x7f, 'E', 'L', 'F', 0});
        String out = run("open");
        assertTrue(out.startsWith("opened from " + bridge), out);
        assertExtractedOnce();
    }

    @Test
    void aFolderOtherUsersCanWriteIsNeverLoadedFrom() throws Exception {
        Integer uid = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        Path fallback = dir.resolve("tmp/stellixjava-" + uid);
        for (Path open : List.of(folder(), fallback)) {
            Files.createDirectories(open);
            Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rwxrwxrwx"));
        }
        String out = run("open", "open");
        String refusal = "StellixException: the stellixJava bridge cannot be loaded: -Dcom.orvanta.stellix.bridge is not set; "
                + "it is not on java.library.path (" + dir.resolve("empty") + "); "
                + "the jar's copy cannot be extracted into " + folder() + " (" + folder() + " is open to other users (mode 777)); "
                + "the jar's copy cannot be extracted into " + fallback + " (" + fallback + " is open to other users (mode 777))"
                + " / error null\n";
        assertEquals(refusal + refusal, out, "the second open() tries again, and fails the same way");
        assertEquals(List.of(), folderFiles());
    }

    @Test
    void aUserWithoutAHomeGetsNoFolderUnderTheWorkingOne() throws Exception {
        Path work = Files.createDirectories(dir.resolve("work"));
        Files.setPosixFilePermissions(work, PosixFilePermissions.fromString("rwx------"));
        // JDK 17 says "?" for the home of a user the password database does not know.
        String out = output(start(builder -> {
            builder.environment().remove("XDG_CACHE_HOME");
            builder.directory(work.toFile());
        }, "user.home=?", "open"));
        Integer uid = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        assertTrue(out.startsWith("opened from " + dir.resolve("tmp/stellixjava-" + uid + "/libstellixJava-")), out);
        try (Stream<Path> left = Files.list(work)) {
            assertEquals(List.of(), left.toList(), "something was made under the working folder");
        }
    }

    @Test
    void thePropertyIsTriedFirstAndALaterOpenTriesAgain() throws Exception {
        Path missing = dir.resolve(BRIDGE);
        String out = run(BridgeLoader.BRIDGE_PROPERTY + "=" + missing, "open", "open",
                BridgeLoader.BRIDGE_PROPERTY + "=" + BUILT.resolve(BRIDGE), "open");
        String failure = "StellixException: the stellixJava bridge cannot be loaded: Can't load library: " + missing
                + " (the file -Dcom.orvanta.stellix.bridge names) / error null\n";
        assertEquals(failure + failure + "opened from " + BUILT.resolve(BRIDGE) + "\n", out);
        assertTrue(Files.notExists(folder()), "the jar's copy is not needed");
    }

    @Test
    void theRawClassKeepsItsPlainUnsatisfiedLinkError() throws Exception {
        Path missing = dir.resolve(BRIDGE);
        assertEquals("java.lang.UnsatisfiedLinkError: the stellixJava bridge cannot be loaded: Can't load library: "
                + missing + " (the file -Dcom.orvanta.stellix.bridge names)\n",
                run(BridgeLoader.BRIDGE_PROPERTY + "=" + missing, "raw"));
    }
}
