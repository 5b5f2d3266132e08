package com.orvanta.stellix.monitoring;

import static com.orvanta.stellix.testsupport.StandIn.Op.*;

import com.orvanta.stellix.testsupport.StandIn;
import com.orvanta.stellix.tools.StellixStat;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import javax.management.ObjectName;

/**
 * One set of figures for the tests that meet a real client in another process: the extremes of
 * each width, a figure the library cannot give, a path with characters to escape. Run as a main
 * class it scripts the stand-in in that JVM, then says "scripted" and does what its arguments ask.
 */
public final class Scenario {
    public static final long SESSION_ID = 0x0123456789abcdefL;
    public static final String SESSION_ID_HEX = "0123456789abcdef";
    public static final long CPU_LIMIT_MHZ = 2400;
    public static final long MEM_LIMIT_MB = 0xFFFFFFFFL;
    public static final long MEM_USED_MB = 1536;
    public static final long CPU_USED_MS = 1234567;
    public static final long ELAPSED_MS = 0xFFFFFFFFFFFFL;
    public static final String POOL_PATH = "/pool \"q\"\\\u00e9";
    public static final String NOT_AVAILABLE = "figure not available on this machine";

    private Scenario() {}

    public static void script() {
        StandIn.scripted();
        StandIn.output(Stellix_GetSessionId, SESSION_ID);
        StandIn.output(Stellix_GetCpuLimitMHz, CPU_LIMIT_MHZ);
        StandIn.output(Stellix_GetMemLimitMB, MEM_LIMIT_MB);
        StandIn.output(Stellix_GetMemUsedMB, MEM_USED_MB);
        StandIn.output(Stellix_GetCpuUsedMs, CPU_USED_MS);
        StandIn.output(Stellix_GetElapsedMs, ELAPSED_MS);
        StandIn.result(Stellix_GetCpuShares, StandIn.NOT_AVAILABLE);
        StandIn.errorText(StandIn.NOT_AVAILABLE, NOT_AVAILABLE);
        byte[] path = POOL_PATH.getBytes(StandardCharsets.UTF_8);
        StandIn.poolPath(path);
        StandIn.output(Stellix_GetResourcePoolPath, path.length + 1);
    }

    /**
     * {@code sleep MILLIS}: waits, then exits 0. {@code bean}: says whether the bean is registered.
     * {@code stat ARGS...}: runs stellix-stat.
     */
    public static void main(String[] args) throws Exception {
        script();
        System.out.println("scripted");
        System.out.flush();
        switch (args[0]) {
            case "sleep" -> Thread.sleep(Long.parseLong(args[1]));
            case "bean" -> System.out.println("bean registered: "
                    + ManagementFactory.getPlatformMBeanServer().isRegistered(new ObjectName(GuestStatisticsBean.OBJECT_NAME)));
            case "stat" -> StellixStat.main(java.util.Arrays.copyOfRange(args, 1, args.length));
            default -> throw new IllegalArgumentException(args[0]);
        }
    }
}
