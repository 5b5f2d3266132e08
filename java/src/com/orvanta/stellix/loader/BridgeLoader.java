package com.orvanta.stellix.loader;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Locale;

/**
 * Finds and loads the stellixJava bridge, and on Linux the stellix library it imports, once per
 * class loader. The places, in order, the first that holds the bridge deciding:
 * <ol>
 * <li>the file that the system property {@value #BRIDGE_PROPERTY} names;
 * <li>{@code java.library.path};
 * <li>the jar's own copy for this platform, extracted once into a folder that only this user can
 * write ({@code $XDG_CACHE_HOME/stellixjava}, else {@code ~/.cache/stellixjava}, else
 * {@code java.io.tmpdir/stellixjava-UID}; on Windows {@code %LOCALAPPDATA%\stellixjava}), each
 * file named by its SHA-256 and checked against it before it is loaded.
 * </ol>
 * A failure is an {@link UnsatisfiedLinkError} whose one-line message says what was tried; nothing
 * of it is remembered, so the next call tries again.
 */
public final class BridgeLoader {
    /** The system property naming the bridge's file, which then is the only one tried. */
    public static final String BRIDGE_PROPERTY = "com.orvanta.stellix.bridge";
    private static final String BRIDGE = "stellixJava";
    private static final String LIBRARY = "stellix";
    /** Where the jar keeps each platform's natives, one folder per platform. */
    static final String NATIVES = "/com/orvanta/stellix/natives/";

    private static final Object LOCK = new Object();
    private static volatile String loadedFrom; // the bridge's file once loaded; written under LOCK

    private BridgeLoader() {}

    /**
     * Loads the bridge from the first place that holds it; does nothing once it is loaded.
     *
     * @return the bridge's file
     * @throws UnsatisfiedLinkError when it cannot be loaded, saying what was tried
     */
    public static String load() {
        return load(null);
    }

    /**
     * Loads the bridge from {@code folder} (and on Linux the library beside it) when it is not
     * null, else as {@link #load()} does.
     *
     * @param folder the folder holding the bridge, or null for the usual places
     * @return the bridge's file
     * @throws UnsatisfiedLinkError when it cannot be loaded, saying what was tried
     */
    public static String load(Path folder) {
        String from = loadedFrom;
        if (from != null) return from;
        synchronized (LOCK) {
            if (loadedFrom == null) {
                try {
                    loadedFrom = search(folder);
                } catch (IllegalCallerException denied) {
                    throw denied(denied);
                }
            }
            return loadedFrom;
        }
    }

    /** The bridge's file, or null while it is not loaded. */
    public static String loadedFrom() {
        return loadedFrom;
    }

    private static String search(Path folder) {
        String bridgeName = System.mapLibraryName(BRIDGE);
        if (folder != null) {
            return loadFile(folder.toAbsolutePath().resolve(bridgeName), "the folder given as library=" + folder);
        }
        String named = System.getProperty(BRIDGE_PROPERTY, "");
        if (!named.isEmpty()) {
            Path file;
            try {
                file = Path.of(named).toAbsolutePath();
            } catch (InvalidPathException e) {
                throw new UnsatisfiedLinkError("the stellixJava bridge cannot be loaded: -D" + BRIDGE_PROPERTY
                        + " names no file (" + e.getMessage() + ")");
            }
            return loadFile(file, "the file -D" + BRIDGE_PROPERTY + " names");
        }
        String libraryPath = System.getProperty("java.library.path", "");
        Path onPath = onLibraryPath(libraryPath, bridgeName);
        if (onPath != null) {
            return loadFile(onPath, "the bridge found on java.library.path");
        }
        List<String> tried = new ArrayList<>();
        tried.add("-D" + BRIDGE_PROPERTY + " is not set");
        tried.add("it is not on java.library.path (" + libraryPath + ")");
        return fromJar(tried);
    }

    /** The first file of that name in a folder of the path, where an empty entry is the working folder. */
    private static Path onLibraryPath(String libraryPath, String name) {
        if (libraryPath.isEmpty()) return null;
        for (String entry : libraryPath.split(File.pathSeparator, -1)) {
            try {
                Path file = Path.of(entry.isEmpty() ? "." : entry, name);
                if (Files.isRegularFile(file)) return file.toAbsolutePath().normalize();
            } catch (InvalidPathException e) {
                // not a folder the runtime could load from either
            }
        }
        return null;
    }

    /**
     * Loads the bridge from a file (the library beside it found by the platform); a failure names
     * the file and says which of the two libraries it was.
     */
    private static String loadFile(Path bridge, String where) {
        try {
            System.load(bridge.toString());
        } catch (UnsatisfiedLinkError e) {
            throw failure(where, e);
        }
        return bridge.toString();
    }

