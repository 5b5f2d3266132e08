package com.orvanta.stellix.bench;

import java.io.IOException;
import java.io.InputStream;
import java.util.List;

/**
 * A class loader of its own for each side of a JVM, holding its own copies of
 * the timing loops, the case factories and the Java-side wrappers. A loop's
 * call site then sees one target only, as it would in a JVM of its own, and
 * the JIT inlines that target into it; with one shared loop class every side
 * after the second would make the call site megamorphic and time a virtual
 * call instead. The native methods (the bridge's, the benchmark library's)
 * stay with the parent: a native library loads into one class loader only.
 */
final class SideLoader extends ClassLoader {
    /** The classes each side gets afresh, with their nested classes. */
    private static final List<String> OWN = List.of(
            "com.orvanta.stellix.bench.Loops",
            "com.orvanta.stellix.bench.Cases",
            "com.orvanta.stellix.bench.Checks",
            "com.orvanta.stellix.bench.JavaSide",
            "com.orvanta.stellix.bench.BridgeCases",
            "com.orvanta.stellix.bench.FloorCases",
            "com.orvanta.stellix.bench.JnaCases",
            "com.orvanta.stellix.bench.JnaStellix",
            "com.orvanta.stellix.bench.ffm.FfmCases");

    SideLoader(ClassLoader parent) {
        super("side", parent);
    }

    private static boolean own(String name) {
        for (String o : OWN) {
            if (name.equals(o) || name.startsWith(o + "$")) {
                return true;
            }
        }
        return false;
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        if (!own(name)) {
            return super.loadClass(name, resolve);
        }
        synchronized (getClassLoadingLock(name)) {
            Class<?> c = findLoadedClass(name);
            if (c == null) {
                byte[] bytes;
                try (InputStream in = getParent().getResourceAsStream(name.replace('.', '/') + ".class")) {
                    if (in == null) {
                        throw new ClassNotFoundException(name);
                    }
                    bytes = in.readAllBytes();
                } catch (IOException e) {
                    throw new ClassNotFoundException(name, e);
                }
                c = defineClass(name, bytes, 0, bytes.length);
            }
            if (resolve) {
                resolveClass(c);
            }
            return c;
        }
    }

    /** The case set of a way, loaded afresh in a loader of its own. */
    static Case.Set setFor(String way) throws ReflectiveOperationException {
        String name = switch (way) {
            case "bridge" -> "com.orvanta.stellix.bench.BridgeCases";
            case "jna" -> "com.orvanta.stellix.bench.JnaCases";
            case "ffm" -> "com.orvanta.stellix.bench.ffm.FfmCases";
            default -> "com.orvanta.stellix.bench.FloorCases";
        };
        Class<?> set = Class.forName(name, true, new SideLoader(SideLoader.class.getClassLoader()));
        return (Case.Set) set.getDeclaredConstructor().newInstance();
    }
}