    private static UnsatisfiedLinkError failure(String where, UnsatisfiedLinkError e) {
        String message = String.valueOf(e.getMessage());
        String what = message.contains(System.mapLibraryName(LIBRARY) + ":") || message.contains("dependent libraries")
                ? "the stellix library, which the stellixJava bridge imports, cannot be loaded"
                : "the stellixJava bridge cannot be loaded";
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(what + ": " + message + " (" + where + ")");
        error.initCause(e);
        return error;
    }

    private static UnsatisfiedLinkError denied(IllegalCallerException denied) {
        Module module = BridgeLoader.class.getModule();
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(
                "native access is denied, so the stellixJava bridge cannot be loaded (" + denied.getMessage()
                + "); start java with --enable-native-access=" + (module.isNamed() ? module.getName() : "ALL-UNNAMED"));
        error.initCause(denied);
        return error;
    }

    // ---- the jar's copy -----------------------------------------------------------------

    private static String fromJar(List<String> tried) {
        String platform = platform(System.getProperty("os.name", ""), System.getProperty("os.arch", ""));
        if (platform == null) {
            tried.add("the jar holds no copy for " + System.getProperty("os.name") + " on "
                    + System.getProperty("os.arch"));
            throw notFound(tried);
        }
        // On Linux the bridge imports the library by name: loaded first from its extracted
        // file, it is the one the bridge binds to (the dynamic linker matches the name it asks
        // for with the soname of a library already loaded). On Windows the guest's own
        // stellix.dll is found by Windows.
        List<String> names = new ArrayList<>();
        if (platform.startsWith("linux-")) names.add(System.mapLibraryName(LIBRARY));
        names.add(System.mapLibraryName(BRIDGE));
        if (resource(NATIVES + platform + "/" + names.get(names.size() - 1)) == null) {
            tried.add("the jar holds no copy for " + platform);
            throw notFound(tried);
        }
        List<byte[]> contents = new ArrayList<>();
        for (String name : names) {
            byte[] bytes = resource(NATIVES + platform + "/" + name);
            if (bytes == null) {
                tried.add("the jar's copy for " + platform + " lacks " + name);
                throw notFound(tried);
            }
            contents.add(bytes);
        }
        Path folder = privateFolder(tried);
        if (folder == null) throw notFound(tried);
        String bridge = null;
        for (int i = 0; i < names.size(); i++) {
            String where = "the jar's copy for " + platform + ", extracted into " + folder;
            Path file;
            try {
                file = extract(folder, names.get(i), contents.get(i));
            } catch (IOException | UncheckedIOException e) {
                tried.add("the jar's copy cannot be written to " + folder + " (" + e.getMessage() + ")");
                throw notFound(tried);
            }
            bridge = loadFile(file, where);
        }
        return bridge;
    }

    private static UnsatisfiedLinkError notFound(List<String> tried) {
        return new UnsatisfiedLinkError("the stellixJava bridge cannot be loaded: " + String.join("; ", tried));
    }

    /** linux-x86_64, linux-x86, windows-x86, windows-x86_64; null for any other platform. */
    static String platform(String osName, String osArch) {
        String os = osName.startsWith("Windows") ? "windows" : osName.equals("Linux") ? "linux" : null;
        String arch = switch (osArch.toLowerCase(Locale.ROOT)) {
            case "amd64", "x86_64" -> "x86_64";
            case "x86", "i386", "i486", "i586", "i686" -> "x86";
            default -> null;
        };
        return os != null && arch != null ? os + "-" + arch : null;
    }

    private static byte[] resource(String name) {
        try (InputStream in = BridgeLoader.class.getResourceAsStream(name)) {
            return in != null ? in.readAllBytes() : null;
        } catch (IOException e) {
            return null;
        }
    }

    /**
     * The per-user folder to extract into, made owner-only where it is new; null (with the reason
     * in tried) when no candidate is safe to load from.
     */
    private static Path privateFolder(List<String> tried) {
        List<Path> candidates = new ArrayList<>();
        if (System.getProperty("os.name", "").startsWith("Windows")) {
            String local = System.getenv("LOCALAPPDATA");
            candidates.add(local != null && !local.isEmpty()
                    ? Path.of(local, "stellixjava")
                    : Path.of(System.getProperty("user.home"), "AppData", "Local", "stellixjava"));
        } else {
            String cache = System.getenv("XDG_CACHE_HOME");
            String home = System.getProperty("user.home", "");
            if (cache != null && cache.startsWith("/")) {
                candidates.add(Path.of(cache, "stellixjava"));
            } else if (home.startsWith("/")) {
                // A user without a home (JDK 17 then says "?") gets no folder under the working one.
                candidates.add(Path.of(home, ".cache", "stellixjava"));
            }
            Integer uid = PrivateFolder.currentUid();
            if (uid != null) candidates.add(Path.of(System.getProperty("java.io.tmpdir"), "stellixjava-" + uid));
        }
        if (candidates.isEmpty()) tried.add("the jar's copy has no folder to go to: no home, and no user id to name one in "
                + System.getProperty("java.io.tmpdir"));
        for (Path candidate : candidates) {
            try {
                return PrivateFolder.prepare(candidate.toAbsolutePath());
            } catch (IOException | InvalidPathException | UncheckedIOException e) {
                tried.add("the jar's copy cannot be extracted into " + candidate + " (" + e.getMessage() + ")");
            }
        }
        return null;
    }

    /**
     * The file holding exactly these bytes in the folder, named for their hash: written once, to a
     * temporary file renamed into place, so that JVMs starting at once never see half a file;
     * checked against the hash before it is handed out.
     */
    static Path extract(Path folder, String name, byte[] bytes) throws IOException {
        String hash = sha256(bytes);
        int dot = name.lastIndexOf('.');
        Path target = folder.resolve(name.substring(0, dot) + "-" + hash + name.substring(dot));
        if (holds(target, hash)) return target;
        Path temporary = Files.createTempFile(folder, ".extracting-", ".tmp");
        try {
            Files.write(temporary, bytes);
            try {
                Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (IOException e) {
                // Windows refuses to replace a file in use (access denied): another JVM's copy, equal by its name
                if (!holds(target, hash)) throw e;
            }
        } finally {
            Files.deleteIfExists(temporary);
        }
        if (!holds(target, hash)) throw new IOException(target + " does not hold what the jar holds");
        return target;
    }

    private static boolean holds(Path file, String hash) throws IOException {
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) return false;
        PrivateFolder.checkOwned(file);
        return sha256(Files.readAllBytes(file)).equals(hash);
    }

    static String sha256(byte[] bytes) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java runtime has SHA-256", e);
        }
    }

    /** What an owner-only folder is made of, where the file system knows owners and modes. */
    static final class PrivateFolder {
        private static final int OTHERS_MAY_WRITE = 0022;
        private static final int STICKY = 01000;

        private PrivateFolder() {}

        /** This process's user id, where the platform tells it (Linux: /proc/self's owner). */
        static Integer currentUid() {
            try {
                return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
            } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
                return null;
            }
        }

        /**
         * Makes the folder (owner-only) when it is missing; refuses it when it, or a folder above
         * it, could be changed by another user.
         */
        static Path prepare(Path folder) throws IOException {
            Integer uid = currentUid();
            if (uid == null && !System.getProperty("os.name", "").startsWith("Windows")) {
                throw new IOException("this process's user id cannot be read, so " + folder + "'s owner cannot be checked");
            }
            Files.createDirectories(folder.getParent());
            try {
                if (uid != null) {
                    Files.createDirectory(folder,
                            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                } else {
                    Files.createDirectory(folder);
                }
            } catch (FileAlreadyExistsException e) {
                // made before, by this JVM or another one: checked below like any other
            }
            if (uid == null) return folder; // Windows: no owners or modes to check, the profile's own ACLs hold
            if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                throw new IOException(folder + " is not a folder");
            }
            int owner = (Integer) Files.getAttribute(folder, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            int mode = (Integer) Files.getAttribute(folder, "unix:mode", LinkOption.NOFOLLOW_LINKS);
            if (owner != uid) throw new IOException(folder + " belongs to another user");
            if ((mode & 0077) != 0) {
                throw new IOException(folder + " is open to other users (mode " + Integer.toOctalString(mode & 07777) + ")");
            }
            for (Path above = folder.toRealPath().getParent(); above != null; above = above.getParent()) {
                int aboveOwner = (Integer) Files.getAttribute(above, "unix:uid");
                int aboveMode = (Integer) Files.getAttribute(above, "unix:mode");
                boolean othersReplace = (aboveMode & OTHERS_MAY_WRITE) != 0 && (aboveMode & STICKY) == 0;
                if ((aboveOwner != uid && aboveOwner != 0) || othersReplace) {
                    throw new IOException(above + ", above it, can be changed by other users");
                }
            }
            return folder;
        }

        /** Refuses a file that another user owns. */
        static void checkOwned(Path file) throws IOException {
            Integer uid = currentUid();
            if (uid == null) return;
            int owner = (Integer) Files.getAttribute(file, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            if (owner != uid) throw new IOException(file + " belongs to another user");
        }
    }
}
